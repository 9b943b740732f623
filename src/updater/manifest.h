// The update manifest ("version.json") published by the update server.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tidyhawk::updater {

struct PlatformInfo {
  std::string Filename;  // name of the file in the update folder
  std::string Checksum;  // its SHA-256 in hexadecimal, either letter case
};

struct VersionManifest {
  std::string Version;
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

}  // namespace tidyhawk::updater
