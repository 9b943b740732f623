/*
 * Reads typed text into the user's settings, shows them as JSON, and carries each change through
 * to the settings file. A change holds one mutex while it loads a fresh copy, edits it, checks it
 * and saves it, so a refusal before the save leaves the file as it was. The machine policy is
 * loaded separately: only InForce lays it over the settings, while elsewhere it marks what is
 * locked or refuses a change. A key listed in SettingKeys also needs a branch in ApplySetting, and
 * a default in SettingsJson if config::ToJson can leave it out.
 */
#include "services/config_service.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "platform/pathlex.h"
#include "match/exclusions.h"

namespace tidyhawk::services {

const std::vector<std::string>& SettingKeys() {
  static const std::vector<std::string> keys = {"disabled_rules", "skip_confirm", "log_retention_days",
                                                "max_scan_parallel", "exclusions", "min_age_days", "language",
                                                "free_trashed_after_days"};
  return keys;
}

namespace {

// The cast to unsigned char matters: std::isspace is undefined for a negative char, which the
// bytes of UTF-8 text can be.
std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::optional<int64_t> parseInt(const std::string& s) {
  int64_t v = 0;
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, v);
  // from_chars stops at the first character it cannot use, so the test of p against end is what
  // refuses "7d". A number too large for int64_t sets ec, and a leading "+" or space is not
  // accepted.
  if (ec != std::errc() || p != end || s.empty()) return std::nullopt;
  return v;
}

std::unexpected<Error> invalid(std::string message) { return Fail(std::move(message), ErrorKind::kInvalid); }

std::string unknownKey(const std::string& key) {
  std::string keys;
  for (const auto& k : SettingKeys()) keys += (keys.empty() ? "" : ", ") + k;
  return "unknown setting: " + key + " (settings: " + keys + ")";
}

}  // namespace

// Each branch parses the whole value before it assigns to cfg, so a refused value leaves cfg
// unchanged. A list or map value replaces the old one rather than adding to it.
Status ApplySetting(config::UserConfig& cfg, const std::string& key, const std::string& value,
                    const std::vector<std::string>& knownRules) {
  const std::string v = trim(value);
  if (key == "disabled_rules") {
    std::vector<std::string> ids;
    size_t start = 0;
    // The test is <= so that the part after the last comma gets its turn. For "a,b" the parts
    // start at 0 and 2, then start becomes 4 and the loop ends. An empty value makes one pass,
    // adds nothing and so clears the list.
    while (start <= v.size()) {
      size_t comma = v.find(',', start);
      if (comma == std::string::npos) comma = v.size();
      std::string id = trim(std::string_view(v).substr(start, comma - start));
      start = comma + 1;
      if (id.empty()) continue;
      // An empty knownRules means there is no catalogue to check against, so any id passes.
      if (!knownRules.empty() && std::find(knownRules.begin(), knownRules.end(), id) == knownRules.end())
        return invalid("disabled_rules: unknown rule id: " + id + " (see tidyhawk-cli rules)");
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
    }
    cfg.DisabledRules = std::move(ids);
    return Ok();
  }
  if (key == "skip_confirm") {
    if (v == "true") cfg.SkipConfirm = true;
    else if (v == "false") cfg.SkipConfirm = false;
    else return invalid("skip_confirm must be true or false, not \"" + value + "\"");
    return Ok();
  }
  if (key == "log_retention_days") {
    auto n = parseInt(v);
    if (!n || *n < 1) return invalid("log_retention_days must be a whole number of days, 1 or more, not \"" + value + "\"");
    cfg.LogRetentionDays = *n;
    return Ok();
  }
  if (key == "max_scan_parallel") {
    auto n = parseInt(v);
    if (!n || *n < 0)
      return invalid("max_scan_parallel must be a whole number, 0 or more (0 lets the scan choose), not \"" + value +
                  "\"");
    cfg.MaxScanParallel = *n;
    return Ok();
  }
  if (key == "exclusions") {
    std::vector<std::string> patterns;
    // SplitPatterns keeps empty parts, so they are dropped here: "a,,b" gives two patterns and an
    // empty value clears the list.
    for (auto& p : SplitPatterns(v)) {
      if (p.empty()) continue;
      if (auto st = match::Exclusions::Check(p); !st) return invalid(st.error().message());
      if (std::find(patterns.begin(), patterns.end(), p) == patterns.end()) patterns.push_back(std::move(p));
    }
    cfg.Exclusions = std::move(patterns);
    return Ok();
  }
  if (key == "min_age_days") {
    std::map<std::string, int64_t> ages;
    size_t start = 0;
    while (start <= v.size()) {
      size_t comma = v.find(',', start);
      if (comma == std::string::npos) comma = v.size();
      const std::string pair = trim(std::string_view(v).substr(start, comma - start));
      start = comma + 1;
      if (pair.empty()) continue;
      const size_t eq = pair.find('=');
      // The split is at the first "=", so "a=3=4" leaves "3=4" as the number, which parseInt
      // refuses.
      const std::string id = trim(std::string_view(pair).substr(0, eq == std::string::npos ? pair.size() : eq));
      // Stays -1 when there is no "=" or the number does not parse, so both cases meet the same
      // refusal below as a negative age.
      int64_t days = -1;
      if (eq != std::string::npos)
        if (auto n = parseInt(trim(std::string_view(pair).substr(eq + 1)))) days = *n;
      if (id.empty() || days < 0 || days > config::kMaxMinAgeDays)
        return invalid(fmt::format("min_age_days takes rule=days pairs, days a whole number from 0 to {}, not \"{}\"",
                                config::kMaxMinAgeDays, pair));
      if (!knownRules.empty() && std::find(knownRules.begin(), knownRules.end(), id) == knownRules.end())
        return invalid("min_age_days: unknown rule id: " + id + " (see tidyhawk-cli rules)");
      // A rule named twice keeps its last age: "a=3,a=7" stores 7.
      ages[id] = days;
    }
    cfg.MinAgeDays = std::move(ages);
    return Ok();
  }
  if (key == "free_trashed_after_days") {
    auto days = config::ParseFreeTrashedAfterDays(v);
    if (!days) return invalid(days.error().message());
    cfg.FreeTrashedAfterDays = *days;
    return Ok();
  }
  if (key == "language") {
    // The file's own check, so both say the same.
    auto next = config::FromJson(Json{{"language", v}}, cfg);
    if (!next) return invalid(next.error().message());
    // The result replaces cfg whole, so the other settings pass through FromJson too, which is why
    // cfg is handed to it.
    cfg = std::move(*next);
    return Ok();
  }
  // SetSetting refuses unknown keys before it gets here; this covers direct callers and a listed
  // key that has no branch above.
  return invalid(unknownKey(key));
}

