#include <stdlib.h>

#include "testsupport/env.h"

namespace tidyhawk::testsupport {

// _putenv_s changes the C runtime's copy and the process environment that
// GetEnvironmentVariableW reads; an empty value removes the variable.
void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  _putenv_s(name.c_str(), value ? value->c_str() : "");
}

}  // namespace tidyhawk::testsupport
