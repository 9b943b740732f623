/*
 * Turns the user's settings into JSON and back, and loads and saves them at one path. Reading goes
 * from bytes through Decode to FromJson, which checks the type of each key it knows and then has
 * CheckKeep look over the finished settings; a value it refuses fails the whole read. Store::Load
 * answers such a failure with default settings plus the error, and LoadEffective then applies the
 * policy on top. Saving runs the other way: Normalise, ResolveExclusions and Encode work on a
 * copy, which is then written to the path.
 */
#include "config/config.h"

#include "config/policy.h"

#include <algorithm>
#include <limits>

#include "platform/files.h"
#include "platform/pathlex.h"
#include "platform/paths.h"
#include "match/exclusions.h"

namespace tidyhawk::config {

namespace {

// ToJson and FromJson share these names. Changing one orphans what users have saved, since
// FromJson passes over a key it does not know without an error.
constexpr const char* kDisabledRules = "disabled_rules";
constexpr const char* kSkipConfirm = "skip_confirm";
constexpr const char* kLogRetentionDays = "log_retention_days";
constexpr const char* kMaxScanParallel = "max_scan_parallel";
constexpr const char* kExclusions = "exclusions";
constexpr const char* kExclusionsResolved = "exclusions_resolved";
constexpr const char* kMinAgeDays = "min_age_days";
constexpr const char* kLanguage = "language";
constexpr const char* kSchedule = "schedule";
constexpr const char* kFreeTrashedAfterDays = "free_trashed_after_days";

// Both ends of the range are allowed, so 0 is a valid number of days. "never" does not come
// through here: it is an empty optional, not a number.
Status checkFreeDays(int64_t days) {
  if (days < 0 || days > kMaxFreeTrashedDays)
    return Fail(fmt::format("{}: must be \"never\" or a whole number of days from 0 to {}, not {}", kFreeTrashedAfterDays,
                            kMaxFreeTrashedDays, days));
  return Ok();
}

// Names the JSON type that was found, not its value. The std::unexpected it returns converts to
// whatever Result type the caller has.
std::unexpected<Error> badValue(std::string_view key, std::string_view want, const Json& got) {
  return Fail(fmt::format("cannot use {} value for \"{}\": want {}", got.type_name(), key, want));
}

// Accepts only JSON integers that fit int64_t. A number written with a fraction, such as 3.0, is a
// float to the parser and is refused even though its value is whole.
Result<int64_t> readInt(std::string_view key, const Json& v) {
  // is_number_integer is also true for unsigned values, and the parser stores non-negative
  // integers as unsigned. The second test leaves those to the range check below.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    // One past the largest int64_t, 9223372036854775808, still fits uint64_t but would turn
    // negative in the cast, so it is refused first.
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
    return Fail(fmt::format("value for \"{}\" out of range: {}", key, u));
  }
  if (v.is_number_float()) return Fail(fmt::format("value for \"{}\" is not an integer: {}", key, DumpJson(v)));
  return badValue(key, "integer", v);
}

// Null members are skipped as if absent and unknown ones are ignored. Everything then goes through
// CheckSchedule, so an empty object fails there for having neither "every" nor
// "free_below_percent".
Result<ScheduleSettings> readSchedule(const Json& v) {
  if (!v.is_object()) return badValue(kSchedule, "object", v);
  ScheduleSettings s;
  for (const auto& [key, item] : v.items()) {
    const std::string name = fmt::format("{}.{}", kSchedule, key);
    if (item.is_null()) continue;
    if (key == "every") {
      // Only the type is checked here; a string such as "year" gets past this line and is refused
      // by CheckSchedule.
      if (!item.is_string()) return Fail(fmt::format("{}: must be \"day\", \"week\" or \"month\"", name));
      s.Every = item.get<std::string>();
    } else if (key == "free_below_percent") {
      auto n = readInt(name, item);
      if (!n) return std::unexpected(n.error());
      s.FreeBelowPercent = *n;
    } else if (key == "rules") {
      if (!item.is_array()) return badValue(name, "array of rule ids", item);
      for (const auto& id : item) {
        if (!id.is_string()) return badValue(name, "array of rule ids", item);
        s.Rules.push_back(id.get<std::string>());
      }
    }
  }
  if (auto st = CheckSchedule(s); !st) return std::unexpected(st.error());
  return s;
}

}  // namespace

