/*
 * Draws random numbers without locking, as each thread owns its generator; only the suffix counter
 * is shared between threads, and it is atomic.
 */
#include "platform/random.h"

#include <atomic>
#include <random>

#include <fmt/format.h>

namespace tidyhawk::platform {

uint64_t RandomNumber() {
  thread_local std::mt19937_64 gen{[] {
    std::random_device rd;
    return (static_cast<uint64_t>(rd()) << 32) ^ rd();
  }()};
  return gen();
}

std::string UniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  return fmt::format("{:x}{:x}", RandomNumber() & 0xffffffffffffULL, counter.fetch_add(1));
}

}  // namespace tidyhawk::platform
