// Unattended cleaning for the page and the command line: the settings'
// "schedule" key and the system scheduler's entries kept in step.
#pragma once

#include <ctime>
#include <functional>
#include <expected>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "config/config.h"
#include "rules/registry.h"
#include "schedule/schedule.h"
#include "services/rules_service.h"

namespace tidyhawk::services {

// The scheduler side, swappable for tests.
struct ScheduleOps {
  std::function<Status(const schedule::Plan&)> Enable;
  std::function<Status()> Disable;
  std::function<schedule::Installed()> Inspect;
  std::function<Result<std::string>()> Program;  // tidyhawk-cli's full path
};
ScheduleOps SystemScheduleOps();

// Thread-safe: one change at a time.
// The ids of this system's rules that delete for good.
std::set<std::string> PermanentRules(const rules::Registry& registry);

// A schedule asked for: how often, below which free space, which rules
// (none: the default set). JSON (the page's): {"every": "day"|"week"|
// "month"|null, "freeBelowPercent": 1..99|null, "rules": [ids]}.
struct ScheduleRequest {
  std::optional<std::string> Every;
  std::optional<int64_t> FreeBelowPercent;
  std::vector<std::string> Rules;
};

// The last scheduled clean, as its log tells.
struct ScheduledRun {
  std::string SessionID;
  std::string StartedAt;
  int64_t Files = 0;
  int64_t Bytes = 0;
  int64_t Errors = 0;
  bool Cancelled = false;
};

// What is scheduled: enabled when the settings hold a schedule and the
// scheduler's entries are in place. JSON: {"enabled","every",
// "freeBelowPercent","rules","defaultRules","entries","active","lastRun",
// "nextRun","nextCheck"} (null for what is not set or cannot be told;
// lastRun {"sessionId","startedAt","files","bytes","errors","cancelled"};
// nextRun and nextCheck local RFC 3339 times).
struct ScheduleState {
  bool Enabled = false;
  std::optional<std::string> Every;
  std::optional<int64_t> FreeBelowPercent;
  std::vector<std::string> Rules;
  std::vector<std::string> DefaultRules;  // what an empty Rules cleans
  std::vector<std::string> Entries;
  std::optional<bool> Active;  // the scheduler's word; none when it cannot tell
  std::optional<ScheduledRun> LastRun;
  // The policy files that set a schedule (the schedule shown is the
  // settings' inside it); empty when none. JSON "lockedBy" (null when none).
  std::string LockedBy;
  // While enabled: when the periodic clean next starts (with every), and
  // the next low-space check (with freeBelowPercent); schedule::NextStart.
  std::optional<std::string> NextRun;
  std::optional<std::string> NextCheck;
};
void to_json(Json& j, const ScheduleState& s);

// The part of a request at fault.
enum class ScheduleField {
  kRequest,           // not a request at all (JSON that is no object)
  kWhen,              // neither every nor freeBelowPercent
  kEvery,
  kFreeBelowPercent,
  kRules,
};

// Why a request is refused: the field, and the reason without it. As an
// Error (kInvalid): "<field>: <reason>" (the page's field names).
struct ScheduleRequestError {
  ScheduleField Field = ScheduleField::kRequest;
  std::string Reason;
  Error AsError() const;
};

class ScheduleService {
 public:
  ScheduleService(const config::Store& config, const RulesService& rules, const rules::Registry& registry,
                  Result<std::string> logDir, ScheduleOps ops = SystemScheduleOps());

  // {"enabled","every","freeBelowPercent","rules","defaultRules","entries","active","lastRun"}:
  // enabled when the settings hold a schedule and its entries are in place.
  Json Status() const { return State(); }
  ScheduleState State() const;
  // request {"every": "day"|"week"|"month"|null, "freeBelowPercent": 1..99|null,
  // "rules": [ids]}: puts the entries in place (for the request inside the
  // machine policy, when it sets a schedule), then saves the settings
  // (entries put back as they were when that fails). The reason names the
  // field at fault ("every", "freeBelowPercent", "rules").
  Result<Json> Enable(const Json& request);
  // The request checked alone: its schedule, or why not.
  Result<config::ScheduleSettings> Check(const Json& request) const;
  // The same for a typed request, the field at fault kept apart.
  std::expected<config::ScheduleSettings, ScheduleRequestError> Check(const ScheduleRequest& request) const;
  // Enable for a typed request; a refused request fails with kInvalid
  // (ScheduleRequestError::AsError).
  Result<ScheduleState> Enable(const ScheduleRequest& request);
  // Disable, typed.
  Result<ScheduleState> DisableSchedule();
  // The page's JSON as a typed request, or the field at fault.
  static std::expected<ScheduleRequest, ScheduleRequestError> ParseRequest(const Json& request);
  // Removes the entries and the settings' schedule. Refused (kPermission)
  // while the machine policy sets a schedule.
  Result<Json> Disable();
  // When the machine policy sets a schedule: puts the entries in place for
  // the schedule in force (the settings' inside the policy) unless they are
  // there. Nothing otherwise. The program's start-up calls it.
  tidyhawk::Status ApplyPolicySchedule();

  // The clock the next run goes by (tests set it).
  void SetClock(std::function<std::time_t()> now) { now_ = std::move(now); }

  // The safe rules offered now and not switched off: what an empty rule
  // list cleans. Rules that delete for good are never among them.
  std::vector<std::string> DefaultRules(const config::UserConfig& cfg) const;
  // The rules a scheduled clean takes: the schedule's (or the defaults),
  // less those switched off, not offered now, or deleting for good without
  // an age filter (each of those with the reason in skipped).
  std::vector<std::string> RulesToClean(const config::UserConfig& cfg, std::vector<std::string>* skipped = nullptr) const;
  // The folders the rules look in on this system.
  std::vector<std::string> RuleFolders(const std::vector<std::string>& ids) const;

 private:
  // Puts the entries in place and saves the checked schedule.
  Result<ScheduleState> enable(const config::ScheduleSettings& s);

  const config::Store& config_;
  const RulesService& rules_;
  const rules::Registry& registry_;
  Result<std::string> logDir_;
  ScheduleOps ops_;
  std::function<std::time_t()> now_ = [] { return std::time(nullptr); };
  mutable std::mutex mu_;
};

}  // namespace tidyhawk::services
