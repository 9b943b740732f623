// The update manifest ("version.json") published by the update server. The
// format is described in docs/update-manifest.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tidyhawk::updater {

// One published file.
struct FileInfo {
  std::string Filename;  // name of the file in the update folder
  std::string Checksum;  // its SHA-256 in hexadecimal, either letter case

  bool empty() const { return Filename.empty(); }
};

// Which of the three executables is asking: each is replaced only by a new
// copy of itself.
enum class Program {
  kDesktop,  // tidyhawk: the platform entry's own filename/checksum
  kWeb,      // tidyhawk-web: the platform entry's "web" object
  kCli,      // tidyhawk-cli: the platform entry's "cli" object
};

// The executable's name without extension ("tidyhawk-web").
std::string_view ProgramName(Program program);

struct PlatformInfo {
  // The desktop program.
  std::string Filename;
  std::string Checksum;
  // The browser shell and the command line; empty when not published (older
  // manifests have neither).
  FileInfo Web;
  FileInfo Cli;
  // Optional address for downloading by hand: an https address, or the name
  // of a file in the update folder. Empty when not given.
  std::string Download;

  // The file that replaces `program`; empty when the manifest has none.
  FileInfo For(Program program) const;
};

struct VersionManifest {
  std::string Version;
  // When the manifest stops being valid, as the server wrote it
  // ("2026-02-01T00:00:00Z"); empty when not given.
  std::string Expires;
  PlatformInfo Darwin;
  PlatformInfo DarwinBundle;
  PlatformInfo Windows;
  PlatformInfo Linux;

  // The entry for an OS key ("windows", "linux"); nullptr for others.
  const PlatformInfo* ForOS(std::string_view os) const;
};

// Reads the first JSON value of `body` as a manifest; text after it is
// ignored. Keys match without regard to letter case, unknown keys are ignored,
// missing keys and nulls leave fields empty. An error when the body does not
// start with a JSON object (or null) or a known key holds the wrong type.
Result<VersionManifest> ParseManifest(std::string_view body);

// Seconds since 1970-01-01 UTC of a time written "YYYY-MM-DDTHH:MM:SSZ"
// (RFC 3339 in UTC, without fractions); nullopt for anything else.
std::optional<int64_t> ParseUtcTime(std::string_view text);

}  // namespace tidyhawk::updater
