// The running executable's path and starting it again.
#pragma once

#include <string>

#include "base/error.h"

namespace tidyhawk::updater {

// The path of the running executable as the system names it (/proc/self/exe
// on Linux).
Result<std::string> RunningExecutablePath();

// Starts the program at `path` with no arguments, this process's working
// folder, environment, standard output and standard error, and does not wait
// for it. An error when it could not be started.
Status StartDetached(const std::string& path);

}  // namespace tidyhawk::updater
