// The user's settings and the store that reads and writes their file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tidyhawk::config {

struct Policy;
struct PolicySource;

inline constexpr int64_t kDefaultLogRetentionDays = 30;
inline constexpr int64_t kMaxMinAgeDays = 36500;  // a hundred years
// How long a clean's trashed items stay in the trash before they are freed:
// whole days from 0 (right after the clean) to kMaxFreeTrashedDays.
inline constexpr int64_t kDefaultFreeTrashedAfterDays = 7;
inline constexpr int64_t kMaxFreeTrashedDays = 36500;
// The page's language: "system" follows the system's, "en" and "ro" fix it.
inline constexpr const char* kLanguageSystem = "system";

// Unattended cleaning: how often, and/or when a drive runs low. At least
// one of Every and FreeBelowPercent is set.
inline constexpr int64_t kMinFreeBelowPercent = 1;
inline constexpr int64_t kMaxFreeBelowPercent = 99;
struct ScheduleSettings {
  std::optional<std::string> Every;            // "day", "week" or "month"; nullopt = no fixed period
  std::optional<int64_t> FreeBelowPercent;     // 1..99: clean when a drive has less free; nullopt = off
  std::vector<std::string> Rules;              // empty = the default set (the safe rules)

  bool operator==(const ScheduleSettings&) const = default;
};

// Checks a schedule on its own; the message names the key
// ("schedule.every: must be ...").
Status CheckSchedule(const ScheduleSettings& s);

// The configuration file's only content. Default-constructed = the defaults.
struct UserConfig {
  std::vector<std::string> DisabledRules;  // rule ids left out of scans
  bool SkipConfirm = false;                // clean without the confirmation dialog
  int64_t LogRetentionDays = kDefaultLogRetentionDays;  // whole days; <= 0 means the default
  int64_t MaxScanParallel = 0;             // rule tasks at once; 0 lets the engine choose
  std::vector<std::string> Exclusions{};   // paths never offered nor removed (match/exclusions.h)
  std::map<std::string, int64_t> MinAgeDays{};  // rule id -> only files older than that many whole days
  std::string Language{kLanguageSystem};   // "system", "en" or "ro"
  std::optional<ScheduleSettings> Schedule{};  // nullopt = nothing scheduled
  // Exclusion as written -> the same pattern at its real location
  // (match::Exclusions::Resolve), for those where the two differ (a link
  // on the way). Kept up to date by ResolveExclusions; both spellings keep.
  std::map<std::string, std::string> ExclusionsResolved{};
  // Days a clean's trashed items stay in the trash before Tidyhawk removes
  // them (those items only); nullopt = never, they stay until the user
  // empties the trash.
  std::optional<int64_t> FreeTrashedAfterDays{kDefaultFreeTrashedAfterDays};

  // A copy with the bounds applied: a retention of 0 or less becomes 30, a
  // parallelism below 0 becomes 0. The list and the flag are kept as they are.
  UserConfig Normalise() const;

  bool operator==(const UserConfig&) const = default;
};

// {"disabled_rules": [...], "skip_confirm": ..., "log_retention_days": ...,
//  "max_scan_parallel": ..., "exclusions": [...],
//  "exclusions_resolved": {"<exclusion as written>": "<at its real location>"},
//  "min_age_days": {...}, "language": ...,
//  "schedule": {"every", "free_below_percent", "rules"},
//  "free_trashed_after_days": <days> or "never"},
// the keys in this order; the lists and maps only when not empty, the
// language only when not "system", the schedule only when set and the days
// only when not the default, so a file written without them stays as it was.
Json ToJson(const UserConfig& config);

