#include "config/policy.h"

namespace tidyhawk::config {

// The registry is Windows's: elsewhere the policy is in files only.
Result<std::optional<Json>> ReadPolicyRegistry() { return std::optional<Json>(); }

}  // namespace tidyhawk::config
