/*
 * Compares strings by folding the XOR of every byte pair, so a mismatch never ends the loop early.
 */
#include "shell/web/random.h"

namespace tidyhawk::shell {

bool SecretEquals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace tidyhawk::shell
