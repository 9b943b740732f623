/*
 * Fills a buffer with one BCryptGenRandom call, then writes two hex digits per byte.
 */
#include "shell/web/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

#include <fmt/format.h>

namespace tidyhawk::shell {

Result<std::string> RandomHex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  NTSTATUS st = BCryptGenRandom(nullptr, buf.data(), static_cast<ULONG>(buf.size()),
                                BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // Values below zero are refused; the unsigned cast prints them as plain hex without a minus
  // sign.
  if (st < 0) return Fail(fmt::format("cannot read random bytes: status {:x}", static_cast<unsigned long>(st)));
  std::string hex;
  hex.reserve(bytes * 2);
  for (unsigned char c : buf) hex += fmt::format("{:02x}", c);
  return hex;
}

}  // namespace tidyhawk::shell
