// The running-application guard as the scan and the clean services use it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "guard/guard.h"
#include "scanner/result.h"

namespace tidyhawk::services {

// The guard the services use when none is given: the built-in table with
// this user's running programs.
Result<guard::Guard> DefaultGuard();

// Marks the rules of a scan whose application is watched by the guard
// (ruleApps: rule id -> app id of its rule file). Each such rule's files
// learn their app (RuleFiles::GuardedApp, for the check before a clean);
// when the program runs, its summary gets the guard's notice and leaves the
// scan's totals. Its files stay its own: no other rule has them. When the
// running programs cannot be listed (or the guard could not be built)
// every watched rule is marked as if its program ran, and the reason is added
// to the scan's warnings.
void MarkRunningApps(scanner::Scan& scan, const std::map<std::string, std::string>& ruleApps,
                     const Result<guard::Guard>& guard);

// Why a rule of appId must be left alone now: its program runs, or whether it
// runs cannot be told. nullopt when it may be cleaned (the app is not
// watched, or its program does not run).
std::optional<std::string> GuardReason(const Result<guard::Guard>& guard, std::string_view appId);

}  // namespace tidyhawk::services
