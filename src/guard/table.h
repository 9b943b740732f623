// The table of running applications: for each application of the rule files
// whose data a clean would damage while it runs, the processes that mean "it
// is running", per system. Kept as data beside the rule files
// (data/guard/running_apps.json) and built into the program.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/embedded.h"
#include "base/error.h"

namespace tidyhawk::guard {

// The built-in table: one file, "guard/running_apps.json".
std::span<const EmbeddedFile> EmbeddedGuardTable();

// What marks an application's process on one system. A name is compared with
// the process's own name, the last component of its program path and that of
// its argv[0]; a path with the whole program path after expansion ("~/",
// %VAR%; see platform::ExpandPath).
struct ProcessPattern {
  std::vector<std::string> Names;
  std::vector<std::string> Paths;
};

struct GuardedApp {
  std::string ID;    // the "app" id of a rule file
  std::string Name;  // display name
  std::map<std::string, ProcessPattern> Processes;  // OS key -> pattern
};

struct GuardTable {
  std::string SchemaVersion;
  std::vector<GuardedApp> Apps;  // in the file's order

  // The entry for an app id, or nullptr.
  const GuardedApp* Find(std::string_view appId) const;
};

// OS keys the table may use.
inline constexpr std::string_view kGuardOSKeys[] = {"linux", "windows", "darwin"};

// Parses the table's text:
//   {"schema_version": "1.0",
//    "apps": [{"id": "firefox", "name": "Firefox",
//              "processes": {"linux": {"names": [...], "paths": [...]}, ...}}]}
// The schema version must be "1" or "1.x". Every app needs a non-empty id
// (unique) and name and a "processes" object; its keys must be OS keys of
// kGuardOSKeys, each with at least one name or path; names are non-empty and
// hold no "/" or "\\"; paths are non-empty. Unknown keys are refused too: a
// misspelt key would silently switch a guard off. Errors name the place,
// e.g. "apps[2].processes.linux.names[0]: expected string, got number".
// Never throws.
Result<GuardTable> ParseGuardTable(std::string_view text);

// The built-in table, parsed.
Result<GuardTable> BuiltInGuardTable();

}  // namespace tidyhawk::guard
