// The real location of a path on POSIX systems.
#include <stdlib.h>

#include <memory>

#include "scanner/exclusions.h"

namespace tidyhawk::scanner {

std::optional<std::string> Exclusions::NativeRealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

}  // namespace tidyhawk::scanner