// Walks the text once, counting open braces, and cuts only at depth 0: "~/x/{a,b},c" gives
// "~/x/{a,b}" and "c". With a brace left open, the rest of the text stays in one part.
std::vector<std::string> SplitPatterns(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ',' && depth == 0) {
      out.push_back(trim(cur));
      cur.clear();
      continue;
    }
    if (c == '{') depth++;
    // A stray "}" must not take depth below 0, or the commas after it would no longer split.
    if (c == '}' && depth > 0) depth--;
    cur.push_back(c);
  }
  // The last part has no comma after it, so it is added here, even when empty: empty text gives
  // one empty part.
  out.push_back(trim(cur));
  return out;
}

// Fills in the keys that ToJson left out, so that GetSetting finds a value and InForce compares
// like with like.
Json SettingsJson(const config::UserConfig& cfg) {
  Json all = config::ToJson(cfg);
  if (!all.contains("exclusions")) all["exclusions"] = Json::array();
  if (!all.contains("min_age_days")) all["min_age_days"] = Json::object();
  if (!all.contains("language")) all["language"] = config::kLanguageSystem;
  if (!all.contains("free_trashed_after_days")) all["free_trashed_after_days"] = config::kDefaultFreeTrashedAfterDays;
  return all;
}


Json LockedJson(const config::Policy& policy) {
  std::vector<std::string> files;
  Json sources = Json::object();
  for (const auto& [key, from] : policy.Sources) {
    sources[key] = from;
    // One file can set several keys, so each is listed once, in the order first met.
    for (const auto& f : from)
      if (std::find(files.begin(), files.end(), f) == files.end()) files.push_back(f);
  }
  Json ages = Json::object();
  for (const auto& [id, days] : policy.MinAgeDays) ages[id] = days;
  // The flags point different ways: "schedule" is true when the policy sets it, while the two
  // after it are true when the action is allowed.
  return Json{{"files", files},
              {"disabled_rules", policy.DisabledRules},
              {"exclusions", policy.Exclusions},
              {"min_age_days", ages},
              {"schedule", policy.Sets("schedule")},
              {"allow_delete_for_good", policy.DeleteForGoodAllowed()},
              {"self_update", policy.SelfUpdateAllowed()},
              {"sources", sources}};
}

