/*
 * Turns the administrator's policy into limits and lays them over the user's settings.
 * PolicySource::System decides where to look, and LoadPolicy reads each place in turn, has
 * PolicyFromJson check it and folds it into one Policy with MergePolicy. ApplyPolicy then puts
 * that policy over a UserConfig by the same stricter-wins rules. Lists, ages and schedules can
 * only tighten on the way, and a source that exists but cannot be used fails the whole load, so a
 * limit is not dropped unnoticed.
 */
#include "config/policy.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/pathlex.h"

namespace tidyhawk::config {

namespace {

constexpr const char* kDisabledRules = "disabled_rules";
constexpr const char* kExclusions = "exclusions";
constexpr const char* kMinAgeDays = "min_age_days";
constexpr const char* kSchedule = "schedule";
constexpr const char* kAllowDeleteForGood = "allow_delete_for_good";
constexpr const char* kSelfUpdate = "self_update";

// Keeps the order, with new entries at the end. Each one is looked up in the growing list, so a
// duplicate within from is added once; duplicates already in into stay.
void join(std::vector<std::string>& into, const std::vector<std::string>& from) {
  for (const auto& s : from)
    if (std::find(into.begin(), into.end(), s) == into.end()) into.push_back(s);
}

// A lower rank is stricter. No period ranks last, so any period wins over it. Whatever is not
// "day" or "week" counts as a month, which relies on the value having been checked when it was
// read.
int periodRank(const std::optional<std::string>& every) {
  if (!every) return 99;
  if (*every == "day") return 0;
  if (*every == "week") return 1;
  return 2;  // month
}

// The stricter of two schedules: the shorter period, the higher threshold,
// the rules of both.
ScheduleSettings stricter(ScheduleSettings a, const ScheduleSettings& b) {
  // For example {week, 10} with {day, no threshold} gives {day, 10}: each half is settled by
  // itself, so the result may match neither input.
  if (periodRank(b.Every) < periodRank(a.Every)) a.Every = b.Every;
  if (b.FreeBelowPercent && (!a.FreeBelowPercent || *b.FreeBelowPercent > *a.FreeBelowPercent))
    a.FreeBelowPercent = b.FreeBelowPercent;
  join(a.Rules, b.Rules);
  return a;
}

Result<std::vector<std::string>> readIds(std::string_view key, const Json& v, const KnownRule& known) {
  if (!v.is_array()) return Fail(fmt::format("\"{}\": want an array of rule ids, not {}", key, v.type_name()));
  std::vector<std::string> ids;
  for (const auto& item : v) {
    if (!item.is_string()) return Fail(fmt::format("\"{}\": want an array of rule ids, not {}", key, item.type_name()));
    std::string id = item.get<std::string>();
    if (id.empty()) return Fail(fmt::format("\"{}\": empty rule id", key));
    // An empty known takes every id, and calling it would throw, so it is tested first.
    if (known && !known(id)) return Fail(fmt::format("\"{}\": unknown rule id: {}", key, id));
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  }
  return ids;
}

}  // namespace

const std::vector<std::string>& PolicyKeys() {
  // The order here is also the order in which the unknown-key message lists the keys.
  static const std::vector<std::string> keys = {kDisabledRules, kExclusions,          kMinAgeDays,
                                                kSchedule,      kAllowDeleteForGood, kSelfUpdate};
  return keys;
}

std::string Policy::SourceOf(std::string_view key) const {
  auto it = Sources.find(std::string(key));
  if (it == Sources.end()) return {};
  std::string out;
  for (const auto& s : it->second) out += (out.empty() ? "" : ", ") + s;
  return out;
}

int64_t Policy::MinAgeFor(const std::string& ruleId) const {
  int64_t days = 0;
  // The rule's own age does not override the one for every rule: with 5 for the rule and 30 under
  // "*" the answer is 30, and with 60 and 30 it is 60.
  if (auto it = MinAgeDays.find(ruleId); it != MinAgeDays.end()) days = it->second;
  if (auto it = MinAgeDays.find(kEveryRule); it != MinAgeDays.end()) days = std::max(days, it->second);
  return days;
}

Result<Policy> PolicyFromJson(const Json& j, const std::string& source, const KnownRule& known) {
  if (!j.is_object()) return Fail(fmt::format("want a JSON object, not {}", j.type_name()));
  Policy p;
  for (const auto& [key, v] : j.items()) {
    // null counts as not set, so the key gets no entry in Sources and Sets answers false for it.
    if (v.is_null()) continue;
    if (key == kDisabledRules) {
      auto ids = readIds(key, v, known);
      if (!ids) return Fail(ids.error());
      p.DisabledRules = std::move(*ids);
    } else if (key == kExclusions || key == kMinAgeDays || key == kSchedule) {
      // Read and checked as the settings file reads them.
      auto cfg = FromJson(Json{{key, v}});
      if (!cfg) return Fail(cfg.error());
      if (key == kExclusions) {
        join(p.Exclusions, cfg->Exclusions);
      } else if (key == kMinAgeDays) {
        // FromJson knows nothing of the rule ids, so they are checked here; "*" is no rule and is
        // let through.
        for (const auto& [id, days] : cfg->MinAgeDays)
          if (id != kEveryRule && known && !known(id))
            return Fail(fmt::format("\"{}\": unknown rule id: {}", key, id));
        p.MinAgeDays = cfg->MinAgeDays;
      } else {
        // Schedule can be read without a test, as a null was passed over above and FromJson
        // refuses a schedule that sets nothing.
        for (const auto& id : cfg->Schedule->Rules)
          if (known && !known(id)) return Fail(fmt::format("\"{}.rules\": unknown rule id: {}", key, id));
        p.Schedule = cfg->Schedule;
      }
    } else if (key == kAllowDeleteForGood || key == kSelfUpdate) {
      if (!v.is_boolean()) return Fail(fmt::format("\"{}\": want true or false, not {}", key, v.type_name()));
      (key == kSelfUpdate ? p.SelfUpdate : p.AllowDeleteForGood) = v.get<bool>();
    } else {
      std::string keys;
      for (const auto& k : PolicyKeys()) keys += (keys.empty() ? "" : ", ") + k;
      return Fail(fmt::format("unknown key \"{}\" (keys: {})", key, keys));
    }
    // Reached only when the value was accepted, so Sources lists just the keys that took effect.
    // Empty and Sets rest on this.
    p.Sources[key].push_back(source);
  }
  return p;
}

Result<Policy> ParsePolicy(std::string_view bytes, const std::string& source, const KnownRule& known) {
  Json j;
  try {
    j = Json::parse(bytes.begin(), bytes.end());
  } catch (const std::exception& e) {
    return Fail(JsonErrorMessage(e.what()));
  }
  return PolicyFromJson(j, source, known);
}

void MergePolicy(Policy& into, const Policy& from) {
  join(into.DisabledRules, from.DisabledRules);
  join(into.Exclusions, from.Exclusions);
  for (const auto& [id, days] : from.MinAgeDays) {
    // emplace leaves an existing age as it is, so the larger has to be stored by hand: 7 merged
    // with 30 gives 30, in either order.
    auto [it, added] = into.MinAgeDays.emplace(id, days);
    if (!added) it->second = std::max(it->second, days);
  }
  if (from.Schedule) into.Schedule = into.Schedule ? stricter(*into.Schedule, *from.Schedule) : *from.Schedule;
  // Unset counts as true, so the first false decides and no later file can bring the flag back to
  // true. A source that does not set the flag leaves it as it was.
  if (from.AllowDeleteForGood)
    into.AllowDeleteForGood = into.AllowDeleteForGood.value_or(true) && *from.AllowDeleteForGood;
  if (from.SelfUpdate) into.SelfUpdate = into.SelfUpdate.value_or(true) && *from.SelfUpdate;
  for (const auto& [key, files] : from.Sources) join(into.Sources[key], files);
}

std::vector<std::string> PolicyFiles(platform::PathStyle style, const platform::EnvLookup& env) {
  std::string root;
  if (auto r = env(kPolicyRootVar); r && !r->empty()) root = *r;
  auto under = [&](std::string_view path) {
    return root.empty() ? platform::Clean(path, style) : platform::Join(root, path, style);
  };
  std::vector<std::string> files{under("/etc/tidyhawk/policy.json")};
  std::vector<std::string> dirs;
  // Folders named in the variable are used as they stand; only the default is moved under root. If
  // the variable is set but holds only relative folders, the default is not used either.
  if (auto x = env("XDG_CONFIG_DIRS"); x && !x->empty()) {
    size_t start = 0;
    // start ends one past the size, which stops the loop. For "/a:" the second round begins at 3,
    // equal to the size, and yields an empty piece that is dropped.
    while (start <= x->size()) {
      size_t colon = x->find(':', start);
      if (colon == std::string::npos) colon = x->size();
      std::string dir = x->substr(start, colon - start);
      start = colon + 1;
      // Relative folders are passed over, as the XDG rules say.
      if (!dir.empty() && platform::IsAbsolute(dir, style)) dirs.push_back(std::move(dir));
    }
  } else {
    dirs.push_back(under("/etc/xdg"));
  }
  for (const auto& d : dirs) {
    std::string f = platform::Join(platform::Join(d, "tidyhawk", style), "policy.json", style);
    // A folder can lead to a file already listed, as "/etc" does for the first one; reading it
    // twice would be wasted work.
    if (std::find(files.begin(), files.end(), f) == files.end()) files.push_back(std::move(f));
  }
  return files;
}

PolicySource PolicySource::System() {
  PolicySource s;
  const auto style = platform::NativeStyle();
  const auto env = [](std::string_view name) { return platform::GetEnv(name); };
  if (style == platform::PathStyle::kWindows && !env(kPolicyRootVar)) {
    s.Registry = true;
    return s;
  }
  s.Files = PolicyFiles(style, env);
  return s;
}

Result<Policy> LoadPolicy(const PolicySource& source) {
  Policy merged;
  auto bad = [](const std::string& what, const Error& e) {
    return FailWrap(what, e, ErrorKind::kBadSettings);
  };
  for (const auto& file : source.Files) {
    auto bytes = platform::ReadWholeFile(file);
    if (!bytes) {
      // Only a missing file is passed over. One that exists but cannot be read is an error, since
      // going on would mean running without its limits.
      if (bytes.error().IsNotFound()) continue;
      return bad("policy file " + file, bytes.error());
    }
    auto p = ParsePolicy(*bytes, file, source.Known);
    if (!p) return bad("policy file " + file, p.error());
    MergePolicy(merged, *p);
  }
  if (source.Registry) {
    auto j = ReadPolicyRegistry();
    if (!j) return bad(std::string("policy ") + kPolicyRegistryKey, j.error());
    // The result holds an optional: *j tells whether the key exists, and **j is the object read
    // from it.
    if (*j) {
      auto p = PolicyFromJson(**j, kPolicyRegistryKey, source.Known);
      if (!p) return bad(std::string("policy ") + kPolicyRegistryKey, p.error());
      MergePolicy(merged, *p);
    }
  }
  return merged;
}

// user is a copy, so the caller's own settings stay as they are and can be saved without the
// policy in them. The two flags have no counterpart here and must be asked of the policy itself.
UserConfig ApplyPolicy(UserConfig user, const Policy& policy) {
  join(user.DisabledRules, policy.DisabledRules);
  join(user.Exclusions, policy.Exclusions);
  // A user may ask for more than the policy but not less: with a policy age of 14, the user's 40
  // stays and 3 becomes 14.
  for (const auto& [id, days] : policy.MinAgeDays) {
    auto [it, added] = user.MinAgeDays.emplace(id, days);
    if (!added) it->second = std::max(it->second, days);
  }
  // A user without a schedule gets the policy's whole, so a schedule that the policy sets cannot
  // be switched off by leaving it out.
  if (policy.Schedule) user.Schedule = user.Schedule ? stricter(*user.Schedule, *policy.Schedule) : *policy.Schedule;
  return user;
}

}  // namespace tidyhawk::config
