// The machine policy an administrator deploys: limits the user's settings
// cannot go beyond.
//
// Where it is read from, in this order (each missing file is passed over):
//   <root>/etc/tidyhawk/policy.json
//   <dir>/tidyhawk/policy.json for each dir of $XDG_CONFIG_DIRS (default
//   <root>/etc/xdg)
// <root> is empty, unless TIDYHAWK_POLICY_ROOT is set (tests and trials point
// it at a folder of their own). On Windows the values of the registry key
// HKLM\SOFTWARE\Policies\Tidyhawk are read instead (policy_windows.cc),
// unless TIDYHAWK_POLICY_ROOT is set: then the files under it.
//
// A file is one JSON object; every key is optional:
//   "disabled_rules": ["rule id", ...]        rules that cannot be switched on
//   "exclusions": ["pattern", ...]            kept for everyone, not removable
//   "min_age_days": {"rule id": days, "*": days}   "*" = every rule
//   "schedule": {"every": "day"|"week"|"month", "free_below_percent": 1..99,
//                "rules": ["rule id", ...]}
//   "allow_delete_for_good": false            nothing is deleted for good
//   "self_update": false                      the program never updates itself
// Several files merge, the stricter value winning: lists are joined, ages
// and the low-space threshold take the larger, the period the shorter, a
// false flag beats a true one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "config/config.h"
#include "platform/paths.h"

namespace tidyhawk::config {

// The key of min_age_days that sets an age for every rule.
inline constexpr const char* kEveryRule = "*";
// The environment variable that moves the policy's files under a folder.
inline constexpr const char* kPolicyRootVar = "TIDYHAWK_POLICY_ROOT";
// How the registry key is named in messages and sources.
inline constexpr const char* kPolicyRegistryKey = "HKLM\\SOFTWARE\\Policies\\Tidyhawk";

// The policy's keys, in the order above.
const std::vector<std::string>& PolicyKeys();

struct Policy {
  std::vector<std::string> DisabledRules;
  std::vector<std::string> Exclusions;
  std::map<std::string, int64_t> MinAgeDays;  // rule id or kEveryRule -> days
  std::optional<ScheduleSettings> Schedule;
  std::optional<bool> AllowDeleteForGood;  // nullopt: not set (allowed)
  std::optional<bool> SelfUpdate;          // nullopt: not set (allowed)
  // Key -> the files (or the registry key) that set it, in reading order.
  std::map<std::string, std::vector<std::string>> Sources;

  bool Empty() const { return Sources.empty(); }
  // Whether the policy sets key (one of PolicyKeys()).
  bool Sets(std::string_view key) const { return Sources.contains(std::string(key)); }
  // The files that set key, joined with ", "; empty when none.
  std::string SourceOf(std::string_view key) const;
  bool DeleteForGoodAllowed() const { return AllowDeleteForGood.value_or(true); }
  bool SelfUpdateAllowed() const { return SelfUpdate.value_or(true); }
  // The policy's smallest age for a rule (its own or the one for every
  // rule, the larger); 0 when none.
  int64_t MinAgeFor(const std::string& ruleId) const;

  bool operator==(const Policy&) const = default;
};

// Tells whether a rule id is known; unset takes every id.
using KnownRule = std::function<bool(std::string_view)>;

// One policy from its JSON object; source names it in Sources. Fails with
// the key at fault on a value of the wrong type, an unknown key, an empty or
// (with known) unknown rule id, a bad pattern or age, a schedule
// CheckSchedule refuses.
Result<Policy> PolicyFromJson(const Json& j, const std::string& source, const KnownRule& known = {});
// The same from a file's bytes.
Result<Policy> ParsePolicy(std::string_view bytes, const std::string& source, const KnownRule& known = {});

// Adds from into into, the stricter value winning (see above).
void MergePolicy(Policy& into, const Policy& from);

// The policy files to read, in order, for the given system and environment.
std::vector<std::string> PolicyFiles(platform::PathStyle style, const platform::EnvLookup& env);

// Where a policy is read from. Default: nowhere (no policy).
struct PolicySource {
  std::vector<std::string> Files;
  bool Registry = false;  // the Windows registry key too
  KnownRule Known;        // unset: any rule id

  // This system's: PolicyFiles of the process environment, or on Windows
  // the registry key (files instead when TIDYHAWK_POLICY_ROOT is set).
  static PolicySource System();
};

// Reads and merges every file of source that exists. Fails at the first
// one that cannot be read or used, with a message naming it
// ("policy file /etc/tidyhawk/policy.json: ..."), of kind kBadSettings.
Result<Policy> LoadPolicy(const PolicySource& source);

// The user's settings inside what the policy allows: disabled rules and
// exclusions joined, each age the larger (the age for every rule kept under
// kEveryRule: the scan applies it to each rule), the schedule the stricter
// of both when the policy sets one.
UserConfig ApplyPolicy(UserConfig user, const Policy& policy);

// The registry key's values as a policy object (policy_windows.cc); nullopt
// when the key does not exist. Elsewhere always nullopt.
Result<std::optional<Json>> ReadPolicyRegistry();

}  // namespace tidyhawk::config
