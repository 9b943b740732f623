// Test support: socket options the portable test clients need.
#pragma once

#include <chrono>
#include <cstdint>

namespace tidyhawk::testsupport {

// A read on the socket (a native handle) that gets nothing for `timeout`
// fails instead of waiting for ever.
void SetReceiveTimeout(std::intptr_t socket, std::chrono::seconds timeout);

}  // namespace tidyhawk::testsupport
