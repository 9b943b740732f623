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

// Shared by the three commands below, so enabling, disabling and asking end in the same picture.
// The JSON form dumps the whole state and returns early; the defaults and wording filled in
// further down belong to the text form alone.
void printStatus(const services::ScheduleState& s, bool json) {
  if (json) {
    std::printf("%s\n", DumpJson(Json(s), 2).c_str());
    return;
  }
  if (!s.Enabled) {
    std::printf("Nothing is scheduled.\n");
  } else {
    // Every and FreeBelowPercent are separate optional triggers and may both be set: "week" and 10
    // give "every week, and when a drive has less than 10% free (checked hourly)". With the second
    // alone, the empty test drops the joining ", and ".
    std::string when;
    if (s.Every) when = "every " + *s.Every;
    if (s.FreeBelowPercent)
      when += fmt::format("{}when a drive has less than {}% free (checked hourly)", when.empty() ? "" : ", and ",
                          *s.FreeBelowPercent);
    std::printf("Scheduled: %s\n", when.c_str());
    std::string rules;
    // An empty Rules list stands for the default set, so DefaultRules is joined in its place. If
    // that is empty too, the placeholder is printed instead of a blank.
    for (const auto& r : s.Rules.empty() ? s.DefaultRules : s.Rules) rules += (rules.empty() ? "" : ", ") + r;
    std::printf("Rules: %s%s\n", TerminalSafe(rules.empty() ? "(none offered now)" : rules).c_str(),
                s.Rules.empty() ? " (the default set: the safe rules)" : "");
  }
  for (const auto& e : s.Entries) std::printf("  %s\n", TerminalSafe(e).c_str());
  // Active has three states; the empty one must be ruled out before it is dereferenced.
  std::printf("Timers active: %s\n", !s.Active ? "cannot tell (no service manager runs)"
                                     : *s.Active ? "yes"
                                                 : "no");
  if (!s.LastRun) {
    std::printf("Last scheduled run: none\n");
  } else {
    const services::ScheduledRun& last = *s.LastRun;
    std::printf("Last scheduled run: %s (%s): %s, %s, %s%s\n", TerminalSafe(last.SessionID).c_str(),
                TerminalSafe(last.StartedAt).c_str(), Count(last.Files, "file", "files").c_str(),
                FormatBytes(last.Bytes).c_str(), Count(last.Errors, "error", "errors").c_str(),
                last.Cancelled ? ", cancelled" : "");
  }
}

}  // namespace

// Check runs before Enable so that a wrong option ends in kExitUsage with a message about that
// option, while a failure to set the schedule up ends in kExitRefused.
int ScheduleEnable(App& app, const std::optional<std::string>& every, const std::optional<int64_t>& freeBelow,
                   const std::string& rules, bool json) {
  services::ScheduleRequest req;
  req.Every = every;
  req.FreeBelowPercent = freeBelow;
  // Empty pieces are dropped, so a blank list leaves req.Rules empty instead of asking for a rule
  // with no name.
  for (auto& id : services::SplitPatterns(rules))
    if (!id.empty()) req.Rules.push_back(id);
  (void)app.registry.Load();
  if (auto ok = app.scheduleService.Check(req); !ok) {
    // The fields as the options are spelled here.
    using services::ScheduleField;
    const auto& e = ok.error();
    // There is no default case: a field added to ScheduleField needs its own message here, or the
    // command exits without one.
    switch (e.Field) {
      case ScheduleField::kWhen: PrintError("give --every, --when-free-below or both"); break;
      case ScheduleField::kEvery: PrintError("--every must be day, week or month"); break;
      case ScheduleField::kFreeBelowPercent: PrintError("--when-free-below must be a whole percent from 1 to 99"); break;
      case ScheduleField::kRules: PrintError("--rules: " + e.Reason + RuleSuggestions(app, req.Rules) + " (see " + g_program + " rules)"); break;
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
  auto s = app.scheduleService.DisableSchedule();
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
  printStatus(app.scheduleService.State(), json);
  return kExitOk;
}

}  // namespace tidyhawk::app::cli
