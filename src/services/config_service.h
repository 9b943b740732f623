// The user's settings, for the page.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/window_context.h"
#include "config/config.h"
#include "config/policy.h"

namespace tidyhawk::services {

// One setting changed by key, as the command line takes it: "KEY" and the
// value as typed ("a,b" for a list, "rule=days,..." for min_age_days).
struct SettingRequest {
  std::string Key;
  std::string Value;
};

// The settings as saved after a change.
struct SettingsSaved {
  config::UserConfig Settings;
};

// The keys settings are read and changed by, in file order.
const std::vector<std::string>& SettingKeys();

// Applies KEY=VALUE as typed to cfg. Fails (kInvalid) with a message that
// names the accepted values. knownRules (when not empty) are the rule ids
// the catalogue holds; other ids are refused.
Status ApplySetting(config::UserConfig& cfg, const std::string& key, const std::string& value,
                    const std::vector<std::string>& knownRules);

// Splits "A,B" into parts at commas outside "{...}" (so "~/x/{a,b}" stays
// one), each trimmed; empty parts are kept.
std::vector<std::string> SplitPatterns(std::string_view text);

// Every setting as a read by key shows it: the file's keys with the keep
// settings always present ("exclusions": [], "min_age_days": {}, ...).
Json SettingsJson(const config::UserConfig& cfg);

// Every setting in force (the user's settings inside the machine policy),
// as SettingsJson gives them, and where each comes from: "default",
// "settings" (the user's file) or the policy files that set it (joined
// with ", ").
struct SettingsInForce {
  config::UserConfig Config;
  Json Values;
  std::map<std::string, std::string> Sources;
};

// The page's marker of what the machine policy sets, the GetConfig JSON's
// "locked" key: {"files": [...], "disabled_rules": [ids], "exclusions":
// [patterns], "min_age_days": {id or "*": days}, "schedule": bool,
// "allow_delete_for_good": bool, "self_update": bool, "sources": {key:
// files}}; the lists and the map hold what the policy sets, the flags
// whether it locks the schedule and whether each is allowed.
Json LockedJson(const config::Policy& policy);

// Why the program must not update itself: the machine policy's
// "self_update": false (naming its files) or a policy that cannot be used;
// nullopt when it may.
std::optional<std::string> SelfUpdateTurnedOff(const config::Store& store);

class ConfigService {
 public:
  explicit ConfigService(const config::Store& store) : store_(store) {}

  void OnStartup(WindowContext* ctx) { ctx_ = ctx; }

  // The settings, each exclusion with its spelling at its real location as
  // a save would now write it (config::ResolveExclusions); fails with the
  // read or parse error (kBadSettings) when the file exists but cannot be used.
  Result<config::UserConfig> GetConfig() const {
    auto loaded = store_.Load();
    if (loaded.Err) return Fail(Error(loaded.Err->message(), ErrorKind::kBadSettings));
    config::ResolveExclusions(loaded.Config);
    return loaded.Config;
  }

  // GetConfig as the page takes it (config::ToJson), with "locked": what the
  // machine policy sets (LockedJson), or {"error": why} when it cannot be
  // used; no "locked" when there is no policy. The settings themselves stay
  // the user's own.
  Result<Json> ConfigForPage() const;

  // Saves the settings; the exclusions' real locations are worked out
  // afresh (config::Store::Save).
  Status SaveConfig(const config::UserConfig& cfg) const {
    std::lock_guard lock(mu_);
    return store_.Save(cfg);
  }

  // The settings in force and their sources; fails as Settings, and with
  // the policy's load error (kPermission, naming the file).
  Result<SettingsInForce> InForce() const;
  // The machine policy (config::Store::LoadPolicy).
  Result<config::Policy> Policy() const { return store_.LoadPolicy(); }

  // The settings as the file holds them (exclusions not resolved); fails
  // with kBadSettings and the read or parse error when the file exists but
  // cannot be used.
  Result<config::UserConfig> Settings() const;
  // One setting as SettingsJson gives it. Fails with kInvalid for an unknown
  // key (the message lists the keys), else as Settings.
  Result<Json> GetSetting(const std::string& key) const;
  // Changes one setting and saves. Fails with kInvalid for an unknown key or
  // a value not accepted, with kBadSettings when the file cannot be read
  // (nothing is saved: the other settings would be lost), otherwise with the
  // save's error. A value the machine policy forbids (an age below the
  // policy's) fails with kPermission naming the policy file.
  Result<SettingsSaved> SetSetting(const SettingRequest& request) const;
  // The rule ids a setting may name (disabled_rules, min_age_days); set once
  // by the wiring. Without it any id is taken.
  void SetKnownRules(std::function<std::vector<std::string>()> rules) { knownRules_ = std::move(rules); }

  // The exclusion patterns added or removed (a pattern not there cannot be
  // removed), checked as the file is (config::CheckKeep), and saved; the
  // settings as saved, exclusions resolved. Fails as SetSetting does; an
  // exclusion of the machine policy cannot be removed (kPermission).
  Result<SettingsSaved> AddExclusions(const std::vector<std::string>& patterns) const;
  Result<SettingsSaved> RemoveExclusions(const std::vector<std::string>& patterns) const;

  // Adds the exclusion that keeps path (a full path of this system) or, with
  // wholeFolder, the folder holding it and all below it
  // (match::Exclusions::PatternFor), unless the list has it already, and
  // saves. The settings as now saved (as GetConfig gives them). Refuses a
  // path that is not a full one, the top of a volume (itself or as the
  // folder), and settings that cannot be read (kBadSettings; the file is
  // left as it is).
  Result<config::UserConfig> KeepPath(const std::string& path, bool wholeFolder) const;

 private:
  // Loads, changes, checks and saves under the lock.
  Result<config::UserConfig> change(const std::function<Status(config::UserConfig&)>& fn, bool checkKeep) const;

  const config::Store& store_;
  std::function<std::vector<std::string>()> knownRules_;
  mutable std::mutex mu_;  // one change of the file at a time
  WindowContext* ctx_ = nullptr;  // set once at start-up, not otherwise used
};

}  // namespace tidyhawk::services