// At least one of Every and FreeBelowPercent must be set, and both may be. An empty Rules list
// passes, but an empty id inside it does not.
Status CheckSchedule(const ScheduleSettings& s) {
  if (s.Every && *s.Every != "day" && *s.Every != "week" && *s.Every != "month")
    return Fail(fmt::format("{}.every: must be \"day\", \"week\" or \"month\"", kSchedule));
  if (s.FreeBelowPercent && (*s.FreeBelowPercent < kMinFreeBelowPercent || *s.FreeBelowPercent > kMaxFreeBelowPercent))
    return Fail(fmt::format("{}.free_below_percent: must be a whole percent from {} to {}", kSchedule,
                            kMinFreeBelowPercent, kMaxFreeBelowPercent));
  for (const auto& id : s.Rules)
    if (id.empty()) return Fail(fmt::format("{}.rules: empty rule id", kSchedule));
  if (!s.Every && !s.FreeBelowPercent)
    return Fail(fmt::format("{}: set \"every\", \"free_below_percent\" or both", kSchedule));
  return Ok();
}

// The outer Result tells whether the text was understood; the inner optional is empty for "never".
// Signs, spaces and an empty text are refused.
Result<std::optional<int64_t>> ParseFreeTrashedAfterDays(std::string_view text) {
  if (text == "never") return std::optional<int64_t>();
  int64_t days = 0;
  // The limit of six characters keeps the sum below at 999999 or less, so it cannot overflow. It
  // counts leading zeros too: "0007" reads as 7, while "0000007" is refused for its length.
  const bool digits = !text.empty() && text.size() <= 6 &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits)
    for (char c : text) days = days * 10 + (c - '0');
  if (!digits || days > kMaxFreeTrashedDays)
    return Fail(fmt::format("{}: must be \"never\" or a whole number of days from 0 to {}, not \"{}\"",
                            kFreeTrashedAfterDays, kMaxFreeTrashedDays, text));
  return std::optional<int64_t>(days);
}

// Gives text that ParseFreeTrashedAfterDays reads back to the same setting, as long as the days
// are within its range.
std::string FreeTrashedAfterDaysText(const std::optional<int64_t>& days) {
  return days ? std::to_string(*days) : std::string("never");
}

// Replaces numbers that have no usable meaning: a retention of 0 or less becomes the default, a
// negative scan limit becomes 0. It works on a copy, and both Load and Save apply it.
UserConfig UserConfig::Normalise() const {
  UserConfig out = *this;
  if (out.LogRetentionDays <= 0) out.LogRetentionDays = kDefaultLogRetentionDays;
  if (out.MaxScanParallel < 0) out.MaxScanParallel = 0;
  return out;
}

// The first four keys are always written. The others appear only when they differ from an empty
// list, an unset schedule or the default, so a file with few changes stays short.
Json ToJson(const UserConfig& config) {
  Json j = Json::object();
  j[kDisabledRules] = Json::array();
  for (const auto& id : config.DisabledRules) j[kDisabledRules].push_back(id);
  j[kSkipConfirm] = config.SkipConfirm;
  j[kLogRetentionDays] = config.LogRetentionDays;
  j[kMaxScanParallel] = config.MaxScanParallel;
  if (!config.Exclusions.empty()) j[kExclusions] = config.Exclusions;
  if (!config.ExclusionsResolved.empty()) {
    j[kExclusionsResolved] = Json::object();
    for (const auto& [written, real] : config.ExclusionsResolved) j[kExclusionsResolved][written] = real;
  }
  if (!config.MinAgeDays.empty()) {
    j[kMinAgeDays] = Json::object();
    for (const auto& [id, days] : config.MinAgeDays) j[kMinAgeDays][id] = days;
  }
  if (config.Language != kLanguageSystem) j[kLanguage] = config.Language;
  if (config.Schedule) {
    const ScheduleSettings& s = *config.Schedule;
    Json sj = Json::object();
    // An unset member is written as null, which readSchedule skips, so it comes back unset.
    sj["every"] = s.Every ? Json(*s.Every) : Json(nullptr);
    sj["free_below_percent"] = s.FreeBelowPercent ? Json(*s.FreeBelowPercent) : Json(nullptr);
    sj["rules"] = s.Rules;
    j[kSchedule] = std::move(sj);
  }
  // An empty optional is unequal to any number, so "never" is always written out. It cannot be
  // written as null, because FromJson reads null as the default number of days.
  if (config.FreeTrashedAfterDays != std::optional<int64_t>(kDefaultFreeTrashedAfterDays))
    j[kFreeTrashedAfterDays] =
        config.FreeTrashedAfterDays ? Json(*config.FreeTrashedAfterDays) : Json("never");
  return j;
}

