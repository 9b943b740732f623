/*
 * Turns a request for unattended cleaning into system scheduler entries and a saved schedule
 * setting, and reports or removes the two. A JSON request passes through ParseRequest and Check to
 * the private enable, which puts the entries in place, then saves the settings and answers with a
 * fresh State; a typed request starts at Check. The methods that change something hold mu_ from
 * start to end, while State and the checks take no lock and so can be called under it.
 * RulesToClean judges the stored rule list again, since a rule accepted earlier may have been
 * switched off since.
 */
#include "services/schedule_service.h"

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "cleaner/logger.h"
#include "config/policy.h"
#include "platform/paths.h"

namespace tidyhawk::services {

// Binds the service to the real scheduler functions. An op may also be left empty: calling an
// empty std::function throws, so the methods below test an op before using it.
ScheduleOps SystemScheduleOps() {
  ScheduleOps ops;
  ops.Enable = [](const schedule::Plan& p) { return schedule::Enable(p); };
  ops.Disable = [] { return schedule::Disable(); };
  ops.Inspect = [] { return schedule::Inspect(); };
  ops.Program = [] { return schedule::CliProgram(); };
  return ops;
}

// The config store, rules and registry are held by reference and must outlive the service. logDir
// may hold an error, which costs State its last run and nothing else.
ScheduleService::ScheduleService(const config::Store& config, const RulesService& rules,
                                 const rules::Registry& registry, Result<std::string> logDir, ScheduleOps ops)
    : config_(config), rules_(rules), registry_(registry), logDir_(std::move(logDir)), ops_(std::move(ops)) {}

// Goes by the registry's rules for this system, whether or not they are offered now, so callers
// test for "offered" separately.
std::set<std::string> PermanentRules(const rules::Registry& registry) {
  std::set<std::string> out;
  for (const auto& f : registry.RulesForOS(platform::OSKey()))
    for (const auto& r : f.Rules)
      if (r.Permanent) out.insert(r.ID);
  return out;
}

namespace {

// An age filter of 0 days filters nothing.
bool hasAgeFilter(const config::UserConfig& cfg, const std::string& id) {
  // A rule without an entry and one with 0 days both count as unfiltered.
  const auto it = cfg.MinAgeDays.find(id);
  return it != cfg.MinAgeDays.end() && it->second > 0;
}

}  // namespace

// Works from the categories offered now and keeps their order. The last test drops an id that more
// than one category lists.
std::vector<std::string> ScheduleService::DefaultRules(const config::UserConfig& cfg) const {
  const auto permanent = PermanentRules(registry_);
  std::vector<std::string> out;
  for (const auto& c : rules_.GetCategories())
    for (const auto& r : c.Rules)
      if (r.Risk == "safe" && !permanent.contains(r.ID) &&
          std::find(cfg.DisabledRules.begin(), cfg.DisabledRules.end(), r.ID) == cfg.DisabledRules.end() &&
          std::find(out.begin(), out.end(), r.ID) == out.end())
        out.push_back(r.ID);
  return out;
}

// Without a schedule, or with an empty rule list, the default set is returned and skipped stays
// untouched. Otherwise the list's order is kept: for rules a, b, a with b switched off, the result
// is a alone and skipped gains "b: disabled in the settings".
std::vector<std::string> ScheduleService::RulesToClean(const config::UserConfig& cfg,
                                                       std::vector<std::string>* skipped) const {
  if (!cfg.Schedule || cfg.Schedule->Rules.empty()) return DefaultRules(cfg);
  const auto offered = rules_.RuleCategories();
  const auto permanent = PermanentRules(registry_);
  std::vector<std::string> out;
  for (const auto& id : cfg.Schedule->Rules) {
    // The first reason that fits wins, so a rule both switched off and not offered is reported as
    // not offered.
    std::string why;
    if (!offered.contains(id))
      why = "not offered on this system now";
    else if (std::find(cfg.DisabledRules.begin(), cfg.DisabledRules.end(), id) != cfg.DisabledRules.end())
      why = "disabled in the settings";
    else if (permanent.contains(id) && !hasAgeFilter(cfg, id))
      why = "deletes for good and has no age filter (set min_age_days " + id + "=DAYS)";
    if (!why.empty()) {
      // skipped is null for callers that don't want the reasons. Repeats are dropped from the
      // result but not here: an unusable id listed twice is reported twice.
      if (skipped) skipped->push_back(id + ": " + why);
      continue;
    }
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

// The folders come in registry order, not in the order of ids. An id the registry lacks, a rule
// without targets for this system and a path that cannot be expanded add nothing, and a folder
// shared by two rules appears twice.
std::vector<std::string> ScheduleService::RuleFolders(const std::vector<std::string>& ids) const {
  std::vector<std::string> out;
  const std::string os = platform::OSKey();
  for (const auto& f : registry_.RulesForOS(os))
    for (const auto& r : f.Rules) {
      if (std::find(ids.begin(), ids.end(), r.ID) == ids.end()) continue;
      auto it = r.Targets.find(os);
      if (it == r.Targets.end()) continue;
      for (const auto& t : it->second)
        if (auto p = platform::ExpandPath(t.Path)) out.push_back(*p);
    }
  return out;
}

Error ScheduleRequestError::AsError() const {
  const char* field = Field == ScheduleField::kWhen               ? "every or freeBelowPercent"
                      : Field == ScheduleField::kEvery            ? "every"
                      : Field == ScheduleField::kFreeBelowPercent ? "freeBelowPercent"
                      : Field == ScheduleField::kRules            ? "rules"
                                                                  : "";
  // kRequest has an empty field name, so its reason stands alone. The others get a prefix, as in
  // "rules: unknown rule id: x".
  return Error(*field ? std::string(field) + ": " + Reason : Reason, ErrorKind::kInvalid);
}

namespace {

// std::unexpected converts to an expected of a different value type, so this one helper serves
// checkWhen, ParseRequest and Check alike.
std::unexpected<ScheduleRequestError> refuse(ScheduleField field, std::string reason) {
  return std::unexpected(ScheduleRequestError{field, std::move(reason)});
}

// Every and freeBelowPercent, then that one of them is given.
std::expected<void, ScheduleRequestError> checkWhen(const ScheduleRequest& r) {
  if (r.Every && *r.Every != "day" && *r.Every != "week" && *r.Every != "month")
    return refuse(ScheduleField::kEvery, "must be \"day\", \"week\", \"month\" or none");
  // Both bounds are themselves allowed.
  if (r.FreeBelowPercent &&
      (*r.FreeBelowPercent < config::kMinFreeBelowPercent || *r.FreeBelowPercent > config::kMaxFreeBelowPercent))
    return refuse(ScheduleField::kFreeBelowPercent, fmt::format("must be a whole percent from {} to {}, or none",
                                                                config::kMinFreeBelowPercent,
                                                                config::kMaxFreeBelowPercent));
  if (!r.Every && !r.FreeBelowPercent)
    return refuse(ScheduleField::kWhen, "choose how often, a low-space threshold or both");
  return {};
}

}  // namespace

// Checks the shape of the JSON and the timing. A missing key and a null one mean the same, and
// keys it doesn't know are ignored. Whether the rule ids exist is left to Check.
std::expected<ScheduleRequest, ScheduleRequestError> ScheduleService::ParseRequest(const Json& request) {
  if (!request.is_object())
    return refuse(ScheduleField::kRequest, "the schedule must be an object with every, freeBelowPercent and rules");
  ScheduleRequest r;
  if (auto it = request.find("every"); it != request.end() && !it->is_null()) {
    if (!it->is_string()) return refuse(ScheduleField::kEvery, "must be \"day\", \"week\", \"month\" or none");
    r.Every = it->get<std::string>();
  }
  if (auto it = request.find("freeBelowPercent"); it != request.end() && !it->is_null()) {
    // A number written with a fraction, such as 10.0, is held as floating point and refused here.
    // The range is tested afterwards in checkWhen.
    if (!it->is_number_integer())
      return refuse(ScheduleField::kFreeBelowPercent,
                    fmt::format("must be a whole percent from {} to {}, or none", config::kMinFreeBelowPercent,
                                config::kMaxFreeBelowPercent));
    r.FreeBelowPercent = it->get<int64_t>();
  }
  // The fields in the order they are checked: how often and when before the rules.
  if (auto st = checkWhen(r); !st) return std::unexpected(st.error());
  if (auto it = request.find("rules"); it != request.end() && !it->is_null()) {
    if (!it->is_array()) return refuse(ScheduleField::kRules, "must be a list of rule ids");
    for (const auto& id : *it) {
      if (!id.is_string()) return refuse(ScheduleField::kRules, "unknown rule id: " + id.dump());
      r.Rules.push_back(id.get<std::string>());
    }
  }
  return r;
}

// Tests the timing again because a typed request gets here without passing ParseRequest. An empty
// rule list is accepted and stored empty, so the default set is worked out when a clean runs and
// not frozen now.
std::expected<config::ScheduleSettings, ScheduleRequestError> ScheduleService::Check(
    const ScheduleRequest& request) const {
  if (auto st = checkWhen(request); !st) return std::unexpected(st.error());
  config::ScheduleSettings s;
  s.Every = request.Every;
  s.FreeBelowPercent = request.FreeBelowPercent;
  if (!request.Rules.empty()) {
    std::set<std::string> known;
    for (const auto& r : rules_.CatalogueRules()) known.insert(r.ID);
    const auto permanent = PermanentRules(registry_);
    // The age filters come from the user's own settings. An error in Load is not reported here;
    // enable loads the settings again and refuses if they cannot be read.
    const auto cfg = config_.Load().Config;
    for (const auto& id : request.Rules) {
      if (!known.contains(id)) return refuse(ScheduleField::kRules, "unknown rule id: " + id);
      // The same condition under which RulesToClean skips a rule, so the user hears of it now and
      // not through a clean that leaves the rule out.
      if (permanent.contains(id) && !hasAgeFilter(cfg, id))
        return refuse(ScheduleField::kRules,
                      id + " deletes for good; give it an age filter first (min_age_days " + id + "=DAYS)");
      // Repeated ids are stored once, at their first place.
      if (std::find(s.Rules.begin(), s.Rules.end(), id) == s.Rules.end()) s.Rules.push_back(id);
    }
  }
  return s;
}

Result<config::ScheduleSettings> ScheduleService::Check(const Json& request) const {
  auto parsed = ParseRequest(request);
  if (!parsed) return Fail(parsed.error().AsError());
  auto s = Check(*parsed);
  if (!s) return Fail(s.error().AsError());
  return std::move(*s);
}

// The JSON library finds this function by argument type, which is what lets Enable, Disable and
// Status turn a state into Json. Unset values are written as null, so the page finds every key
// present.
void to_json(Json& j, const ScheduleState& s) {
  j = Json::object();
  j["enabled"] = s.Enabled;
  j["every"] = s.Every ? Json(*s.Every) : Json(nullptr);
  j["freeBelowPercent"] = s.FreeBelowPercent ? Json(*s.FreeBelowPercent) : Json(nullptr);
  j["rules"] = s.Rules;
  j["defaultRules"] = s.DefaultRules;
  j["entries"] = s.Entries;
  j["active"] = s.Active ? Json(*s.Active) : Json(nullptr);
  j["lockedBy"] = s.LockedBy.empty() ? Json(nullptr) : Json(s.LockedBy);
  j["lastRun"] = nullptr;
  if (s.LastRun) {
    const ScheduledRun& r = *s.LastRun;
    j["lastRun"] = Json{{"sessionId", r.SessionID}, {"startedAt", r.StartedAt}, {"files", r.Files},
                        {"bytes", r.Bytes},         {"errors", r.Errors},       {"cancelled", r.Cancelled}};
  }
  j["nextRun"] = s.NextRun ? Json(*s.NextRun) : Json(nullptr);
  j["nextCheck"] = s.NextCheck ? Json(*s.NextCheck) : Json(nullptr);
}

// Must not lock mu_: enable and DisableSchedule call it with the mutex held, and a std::mutex
// cannot be locked twice by one thread.
ScheduleState ScheduleService::State() const {
  const auto loaded = config_.LoadEffective();
  const auto& cfg = loaded.Config;
  const schedule::Installed in = ops_.Inspect ? ops_.Inspect() : schedule::Installed{};
  ScheduleState s;
  // Both halves are needed: a saved schedule whose entries are gone shows as not enabled, though
  // its timing and rules are still filled in below.
  s.Enabled = cfg.Schedule.has_value() && !in.Entries.empty();
  if (cfg.Schedule) {
    s.Every = cfg.Schedule->Every;
    s.FreeBelowPercent = cfg.Schedule->FreeBelowPercent;
    s.Rules = cfg.Schedule->Rules;
  }
  s.LockedBy = loaded.Rules->SourceOf("schedule");
  s.DefaultRules = DefaultRules(cfg);
  s.Entries = in.Entries;
  s.Active = in.Active;
  if (s.Enabled) {
    const std::time_t now = now_();
    if (s.Every) s.NextRun = cleaner::FormatLocalTimestamp(schedule::NextStart(*s.Every, now));
    // The low-space check runs by the hour, whatever period the clean itself has.
    if (s.FreeBelowPercent) s.NextCheck = cleaner::FormatLocalTimestamp(schedule::NextStart("hour", now));
  }
  if (logDir_) {
    if (auto last = schedule::LastScheduledRun(cleaner::Logger(*logDir_)))
      s.LastRun = ScheduledRun{last->SessionID, last->StartedAt, last->Files,
                               last->Bytes,     last->Errors,    last->Cancelled};
  }
  return s;
}

// This and the typed overload each take the lock and then share the private enable. Neither may
// call the other, as that would lock mu_ twice.
Result<Json> ScheduleService::Enable(const Json& request) {
  std::lock_guard lock(mu_);
  auto s = Check(request);
  if (!s) return Fail(s.error());
  auto state = enable(*s);
  if (!state) return Fail(state.error());
  return Json(*state);
}

Result<ScheduleState> ScheduleService::Enable(const ScheduleRequest& request) {
  std::lock_guard lock(mu_);
  auto s = Check(request);
  if (!s) return Fail(s.error().AsError());
  return enable(*s);
}

// Expects mu_ held and settings already checked. Everything that can be refused without side
// effects comes first: reading the settings, the ops, the program's path and the policy. Then the
// entries change, and the settings are saved last.
Result<ScheduleState> ScheduleService::enable(const config::ScheduleSettings& settings) {
  const config::ScheduleSettings* s = &settings;
  auto loaded = config_.Load();
  if (loaded.Err) return FailWrap("the settings cannot be read, so nothing was scheduled", *loaded.Err);
  if (!ops_.Enable || !ops_.Program) return Fail("no scheduler on this system");
  auto program = ops_.Program();
  if (!program) return FailWrap("cannot find tidyhawk-cli", program.error());
  // The entries follow the schedule in force: the asked one inside the policy.
  auto policy = config_.LoadPolicy();
  if (!policy) return Fail(policy.error());
  config::UserConfig asked;
  // The policy is laid over a configuration that holds nothing but the asked schedule, which gives
  // the timing the entries must follow.
  asked.Schedule = *s;
  const config::ScheduleSettings inForce = *config::ApplyPolicy(asked, *policy).Schedule;
  if (auto st = ops_.Enable({inForce.Every, inForce.FreeBelowPercent, *program}); !st) return Fail(st.error());
  const auto previous = loaded.Config.Schedule;
  config::UserConfig next = loaded.Config;
  // Saves what the user asked for, not the schedule in force. LoadEffective applies the policy at
  // each read, so its values don't become the user's own. The rest of the settings is carried over
  // in the copy.
  next.Schedule = *s;
  if (auto st = config_.Save(next); !st) {
    // The entries follow the settings: back to what they said.
    if (previous)
      (void)ops_.Enable({previous->Every, previous->FreeBelowPercent, *program});
    else if (ops_.Disable)
      (void)ops_.Disable();
    // The save's error is the one returned; the outcome of putting the entries back is dropped.
    return Fail(st.error());
  }
  return State();
}

Result<Json> ScheduleService::Disable() {
  auto state = DisableSchedule();
  if (!state) return Fail(state.error());
  return Json(*state);
}

Result<ScheduleState> ScheduleService::DisableSchedule() {
  std::lock_guard lock(mu_);
  if (auto policy = config_.LoadPolicy(); policy && policy->Sets("schedule"))
    return Fail(fmt::format("the schedule is set by your administrator ({}); it cannot be turned off",
                            policy->SourceOf("schedule")),
                ErrorKind::kPermission);
  // The entries go before the setting. If the scheduler refuses, the settings still hold the
  // schedule and match the entries.
  if (ops_.Disable)
    if (auto st = ops_.Disable(); !st) return Fail(st.error());
  auto loaded = config_.Load();
  if (loaded.Err) return FailWrap("the entries were removed, but the settings cannot be read", *loaded.Err);
  // With no schedule stored there is nothing to write, so switching off twice leaves the settings
  // file alone.
  if (loaded.Config.Schedule) {
    config::UserConfig next = loaded.Config;
    next.Schedule.reset();
    if (auto st = config_.Save(next); !st) return Fail(st.error());
  }
  return State();
}

// Saves nothing: the schedule in force is worked out from the policy at each load, so the entries
// are all that can be lacking.
tidyhawk::Status ScheduleService::ApplyPolicySchedule() {
  std::lock_guard lock(mu_);
  const auto loaded = config_.LoadEffective();
  if (loaded.Err || loaded.PolicyErr || !loaded.Rules->Schedule || !loaded.Config.Schedule) return Ok();
  if (!ops_.Enable || !ops_.Program || !ops_.Inspect) return Ok();
  // One entry of whatever kind is enough to leave things as they are; its timing is not compared
  // with the schedule.
  if (!ops_.Inspect().Entries.empty()) return Ok();
  auto program = ops_.Program();
  if (!program) return FailWrap("cannot find tidyhawk-cli", program.error());
  const config::ScheduleSettings& s = *loaded.Config.Schedule;
  return ops_.Enable({s.Every, s.FreeBelowPercent, *program});
}

}  // namespace tidyhawk::services
