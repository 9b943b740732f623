#include "services/schedule_service.h"

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "cleaner/logger.h"
#include "platform/paths.h"

namespace tidyhawk::services {

ScheduleOps SystemScheduleOps() {
  ScheduleOps ops;
  ops.Enable = [](const schedule::Plan& p) { return schedule::Enable(p); };
  ops.Disable = [] { return schedule::Disable(); };
  ops.Inspect = [] { return schedule::Inspect(); };
  ops.Program = [] { return schedule::CliProgram(); };
  return ops;
}

ScheduleService::ScheduleService(const config::Store& config, const RulesService& rules,
                                 const rules::Registry& registry, Result<std::string> logDir, ScheduleOps ops)
    : config_(config), rules_(rules), registry_(registry), logDir_(std::move(logDir)), ops_(std::move(ops)) {}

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
  const auto it = cfg.MinAgeDays.find(id);
  return it != cfg.MinAgeDays.end() && it->second > 0;
}

}  // namespace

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

std::vector<std::string> ScheduleService::RulesToClean(const config::UserConfig& cfg,
                                                       std::vector<std::string>* skipped) const {
  if (!cfg.Schedule || cfg.Schedule->Rules.empty()) return DefaultRules(cfg);
  const auto offered = rules_.RuleCategories();
  const auto permanent = PermanentRules(registry_);
  std::vector<std::string> out;
  for (const auto& id : cfg.Schedule->Rules) {
    std::string why;
    if (!offered.contains(id))
      why = "not offered on this system now";
    else if (std::find(cfg.DisabledRules.begin(), cfg.DisabledRules.end(), id) != cfg.DisabledRules.end())
      why = "disabled in the settings";
    else if (permanent.contains(id) && !hasAgeFilter(cfg, id))
      why = "deletes for good and has no age filter (set min_age_days " + id + "=DAYS)";
    if (!why.empty()) {
      if (skipped) skipped->push_back(id + ": " + why);
      continue;
    }
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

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

Result<config::ScheduleSettings> ScheduleService::Check(const Json& request) const {
  if (!request.is_object()) return Fail("the schedule must be an object with every, freeBelowPercent and rules");
  config::ScheduleSettings s;
  if (auto it = request.find("every"); it != request.end() && !it->is_null()) {
    if (!it->is_string() || (*it != "day" && *it != "week" && *it != "month"))
      return Fail("every: must be \"day\", \"week\", \"month\" or none");
    s.Every = it->get<std::string>();
  }
  if (auto it = request.find("freeBelowPercent"); it != request.end() && !it->is_null()) {
    if (!it->is_number_integer() || it->get<int64_t>() < config::kMinFreeBelowPercent ||
        it->get<int64_t>() > config::kMaxFreeBelowPercent)
      return Fail(fmt::format("freeBelowPercent: must be a whole percent from {} to {}, or none",
                              config::kMinFreeBelowPercent, config::kMaxFreeBelowPercent));
    s.FreeBelowPercent = it->get<int64_t>();
  }
  if (!s.Every && !s.FreeBelowPercent) return Fail("every or freeBelowPercent: choose how often, a low-space threshold or both");
  if (auto it = request.find("rules"); it != request.end() && !it->is_null()) {
    if (!it->is_array()) return Fail("rules: must be a list of rule ids");
    std::set<std::string> known;
    for (const auto& r : rules_.CatalogueRules()) known.insert(r.ID);
    const auto permanent = PermanentRules(registry_);
    const auto cfg = config_.Load().Config;
    for (const auto& id : *it) {
      if (!id.is_string() || !known.contains(id.get<std::string>()))
        return Fail("rules: unknown rule id: " + (id.is_string() ? id.get<std::string>() : id.dump()));
      const std::string rid = id.get<std::string>();
      if (permanent.contains(rid) && !hasAgeFilter(cfg, rid))
        return Fail("rules: " + rid + " deletes for good; give it an age filter first (min_age_days " + rid + "=DAYS)");
      if (std::find(s.Rules.begin(), s.Rules.end(), rid) == s.Rules.end()) s.Rules.push_back(rid);
    }
  }
  return s;
}

Json ScheduleService::Status() const {
  const auto loaded = config_.Load();
  const auto& cfg = loaded.Config;
  const schedule::Installed in = ops_.Inspect ? ops_.Inspect() : schedule::Installed{};
  Json j = Json::object();
  j["enabled"] = cfg.Schedule.has_value() && !in.Entries.empty();
  j["every"] = cfg.Schedule && cfg.Schedule->Every ? Json(*cfg.Schedule->Every) : Json(nullptr);
  j["freeBelowPercent"] =
      cfg.Schedule && cfg.Schedule->FreeBelowPercent ? Json(*cfg.Schedule->FreeBelowPercent) : Json(nullptr);
  j["rules"] = cfg.Schedule ? cfg.Schedule->Rules : std::vector<std::string>{};
  j["defaultRules"] = DefaultRules(cfg);
  j["entries"] = in.Entries;
  j["active"] = in.Active ? Json(*in.Active) : Json(nullptr);
  j["lastRun"] = nullptr;
  if (logDir_) {
    if (auto last = schedule::LastScheduledRun(cleaner::Logger(*logDir_))) {
      j["lastRun"] = Json{{"sessionId", last->SessionID}, {"startedAt", last->StartedAt}, {"files", last->Files},
                          {"bytes", last->Bytes},         {"errors", last->Errors},       {"cancelled", last->Cancelled}};
    }
  }
  return j;
}

Result<Json> ScheduleService::Enable(const Json& request) {
  std::lock_guard lock(mu_);
  auto s = Check(request);
  if (!s) return Fail(s.error());
  auto loaded = config_.Load();
  if (loaded.Err) return FailWrap("the settings cannot be read, so nothing was scheduled", *loaded.Err);
  if (!ops_.Enable || !ops_.Program) return Fail("no scheduler on this system");
  auto program = ops_.Program();
  if (!program) return FailWrap("cannot find tidyhawk-cli", program.error());
  if (auto st = ops_.Enable({s->Every, s->FreeBelowPercent, *program}); !st) return Fail(st.error());
  const auto previous = loaded.Config.Schedule;
  config::UserConfig next = loaded.Config;
  next.Schedule = *s;
  if (auto st = config_.Save(next); !st) {
    // The entries follow the settings: back to what they said.
    if (previous)
      (void)ops_.Enable({previous->Every, previous->FreeBelowPercent, *program});
    else if (ops_.Disable)
      (void)ops_.Disable();
    return Fail(st.error());
  }
  return Status();
}

Result<Json> ScheduleService::Disable() {
  std::lock_guard lock(mu_);
  if (ops_.Disable)
    if (auto st = ops_.Disable(); !st) return Fail(st.error());
  auto loaded = config_.Load();
  if (loaded.Err) return FailWrap("the entries were removed, but the settings cannot be read", *loaded.Err);
  if (loaded.Config.Schedule) {
    config::UserConfig next = loaded.Config;
    next.Schedule.reset();
    if (auto st = config_.Save(next); !st) return Fail(st.error());
  }
  return Status();
}

}  // namespace tidyhawk::services
