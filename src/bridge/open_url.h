// Opening an address in the user's default browser; one source file per OS.
#pragma once

#include <string>

#include "base/error.h"

namespace tidyhawk::bridge {

// True for an absolute http:// or https:// address (the only kind the page
// and the services may open).
bool IsWebAddress(const std::string& url);

// Hands `url` to the system's default handler and returns once it has been
// started; fails with "cannot open %s: %v". Thread-safe.
Status OpenURL(const std::string& url);

}  // namespace tidyhawk::bridge