std::optional<std::string> SelfUpdateTurnedOff(const config::Store& store) {
  auto policy = store.LoadPolicy();
  // A policy that cannot be loaded blocks updates, since it might be the one that forbids them.
  if (!policy) return "updates are turned off while the policy cannot be used: " + policy.error().message();
  if (!policy->SelfUpdateAllowed())
    return "updates are turned off by your administrator (" + policy->SourceOf("self_update") + ")";
  return std::nullopt;
}

Result<Json> ConfigService::ConfigForPage() const {
  auto c = GetConfig();
  if (!c) return Fail(c.error());
  Json j = config::ToJson(*c);
  auto policy = store_.LoadPolicy();
  if (!policy)
    j["locked"] = Json{{"error", policy.error().message()}};
  else if (!policy->Empty())
    j["locked"] = LockedJson(*policy);
  return j;
}

Result<SettingsInForce> ConfigService::InForce() const {
  auto own = Settings();
  if (!own) return Fail(own.error());
  auto policy = store_.LoadPolicy();
  // Fails here, unlike ConfigForPage, because without the policy nothing can be said about what is
  // in force.
  if (!policy) return FailWrap("the machine policy cannot be used", policy.error(), ErrorKind::kPermission);
  SettingsInForce out;
  out.Config = config::ApplyPolicy(*own, *policy);
  out.Values = SettingsJson(out.Config);
  // Taken from the user's own settings, not out.Config, so the comparison below does not see
  // values the policy put in.
  const Json mine = SettingsJson(*own);
  const Json defaults = SettingsJson(config::UserConfig{});
  for (const auto& key : SettingKeys()) {
    // The policy is named as the source even when the user's file sets the same key. Otherwise a
    // value equal to the default counts as "default", even if the file spells it out.
    if (policy->Sets(key))
      out.Sources[key] = policy->SourceOf(key);
    else
      out.Sources[key] = mine.value(key, Json()) == defaults.value(key, Json()) ? "default" : "settings";
  }
  return out;
}

Result<config::UserConfig> ConfigService::Settings() const {
  auto loaded = store_.Load();
  if (loaded.Err) return Fail(Error(loaded.Err->message(), ErrorKind::kBadSettings));
  return std::move(loaded.Config);
}

Result<Json> ConfigService::GetSetting(const std::string& key) const {
  // Checked before the file is read, so a wrong key is reported as such even when the settings
  // cannot be loaded.
  if (std::find(SettingKeys().begin(), SettingKeys().end(), key) == SettingKeys().end())
    return invalid(unknownKey(key));
  auto cfg = Settings();
  if (!cfg) return Fail(cfg.error());
  return SettingsJson(*cfg)[key];
}

Result<config::UserConfig> ConfigService::change(const std::function<Status(config::UserConfig&)>& fn,
                                                 bool checkKeep) const {
  // Held from load to save: two changes that both loaded the old file would otherwise lose the one
  // saved first. fn runs under this lock, so it must not call SaveConfig, KeepPath or another
  // change, as std::mutex cannot be locked twice by one thread.
  std::lock_guard lock(mu_);
  // Saving settings that could not be read would put defaults in place of
  // the user's other settings.
  auto cfg = Settings();
  if (!cfg) return cfg;
  if (auto st = fn(*cfg); !st) return Fail(st.error());
  if (checkKeep)
    if (auto st = config::CheckKeep(*cfg); !st) return invalid(st.error().message());
  if (auto st = store_.Save(*cfg); !st) return Fail(st.error());
  // This is the copy handed to Save, not read back from the file, so callers normalise or resolve
  // it themselves.
  return cfg;
}

Result<SettingsSaved> ConfigService::SetSetting(const SettingRequest& request) const {
  if (std::find(SettingKeys().begin(), SettingKeys().end(), request.Key) == SettingKeys().end())
    return invalid(unknownKey(request.Key));
  std::vector<std::string> known;
  // Fetched before change takes the lock, and only for the two keys that name rules.
  if (knownRules_ && (request.Key == "disabled_rules" || request.Key == "min_age_days")) known = knownRules_();
  auto cfg = change(
      [&](config::UserConfig& c) -> Status {
        if (auto st = ApplySetting(c, request.Key, request.Value, known); !st) return st;
        if (request.Key != "min_age_days") return Ok();
        // An age below the policy's would not hold: say so rather than save it.
        auto policy = store_.LoadPolicy();
        if (!policy) return Fail(policy.error());
        // The typed value has just replaced the whole map, so these are exactly the pairs given.
        // With a policy minimum of 7, an age of 3 is refused and 7 passes.
        for (const auto& [id, days] : c.MinAgeDays)
          if (const int64_t least = policy->MinAgeFor(id); days < least)
            return Fail(fmt::format("min_age_days: rule {} may not take files younger than {} days: set by your "
                                    "administrator ({})",
                                    id, least, policy->SourceOf("min_age_days")),
                        ErrorKind::kPermission);
        return Ok();
      },
      false);
  if (!cfg) return Fail(cfg.error());
  return SettingsSaved{cfg->Normalise()};
}