// Lays the keys of j over base: a key that is absent keeps base's value, and a list that is
// present replaces base's list instead of adding to it. On an error nothing of the partly filled
// result is returned.
Result<UserConfig> FromJson(const Json& j, UserConfig base) {
  if (j.is_null()) return base;
  if (!j.is_object()) return Fail(fmt::format("cannot use {} as the configuration: want object", j.type_name()));
  UserConfig out = std::move(base);
  for (const auto& [key, v] : j.items()) {
    if (v.is_null()) {
      // As with any key the file leaves out, except that a null list is
      // spelled out as an empty one.
      if (key == kDisabledRules) out.DisabledRules.clear();
      if (key == kExclusions) out.Exclusions.clear();
      if (key == kExclusionsResolved) out.ExclusionsResolved.clear();
      if (key == kMinAgeDays) out.MinAgeDays.clear();
      if (key == kSchedule) out.Schedule.reset();
      // Null stands for the default here; resetting the optional instead would mean "never".
      if (key == kFreeTrashedAfterDays) out.FreeTrashedAfterDays = kDefaultFreeTrashedAfterDays;
      continue;
    }
    if (key == kDisabledRules) {
      if (!v.is_array()) return badValue(key, "array of strings", v);
      std::vector<std::string> ids;
      ids.reserve(v.size());
      for (const auto& item : v) {
        // A null inside this list is kept as an empty id, so the list keeps its length. The
        // exclusions below refuse null entries.
        if (item.is_null()) {
          ids.emplace_back();
        } else if (item.is_string()) {
          ids.push_back(item.get<std::string>());
        } else {
          return badValue(key, "array of strings", v);
        }
      }
      out.DisabledRules = std::move(ids);
    } else if (key == kSkipConfirm) {
      if (!v.is_boolean()) return badValue(key, "boolean", v);
      out.SkipConfirm = v.get<bool>();
    } else if (key == kLogRetentionDays) {
      auto n = readInt(key, v);
      if (!n) return std::unexpected(n.error());
      out.LogRetentionDays = *n;
    } else if (key == kMaxScanParallel) {
      auto n = readInt(key, v);
      if (!n) return std::unexpected(n.error());
      out.MaxScanParallel = *n;
    } else if (key == kExclusions) {
      if (!v.is_array()) return badValue(key, "array of strings", v);
      std::vector<std::string> patterns;
      for (const auto& item : v) {
        if (!item.is_string()) return badValue(key, "array of strings", v);
        patterns.push_back(item.get<std::string>());
      }
      out.Exclusions = std::move(patterns);
    } else if (key == kExclusionsResolved) {
      // Only ever worked out here; whatever cannot be used is worked out again.
      out.ExclusionsResolved.clear();
      // A value of the wrong type is dropped without an error, unlike the other keys, because Save
      // works these entries out again.
      if (v.is_object())
        for (const auto& [written, real] : v.items())
          if (real.is_string()) out.ExclusionsResolved[written] = real.get<std::string>();
    } else if (key == kMinAgeDays) {
      if (!v.is_object()) return badValue(key, "object of rule ids to whole days", v);
      std::map<std::string, int64_t> ages;
      for (const auto& [id, days] : v.items()) {
        // Null is not skipped at this level: readInt refuses it, and the error names the rule, as
        // in "min_age_days.some-rule". The range is left to CheckKeep.
        auto n = readInt(fmt::format("{}.{}", key, id), days);
        if (!n) return std::unexpected(n.error());
        ages[id] = *n;
      }
      out.MinAgeDays = std::move(ages);
    } else if (key == kLanguage) {
      if (!v.is_string()) return badValue(key, "string", v);
      const std::string lang = v.get<std::string>();
      if (lang != kLanguageSystem && lang != "en" && lang != "ro")
        return Fail(fmt::format("{}: must be \"system\", \"en\" or \"ro\"", kLanguage));
      out.Language = lang;
    } else if (key == kSchedule) {
      auto s = readSchedule(v);
      if (!s) return std::unexpected(s.error());
      out.Schedule = std::move(*s);
    } else if (key == kFreeTrashedAfterDays) {
      // A string may only be "never"; a number in quotes such as "30" is refused, and days have to
      // be a JSON integer.
      if (v.is_string()) {
        if (v.get<std::string>() != "never")
          return Fail(fmt::format("{}: must be \"never\" or a whole number of days, not \"{}\"", key,
                                  v.get<std::string>()));
        out.FreeTrashedAfterDays.reset();
      } else {
        auto n = readInt(key, v);
        if (!n) return std::unexpected(n.error());
        if (auto st = checkFreeDays(*n); !st) return std::unexpected(st.error());
        out.FreeTrashedAfterDays = *n;
      }
    }
  }
  // Runs after the loop so that it sees the final exclusions and ages, whether they came from j or
  // from base.
  if (auto st = CheckKeep(out); !st) return std::unexpected(st.error());
  // Drops each entry whose pattern is no longer among the exclusions, or whose resolved form is
  // not a valid pattern. This has to wait for the loop to end, since it compares two keys that are
  // read separately.
  std::erase_if(out.ExclusionsResolved, [&](const auto& entry) {
    return std::find(out.Exclusions.begin(), out.Exclusions.end(), entry.first) == out.Exclusions.end() ||
           !match::Exclusions::Check(entry.second);
  });
  return out;
}

