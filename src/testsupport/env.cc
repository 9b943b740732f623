/*
 * Overrides an environment variable for one scope: construction saves the old value before setting
 * the new one, and destruction restores it.
 */
#include "testsupport/env.h"

#include <cstdlib>
#include <utility>

namespace tidyhawk::testsupport {

std::optional<std::string> GetEnv(const std::string& name) {
  if (const char* v = std::getenv(name.c_str())) return std::string(v);
  return std::nullopt;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(GetEnv(name_)) {
  SetEnv(name_, value);
}

ScopedEnv::ScopedEnv(ScopedEnv&& other) noexcept
    : name_(std::move(other.name_)), old_(std::move(other.old_)), active_(other.active_) {
  // Leaves restoring to the new owner, so it happens once.
  other.active_ = false;
}

ScopedEnv::~ScopedEnv() {
  if (active_) SetEnv(name_, old_);
}

}  // namespace tidyhawk::testsupport
