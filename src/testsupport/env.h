// Test support: environment variables for one scope. Linked into test
// binaries only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tidyhawk::testsupport {

// The variable's value; nullopt when it is not set.
std::optional<std::string> GetEnv(const std::string& name);
// Sets the variable (nullopt: removes it). On Windows an empty value removes
// it as well: the system keeps no empty variables.
void SetEnv(const std::string& name, const std::optional<std::string>& value);

// Sets (or, given nullopt or nullptr, removes) a variable and gives it its
// old value, or removes it again, when the scope ends.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ScopedEnv(std::string name, const char* value)
      : ScopedEnv(std::move(name), value ? std::optional<std::string>(value) : std::nullopt) {}
  ScopedEnv(std::string name, std::nullptr_t) : ScopedEnv(std::move(name), std::optional<std::string>()) {}
  ~ScopedEnv();
  ScopedEnv(ScopedEnv&& other) noexcept;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ScopedEnv& operator=(ScopedEnv&&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
  bool active_ = true;
};

}  // namespace tidyhawk::testsupport