// Builds the map anew from the current exclusions, so entries for removed patterns disappear. The
// old map is replaced only at the end, because the loop still looks up earlier results in it.
void ResolveExclusions(UserConfig& config) {
  std::map<std::string, std::string> resolved;
  for (const auto& pattern : config.Exclusions) {
    auto real = match::Exclusions::Resolve(pattern);
    // Resolve has three outcomes: a resolved form is recorded, a success without one leaves no
    // entry, and a failure falls back to the earlier entry if that still passes Check.
    if (real) {
      if (*real) resolved[pattern] = std::move(**real);
    } else if (auto it = config.ExclusionsResolved.find(pattern);
               it != config.ExclusionsResolved.end() && match::Exclusions::Check(it->second)) {
      resolved[pattern] = it->second;  // names no place here now: what it named when saved
    }
  }
  config.ExclusionsResolved = std::move(resolved);
}

// Checks what decides which files are kept: every exclusion must be a valid pattern, and every age
// must have a rule id and lie from 0 to kMaxMinAgeDays. The first problem found is returned,
// exclusions before ages.
Status CheckKeep(const UserConfig& config) {
  for (const auto& pattern : config.Exclusions)
    if (auto st = match::Exclusions::Check(pattern); !st) return FailWrap(fmt::format("\"{}\"", kExclusions), st.error());
  for (const auto& [id, days] : config.MinAgeDays) {
    if (id.empty()) return Fail(fmt::format("\"{}\": empty rule id", kMinAgeDays));
    if (days < 0 || days > kMaxMinAgeDays)
      return Fail(fmt::format("\"{}\": {} days for rule \"{}\" is out of range (0 to {})", kMinAgeDays, days, id,
                              kMaxMinAgeDays));
  }
  return Ok();
}

