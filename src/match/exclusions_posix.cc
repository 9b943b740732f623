// The real location of a path on POSIX systems.
#include <stdlib.h>

#include <memory>

#include "match/exclusions.h"

namespace tidyhawk::match {

std::optional<std::string> Exclusions::NativeRealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

}  // namespace tidyhawk::match
