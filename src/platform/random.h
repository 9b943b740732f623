// Random numbers for names that must not clash (temporary files, journal
// names): never for secrets. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace tidyhawk::platform {

// A random 64-bit number from this thread's generator, seeded once per
// thread from the system's random device.
uint64_t RandomNumber();

// A name part no other call in this process gives: 48 random bits, then a
// counter of the process, both in hex.
std::string UniqueSuffix();

}  // namespace tidyhawk::platform
