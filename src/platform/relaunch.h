// The running executable's path and starting it again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tidyhawk::platform {

// The path of the running executable as the system names it (/proc/self/exe
// on Linux).
Result<std::string> RunningExecutablePath();

// Another of this build's programs in the running executable's folder:
// "tidyhawk-cli" is /usr/bin/tidyhawk-cli beside /usr/bin/tidyhawk, and
// C:\...\tidyhawk-cli.exe beside tidyhawk.exe. Whether it exists is the
// caller's to check.
Result<std::string> ProgramBeside(std::string_view name);

// Starts the program at `path` with `args` after its own name (the arguments
// the running program was given, so that a restarted browser shell keeps its
// port and update server), this process's working folder, environment,
// standard output and standard error, and does not wait for it. An error
// when it could not be started.
Status StartDetached(const std::string& path, const std::vector<std::string>& args = {});

// A Windows command line that the C runtime's (and CommandLineToArgvW's)
// splitting turns back into exactly `argv`: each item quoted when it must be,
// quotes and the backslashes before them escaped.
std::string WindowsCommandLine(const std::vector<std::string>& argv);

}  // namespace tidyhawk::platform
