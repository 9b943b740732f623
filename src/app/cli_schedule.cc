// tidyhawk-cli schedule enable|disable|status: the schedule service from a
// terminal.
#include <cstdio>

#include <fmt/format.h>

#include "app/cli_commands.h"
#include "app/cli_terminal.h"
#include "app/format.h"
#include "platform/pathlex.h"
#include "services/config_service.h"

namespace tidyhawk::app::cli {

namespace {

void printStatus(const Json& s, bool json) {
  if (json) {
    std::printf("%s\n", DumpJson(s, 2).c_str());
    return;
  }
  if (!s["enabled"].get<bool>()) {
    std::printf("Nothing is scheduled.\n");
  } else {
    std::string when;
    if (!s["every"].is_null()) when = "every " + s["every"].get<std::string>();
    if (!s["freeBelowPercent"].is_null())
      when += fmt::format("{}when a drive has less than {}% free (checked hourly)", when.empty() ? "" : ", and ",
                          s["freeBelowPercent"].get<int64_t>());
    std::printf("Scheduled: %s\n", when.c_str());
    std::string rules;
    const Json& list = s["rules"].empty() ? s["defaultRules"] : s["rules"];
    for (const auto& r : list) rules += (rules.empty() ? "" : ", ") + r.get<std::string>();
    std::printf("Rules: %s%s\n", TerminalSafe(rules.empty() ? "(none offered now)" : rules).c_str(),
                s["rules"].empty() ? " (the default set: the safe rules)" : "");
  }
  for (const auto& e : s["entries"]) std::printf("  %s\n", TerminalSafe(e.get<std::string>()).c_str());
  std::printf("Timers active: %s\n", s["active"].is_null() ? "cannot tell (no service manager runs)"
                                     : s["active"].get<bool>() ? "yes"
                                                               : "no");
  const Json& last = s["lastRun"];
  if (last.is_null()) {
    std::printf("Last scheduled run: none\n");
  } else {
    std::printf("Last scheduled run: %s (%s): %s files, %s, %s errors%s\n",
                TerminalSafe(last["sessionId"].get<std::string>()).c_str(),
                TerminalSafe(last["startedAt"].get<std::string>()).c_str(),
                GroupDigits(last["files"].get<int64_t>()).c_str(), FormatBytes(last["bytes"].get<int64_t>()).c_str(),
                GroupDigits(last["errors"].get<int64_t>()).c_str(), last["cancelled"].get<bool>() ? ", cancelled" : "");
  }
}

}  // namespace

int ScheduleEnable(App& app, const std::optional<std::string>& every, const std::optional<int64_t>& freeBelow,
                   const std::string& rules, bool json) {
  services::ScheduleRequest req;
  req.Every = every;
  req.FreeBelowPercent = freeBelow;
  for (auto& id : services::SplitPatterns(rules))
    if (!id.empty()) req.Rules.push_back(id);
  (void)app.registry.Load();
  if (auto ok = app.scheduleService.Check(req); !ok) {
    // The fields as the options are spelled here.
    using services::ScheduleField;
    const auto& e = ok.error();
    switch (e.Field) {
      case ScheduleField::kWhen: PrintError("give --every, --when-free-below or both"); break;
      case ScheduleField::kEvery: PrintError("--every must be day, week or month"); break;
      case ScheduleField::kFreeBelowPercent: PrintError("--when-free-below must be a whole percent from 1 to 99"); break;
      case ScheduleField::kRules: PrintError("--rules: " + e.Reason + " (see tidyhawk-cli rules)"); break;
      case ScheduleField::kRequest: PrintError(e.Reason); break;
    }
    return kExitUsage;
  }
  auto s = app.scheduleService.Enable(req);
  if (!s) {
    PrintError("could not schedule the clean: " + s.error().message());
    return kExitRefused;
  }
  printStatus(*s, json);
  return kExitOk;
}

int ScheduleDisable(App& app, bool json) {
  (void)app.registry.Load();
  auto s = app.scheduleService.Disable();
  if (!s) {
    PrintError("could not remove the schedule: " + s.error().message());
    return kExitRefused;
  }
  printStatus(*s, json);
  return kExitOk;
}

int ScheduleStatus(App& app, bool json) {
  (void)app.registry.Load();
  if (!LoadConfigOrSay(app.configStore)) return kExitRefused;
  printStatus(app.scheduleService.Status(), json);
  return kExitOk;
}

}  // namespace tidyhawk::app::cli
