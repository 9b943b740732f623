// The guard for running applications: rules of an application must not be
// cleaned while it runs (removing a browser's history or an editor's cache
// under it can damage its profile). The table (guard/table.h) says which
// processes mean which application runs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "guard/process.h"
#include "guard/table.h"
#include "platform/paths.h"

namespace tidyhawk::guard {

struct RunningApp {
  std::string ID;       // the app id of the rule files
  std::string Name;     // display name, from the table
  int64_t Pid = 0;      // the first process found for it
  std::string Process;  // that process's name (or program path when it has none)
};

// The applications of table that run among processes, one entry each, in the
// table's order. Only the patterns for osKey count. On "windows" names and
// paths compare without regard to ASCII case and both "\\" and "/" separate
// path components; elsewhere they compare exactly. A name matches the
// process's Name, or the last component of its ExePath or Argv0; on "linux"
// also a Name of 15 bytes that begins the table's longer name (the kernel
// keeps no more of it). A path is expanded with env in the style of osKey
// (an entry whose variables are unset is passed over) and matches ExePath,
// or Argv0 when ExePath is unknown.
std::vector<RunningApp> Check(const GuardTable& table, std::string_view osKey,
                              std::span<const ProcessInfo> processes, const platform::EnvLookup& env);
// The same with this process's environment.
std::vector<RunningApp> Check(const GuardTable& table, std::string_view osKey,
                              std::span<const ProcessInfo> processes);

// "<Name> is running: close it to clean this".
std::string RunningMessage(std::string_view appName);

// What to tell about a rule file's application that runs. The page shows
// its own translation of the message, so the name comes separately too.
struct GuardNotice {
  std::string AppID;
  std::string AppName;
  std::string Message;  // RunningMessage(AppName)
};

// The notice for a rule file's app id, or nullopt when it is not in running.
std::optional<GuardNotice> NoticeFor(std::span<const RunningApp> running, std::string_view appId);

// A table, a system and a way to list processes together. Thread-safe: it
// holds no state beyond what it was given.
class Guard {
 public:
  Guard(GuardTable table, std::string osKey, ProcessLister lister);
  // The built-in table for this system with the real process list.
  static Result<Guard> BuiltIn();

  // Whether the table lists processes of appId for this system.
  bool Guards(std::string_view appId) const;
  // Lists the processes afresh and checks them.
  Result<std::vector<RunningApp>> Running() const;
  // Lists afresh and gives the notice for one app id (nullopt: not running,
  // or not guarded).
  Result<std::optional<GuardNotice>> Notice(std::string_view appId) const;

  const GuardTable& table() const { return table_; }

 private:
  GuardTable table_;
  std::string osKey_;
  ProcessLister lister_;
};

}  // namespace tidyhawk::guard