Result<SettingsSaved> ConfigService::AddExclusions(const std::vector<std::string>& patterns) const {
  auto cfg = change(
      [&](config::UserConfig& c) -> Status {
        for (const auto& p : patterns) {
          // A bad pattern ends the edit before the save, so the good ones ahead of it are not
          // added either.
          if (auto st = match::Exclusions::Check(p); !st) return invalid(st.error().message());
          if (std::find(c.Exclusions.begin(), c.Exclusions.end(), p) == c.Exclusions.end()) c.Exclusions.push_back(p);
        }
        return Ok();
      },
      true);
  if (!cfg) return Fail(cfg.error());
  config::ResolveExclusions(*cfg);  // as the save wrote them
  return SettingsSaved{std::move(*cfg)};
}

Result<SettingsSaved> ConfigService::RemoveExclusions(const std::vector<std::string>& patterns) const {
  auto cfg = change(
      [&](config::UserConfig& c) -> Status {
        // Loaded before anything is removed: without a usable policy there is no telling which
        // patterns are locked, so every removal fails.
        auto policy = store_.LoadPolicy();
        if (!policy) return Fail(policy.error());
        for (const auto& p : patterns) {
          if (std::find(policy->Exclusions.begin(), policy->Exclusions.end(), p) != policy->Exclusions.end())
            return Fail(fmt::format("cannot remove {}: set by your administrator ({})", p,
                                    policy->SourceOf("exclusions")),
                        ErrorKind::kPermission);
          // Erases one entry per name given, so a pattern listed once but named twice fails the
          // second time and nothing is saved.
          auto it = std::find(c.Exclusions.begin(), c.Exclusions.end(), p);
          if (it == c.Exclusions.end()) return invalid("not an exclusion: " + p + " (see tidyhawk-cli exclude list)");
          c.Exclusions.erase(it);
        }
        return Ok();
      },
      true);
  if (!cfg) return Fail(cfg.error());
  config::ResolveExclusions(*cfg);  // as the save wrote them
  return SettingsSaved{std::move(*cfg)};
}

Result<config::UserConfig> ConfigService::KeepPath(const std::string& path, bool wholeFolder) const {
  const platform::PathStyle style = platform::NativeStyle();
  const std::string what = wholeFolder ? fmt::format("the folder of \"{}\"", path) : fmt::format("\"{}\"", path);
  auto refuse = [&](std::string_view why) { return Fail(fmt::format("cannot keep {}: {}", what, why)); };
  if (path.find('\0') != std::string::npos) return refuse("the path holds a NUL character");
  if (!platform::IsAbsolute(path, style)) return refuse("not a full path");
  // The checks below and the pattern use the cleaned path, so they all judge the same spelling.
  const std::string clean = platform::Clean(path, style);
  if (platform::IsVolumeTop(clean, style)) return refuse("that is the top of a drive, which would keep everything");
  // For "/a.txt" the folder is "/", so keeping the folder is refused while keeping the file alone
  // is allowed.
  if (wholeFolder && platform::IsVolumeTop(platform::ParentDir(clean, style), style))
    return refuse("its folder is the top of a drive, which would keep everything; keep the file instead");
  const std::string pattern = match::Exclusions::PatternFor(clean, wholeFolder, style);
  if (auto st = match::Exclusions::Check(pattern); !st) return refuse(st.error().message());

  // The path checks above need no lock; from here the steps match change, but each error also
  // names the path.
  std::lock_guard lock(mu_);
  auto loaded = store_.Load();
  if (loaded.Err)
    return FailWrap(fmt::format("cannot keep {}: the settings file cannot be used", what), *loaded.Err,
                    ErrorKind::kBadSettings);
  config::UserConfig cfg = std::move(loaded.Config);
  // A pattern already present is not added again, but the settings are still checked and saved.
  if (std::find(cfg.Exclusions.begin(), cfg.Exclusions.end(), pattern) == cfg.Exclusions.end())
    cfg.Exclusions.push_back(pattern);
  if (auto st = config::CheckKeep(cfg); !st) return refuse(st.error().message());
  if (auto st = store_.Save(cfg); !st) return FailWrap(fmt::format("cannot keep {}", what), st.error());
  config::UserConfig saved = cfg.Normalise();
  config::ResolveExclusions(saved);
  return saved;
}

}  // namespace tidyhawk::services