// Reads the keys present in j over base (keys that are missing or null keep
// base's values; a null list becomes empty; unknown keys are ignored).
// "exclusions_resolved" is never an error: a value that is not an object, an
// entry whose value is not a usable pattern and one for a pattern not in the
// list are dropped (ResolveExclusions works them out again). Fails,
// naming the key, on a value of the wrong type, a fractional number or one
// beyond signed 64 bits, and when j is neither an object nor null; on a bad
// exclusion pattern (match::Exclusions::Check) and on an age that is not a
// whole number of days from 0 to kMaxMinAgeDays or has an empty rule id; on
// a language other than "system", "en" and "ro"; on a schedule that
// CheckSchedule refuses (a null schedule means none).
Result<UserConfig> FromJson(const Json& j, UserConfig base = {});

// The days to free trashed items after, as written in the file or typed on
// the command line: "never" or a whole number 0..kMaxFreeTrashedDays.
// Fails naming the key.
Result<std::optional<int64_t>> ParseFreeTrashedAfterDays(std::string_view text);
// "never" or the number.
std::string FreeTrashedAfterDaysText(const std::optional<int64_t>& days);

// Checks the keep settings on their own: each exclusion (Exclusions::Check)
// and each age (rule id not empty, 0 <= days <= kMaxMinAgeDays).
Status CheckKeep(const UserConfig& config);

// Works out ExclusionsResolved afresh on this system (its environment and
// its disk): each exclusion whose fixed part lies at another real location
// gets that spelling; one that names the same place has none; one that does
// not expand here keeps what it had. Entries for patterns not in the list go.
void ResolveExclusions(UserConfig& config);

// The file form: two-space indent, list items on their own lines, "[]" for
// an empty list, no final line feed.
std::string Encode(const UserConfig& config);

// Parses the file's bytes over the defaults (not normalised).
Result<UserConfig> Decode(std::string_view bytes);

// The configuration file. Holds only its path: no lock and no cached copy,
// so every Load reads the file afresh. Load may run from any number of
// threads; Save replaces the file in one step, so a Load running beside it
// sees either the old or the new content.
class Store {
 public:
  // "config.json" in platform::ConfigDir() (read once, now). When that
  // folder cannot be found (no usable HOME or APPDATA), path() is empty and
  // Load and Save report why; nothing is read or written anywhere else.
  // Store() also reads this system's machine policy
  // (PolicySource::System(), config/policy.h); a Store made from a path
  // reads none unless given its source.
  Store();
  explicit Store(std::string path);
  Store(std::string path, PolicySource policy);
  ~Store();

  const std::string& path() const { return path_; }

  struct Loaded {
    UserConfig Config;           // always usable: the defaults when Err is set
    std::optional<Error> Err;    // why the file could not be used
  };
  // A missing file gives the defaults and no error. An unreadable or corrupt
  // file gives the defaults and the error, and is left as it is.
  Loaded Load() const;

  // The settings a scan or a clean goes by: Load's, inside the machine
  // policy (ApplyPolicy). When a policy file cannot be used, PolicyErr says
  // why (kBadSettings, naming the file) and Config is the user's settings
  // alone: nothing may then be cleaned.
  struct Effective {
    UserConfig Config;
    std::optional<Error> Err;        // as Load's
    std::optional<Error> PolicyErr;  // why the policy cannot be used
    std::shared_ptr<const Policy> Rules;  // the merged policy; never null (empty when none)
  };
  Effective LoadEffective() const;
  // The machine policy alone: every file merged, or why one cannot be used.
  Result<Policy> LoadPolicy() const;
  // The rule ids a policy may name; set once by the wiring before use.
  // Without it any id is taken.
  void SetKnownRules(std::function<bool(std::string_view)> known);

  // Normalises config, resolves its exclusions (ResolveExclusions), creates
  // the folder (and its parents) when missing and replaces the file
  // atomically. On failure the old file is unchanged.
  Status Save(const UserConfig& config) const;

 private:
  std::string path_;
  std::optional<Error> noPath_;  // why there is no path
  std::shared_ptr<PolicySource> policy_;  // never null
};

}  // namespace tidyhawk::config
