// Handing an address (a web address, a file:// or trash:/// URI) to the
// desktop's default handler; one source file per OS.
#pragma once

#include <string>

#include "base/error.h"

namespace tidyhawk::platform {

// Starts the default handler of uri and returns once it has started,
// without waiting for it. Fails with the system's own words for why (on
// Windows "shell error <n>", or "not valid UTF-8"). Thread-safe.
Status OpenWithDefault(const std::string& uri);

// Opens a folder (a full path of this system) in the file manager, as
// OpenWithDefault opens an address. Thread-safe.
Status OpenFolderWithDefault(const std::string& folder);

}  // namespace tidyhawk::platform
