// Shared fixtures of the cleaner tests (see testenv_test.cc).
#pragma once

#include <string>
#include <string_view>

namespace tidyhawk::cleaner::testing {

// The test run's own folder; HOME, XDG_DATA_HOME (and so the trash),
// XDG_CONFIG_HOME and XDG_CACHE_HOME lie inside it.
const std::string& Root();
// A new empty folder inside Root().
std::string MakeTempDir(std::string_view name);

}  // namespace tidyhawk::cleaner::testing
