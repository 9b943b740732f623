// SHA-256 digests, fed piece by piece.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tidyhawk::updater {

class Sha256 {
 public:
  virtual ~Sha256() = default;
  // A fresh digest (OpenSSL on Linux).
  static Result<std::unique_ptr<Sha256>> New();

  virtual void Update(std::string_view data) = 0;
  // The digest of everything fed so far as 64 lower-case hexadecimal digits.
  // Call once, after the last Update.
  virtual std::string HexDigest() = 0;
};

}  // namespace tidyhawk::updater