std::string Encode(const UserConfig& config) {
  return DumpJson(ToJson(config), 2);
}

Result<UserConfig> Decode(std::string_view bytes) {
  Json j;
  // The parser throws on malformed text, and this turns the exception into an ordinary error.
  // Empty input is malformed too, so an empty file is an error, while the text null gives the
  // defaults.
  try {
    j = Json::parse(bytes.begin(), bytes.end());
  } catch (const std::exception& e) {
    return Fail(JsonErrorMessage(e.what()));
  }
  return FromJson(j);
}

// Construction does not fail when there is no configuration folder: the error is kept in noPath_,
// and Load and Save report it when they are called.
Store::Store() : policy_(std::make_shared<PolicySource>(PolicySource::System())) {
  auto dir = platform::ConfigDir();
  if (dir)
    path_ = platform::Join(*dir, "config.json", platform::NativeStyle());
  else
    noPath_ = dir.error();
}

// Uses a default-made PolicySource instead of the system's.
Store::Store(std::string path) : path_(std::move(path)), policy_(std::make_shared<PolicySource>()) {}

Store::Store(std::string path, PolicySource policy)
    : path_(std::move(path)), policy_(std::make_shared<PolicySource>(std::move(policy))) {}

Store::~Store() = default;

// Stored in the source that LoadPolicy passes on, so it has to be set before the load that should
// use it.
void Store::SetKnownRules(std::function<bool(std::string_view)> known) { policy_->Known = std::move(known); }

// The config:: prefix is needed: without it the name would find this method instead of the free
// function.
Result<Policy> Store::LoadPolicy() const { return config::LoadPolicy(*policy_); }

// Errors from the settings and from the policy are reported separately, and either way a usable
// Config comes back. Rules is never null: if the policy cannot be loaded, it is an empty Policy
// and the settings stay as loaded.
Store::Effective Store::LoadEffective() const {
  auto loaded = Load();
  Effective out{std::move(loaded.Config), std::move(loaded.Err), std::nullopt, nullptr};
  auto policy = LoadPolicy();
  if (!policy) {
    out.PolicyErr = policy.error();
    out.Rules = std::make_shared<const Policy>();
    return out;
  }
  // ApplyPolicy has to come first, since the next line moves the policy's contents away.
  out.Config = ApplyPolicy(std::move(out.Config), *policy);
  out.Rules = std::make_shared<const Policy>(std::move(*policy));
  return out;
}

// Always returns settings. Callers must look at Err to tell real defaults from a failed read.
Store::Loaded Store::Load() const {
  if (noPath_) return {UserConfig{}, *noPath_};
  auto bytes = platform::ReadWholeFile(path_);
  if (!bytes) {
    // A file that does not exist yet is the normal first run, so it gives the defaults without an
    // error.
    if (bytes.error().IsNotFound()) return {UserConfig{}, std::nullopt};
    return {UserConfig{}, Error::Wrap("read configuration", bytes.error())};
  }
  auto config = Decode(*bytes);
  if (!config) return {UserConfig{}, Error::Wrap(fmt::format("parse configuration {}", path_), config.error())};
  return {config->Normalise(), std::nullopt};
}

// Changes only its own copy; the caller's config does not receive the normalised numbers or the
// newly resolved exclusions.
Status Store::Save(const UserConfig& config) const {
  if (noPath_) return FailWrap("save configuration", *noPath_);
  UserConfig saved = config.Normalise();
  // For a pattern that cannot be resolved now, the earlier result is taken from the config passed
  // in, so a config built without ExclusionsResolved would lose it.
  ResolveExclusions(saved);
  const std::string text = Encode(saved);
  const auto style = platform::NativeStyle();
  const std::string dir = platform::Join(path_, "..", style);
  // On a first save the folder may not exist, so it is made before the file is written.
  if (auto st = platform::MakeFolders(dir); !st) return FailWrap("save configuration", st.error());
  if (auto st = platform::WriteFileAtomic(path_, text); !st) return FailWrap("save configuration", st.error());
  return Ok();
}

}  // namespace tidyhawk::config
