// Secrets for the browser shell's launch token and session cookie.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace tidyhawk::shell {

// `bytes` bytes from the system's secure random source, as lower-case hex;
// fails with "cannot read random bytes: %v".
Result<std::string> RandomHex(std::size_t bytes);

// Compares two secrets in time that depends only on their lengths.
bool SecretEquals(const std::string& a, const std::string& b);

}  // namespace tidyhawk::shell
