// The parts of the scheduler entries that need no system call: the Task
// Scheduler's XML and the task steps over swappable operations, and the
// last scheduled run from the session logs.
#include <algorithm>

#include <fmt/format.h>

#include "base/utf8.h"
#include "schedule/schedule.h"
#include "platform/relaunch.h"

namespace tidyhawk::schedule {

namespace {

// Turns a schedule plan into up to two Task Scheduler tasks, a periodic clean and an hourly
// low-space check, and reports on them later. Enabling, disabling and inspecting go through one
// fixed list of task names and reach the system only through the operations the caller passes in.
// A marker text written into each task's description is what later tells our tasks from others of
// the same name. The remaining functions pick the drives short of space, work out the next start
// time and find the last scheduled clean in the session logs.
std::string xmlText(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The first character of value no scheduler entry carries, or one of
// refused: its offset and its name for a message.
std::optional<std::pair<size_t, std::string>> firstUncarried(std::string_view value, std::string_view refused) {
  size_t i = 0;
  while (i < value.size()) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    char32_t cp = 0;
    // Zero means the bytes at i do not decode. Returning here also keeps the loop moving, since i
    // advances by len.
    const size_t len = DecodeUtf8(value, i, cp);
    if (len == 0) return std::pair{i, std::string("bytes that are not UTF-8")};
    if (c == '\n') return std::pair{i, std::string("a newline")};
    if (c == '\t') return std::pair{i, std::string("a tab")};
    if (c == '\r') return std::pair{i, std::string("a carriage return")};
    // Control characters below 0x20 are refused for every entry, but DEL (0x7f) only when the
    // caller lists it in refused.
    if (c < 0x20 || (c == 0x7f && refused.find('\x7f') != std::string_view::npos))
      return std::pair{i, fmt::format("the control character U+{:04X}", c)};
    // Noncharacters are U+FDD0 to U+FDEF and the last two code points of each plane. The mask
    // drops the plane and the lowest bit: 0x1FFFF & 0xFFFE is 0xFFFE, so U+1FFFF is caught just as
    // U+FFFF is.
    if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE)
      return std::pair{i, fmt::format("the noncharacter U+{:04X}", static_cast<uint32_t>(cp))};
    // Only ASCII is looked up in refused, because c is just the lead byte of a longer character.
    if (c < 0x80 && refused.find(static_cast<char>(c)) != std::string_view::npos) {
      switch (c) {
        case '"': return std::pair{i, std::string("a double quote (\")")};
        case '\'': return std::pair{i, std::string("an apostrophe (')")};
        case '\\': return std::pair{i, std::string("a backslash (\\)")};
        default: return std::pair{i, fmt::format("the character {}", static_cast<char>(c))};
      }
    }
    i += len;
  }
  return std::nullopt;
}

// One task as it should be after EnableTasks: registered when wanted, otherwise removed.
struct Task {
  const char* name;
  bool wanted;
  std::string every;
  std::vector<std::string> args;
};

// Both tasks are returned even without a plan, so disabling and inspecting see the same names as
// enabling. The low-space task runs hourly whatever period the plan gives the clean; an unwanted
// task's empty period is never used.
std::vector<Task> tasksFor(const Plan* plan) {
  Task clean{kCleanTask, false, "", {"clean", "--scheduled"}};
  Task low{kLowSpaceTask, false, "hour", {"clean", "--scheduled", "--if-low-space"}};
  if (plan) {
    clean.wanted = plan->Every.has_value();
    clean.every = plan->Every.value_or("");
    low.wanted = plan->FreeBelowPercent.has_value();
  }
  return {clean, low};
}

// TaskXml writes the marker through xmlText, while this searches for it as it stands. The marker
// must therefore hold none of the five characters that xmlText escapes.
bool ours(const std::string& xml) { return xml.find(kMarker) != std::string::npos; }

}  // namespace

Status ProgramCarried(std::string_view program, std::string_view separators, std::string_view refused,
                      std::string_view entry) {
  const auto bad = firstUncarried(program, refused);
  if (!bad) return Ok();
  const size_t slash = program.find_last_of(separators);
  // Anything after the last separator belongs to the file name, as does a path with no separator.
  // With a tab at offset 4 and the last backslash at 6, the message blames the folder.
  const bool inName = slash == std::string_view::npos || bad->first > slash;
  return Fail(fmt::format("the program {} holds {}, which {} cannot carry: {}", inName ? "name" : "folder",
                          bad->second, entry, program));
}

Result<std::string> TaskXml(const std::string& every, const std::string& program,
                            const std::vector<std::string>& args) {
  constexpr std::string_view kTask = "a Task Scheduler task";
  if (auto st = ProgramCarried(program, "\\/", "", kTask); !st) return Fail(st.error());
  // The Task Scheduler expands %NAME% in the command and its arguments and
  // has no escape: a path with two % could name a variable, now or later.
  if (std::count(program.begin(), program.end(), '%') >= 2)
    return Fail("the program path holds two percent signs (%), which the Task Scheduler reads as an environment "
                "variable: " + program);
  const std::string line = platform::WindowsCommandLine(args);
  // The check runs on the joined line because percent signs from two separate arguments would pair
  // up there. When only the percent count trips, bad is empty and the message names the signs
  // instead.
  if (auto bad = firstUncarried(line, ""); bad || std::count(line.begin(), line.end(), '%') >= 2)
    return Fail(fmt::format("the arguments hold {}, which {} cannot carry: {}",
                            bad ? bad->second : std::string("two percent signs (%)"), kTask, line));
  // A start in the past: the first run comes at the next noon after now
  // (or at once when a run was missed, StartWhenAvailable).
  constexpr const char* kStart = "2025-01-01T12:00:00";
  std::string trigger;
  if (every == "hour") {
    // A repetition without a duration goes on indefinitely, so this single start is enough for
    // every later hour.
    trigger = fmt::format(
        "    <TimeTrigger>\n"
        "      <StartBoundary>{}</StartBoundary>\n"
        "      <Repetition>\n"
        "        <Interval>PT1H</Interval>\n"
        "        <StopAtDurationEnd>false</StopAtDurationEnd>\n"
        "      </Repetition>\n"
        "      <RandomDelay>PT5M</RandomDelay>\n"
        "    </TimeTrigger>\n",
        kStart);
  } else {
    // Any period other than hour, week or month, even an empty one, ends in the last branch and
    // gives a daily task.
    std::string by;
    if (every == "week") {
      by = "      <ScheduleByWeek>\n        <WeeksInterval>1</WeeksInterval>\n"
           "        <DaysOfWeek>\n          <Sunday />\n        </DaysOfWeek>\n      </ScheduleByWeek>\n";
    } else if (every == "month") {
      by = "      <ScheduleByMonth>\n        <DaysOfMonth>\n          <Day>1</Day>\n        </DaysOfMonth>\n"
           "        <Months>\n";
      for (const char* m : {"January", "February", "March", "April", "May", "June", "July", "August", "September",
                            "October", "November", "December"})
        by += fmt::format("          <{} />\n", m);
      by += "        </Months>\n      </ScheduleByMonth>\n";
    } else {
      by = "      <ScheduleByDay>\n        <DaysInterval>1</DaysInterval>\n      </ScheduleByDay>\n";
    }
    trigger = fmt::format(
        "    <CalendarTrigger>\n"
        "      <StartBoundary>{}</StartBoundary>\n"
        "      <RandomDelay>PT10M</RandomDelay>\n"
        "{}"
        "    </CalendarTrigger>\n",
        kStart, by);
  }
  // Marker, program and arguments are escaped, but the trigger goes in as it is because it is
  // already markup. InteractiveToken with LeastPrivilege means the task runs only while the user
  // is logged on, and without elevation.
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
      "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
      "  <RegistrationInfo>\n"
      "    <Description>{} (removed again by tidyhawk-cli schedule disable)</Description>\n"
      "  </RegistrationInfo>\n"
      "  <Triggers>\n"
      "{}"
      "  </Triggers>\n"
      "  <Principals>\n"
      "    <Principal id=\"Author\">\n"
      "      <LogonType>InteractiveToken</LogonType>\n"
      "      <RunLevel>LeastPrivilege</RunLevel>\n"
      "    </Principal>\n"
      "  </Principals>\n"
      "  <Settings>\n"
      "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
      "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
      "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
      "    <StartWhenAvailable>true</StartWhenAvailable>\n"
      "    <ExecutionTimeLimit>PT2H</ExecutionTimeLimit>\n"
      "    <Priority>7</Priority>\n"
      "    <Enabled>true</Enabled>\n"
      "  </Settings>\n"
      "  <Actions Context=\"Author\">\n"
      "    <Exec>\n"
      "      <Command>{}</Command>\n"
      "      <Arguments>{}</Arguments>\n"
      "    </Exec>\n"
      "  </Actions>\n"
      "</Task>\n",
      xmlText(kMarker), trigger, xmlText(program), xmlText(line));
}

// Works in three passes: build the XML, check who owns the names, then change tasks. A failure in
// the first two leaves the system untouched; one in the third does not undo a task already
// handled.
Status EnableTasks(const Plan& plan, const TaskOps& ops) {
  if (!ops.Register || !ops.Remove || !ops.Query) return Fail("no way to reach the Task Scheduler");
  const auto tasks = tasksFor(&plan);
  // Every task's XML before anything is touched: a path the Task Scheduler
  // cannot carry changes nothing.
  std::vector<std::string> xml(tasks.size());
  for (size_t i = 0; i < tasks.size(); ++i) {
    if (!tasks[i].wanted) continue;
    auto x = TaskXml(tasks[i].every, plan.Program, tasks[i].args);
    if (!x) return Fail(x.error());
    xml[i] = std::move(*x);
  }
  // A task of one of our names that this program did not register stays.
  for (const auto& t : tasks) {
    auto have = ops.Query(t.name);
    if (!have) return FailWrap(fmt::format("look up the task \"{}\"", t.name), have.error());
    // Query has three answers: an error, no such task, or the task's XML. Only XML without our
    // marker blocks the name.
    if (*have && !ours(**have))
      return Fail(fmt::format("a task named \"{}\" exists and was not made by tidyhawk-cli: remove or rename it first",
                              t.name));
  }
  for (size_t i = 0; i < tasks.size(); ++i) {
    const auto& t = tasks[i];
    if (t.wanted) {
      // This also runs when our own task is already there, so enabling again relies on Register to
      // replace it.
      if (auto st = ops.Register(t.name, xml[i]); !st)
        return FailWrap(fmt::format("register the task \"{}\"", t.name), st.error());
    } else if (auto have = ops.Query(t.name); have && *have) {
      // No ownership check is needed here, as the pass above has already turned back on a foreign
      // task.
      if (auto st = ops.Remove(t.name); !st) return FailWrap(fmt::format("remove the task \"{}\"", t.name), st.error());
    }
  }
  return Ok();
}

// Unlike EnableTasks, a foreign task under one of our names is no error here; it is passed over.
// The first failure ends the loop, so a later task may still be installed.
Status DisableTasks(const TaskOps& ops) {
  if (!ops.Remove || !ops.Query) return Fail("no way to reach the Task Scheduler");
  for (const auto& t : tasksFor(nullptr)) {
    auto have = ops.Query(t.name);
    if (!have) return FailWrap(fmt::format("look up the task \"{}\"", t.name), have.error());
    if (!*have || !ours(**have)) continue;
    if (auto st = ops.Remove(t.name); !st) return FailWrap(fmt::format("remove the task \"{}\"", t.name), st.error());
  }
  return Ok();
}

Installed InspectTasks(const TaskOps& ops) {
  Installed out;
  if (!ops.Query) return out;
  bool any = false, allEnabled = true, known = true;
  for (const auto& t : tasksFor(nullptr)) {
    auto have = ops.Query(t.name);
    if (!have) {
      known = false;
      continue;
    }
    if (!*have || !ours(**have)) continue;
    out.Entries.push_back(t.name);
    any = true;
    // One switched-off task is enough to make the whole schedule inactive.
    allEnabled = allEnabled && (*have)->find("<Enabled>false</Enabled>") == std::string::npos;
  }
  // Testing any matters because allEnabled is still true when no task was found. After a failed
  // lookup Active keeps its default, since the answer would be a guess.
  if (known) out.Active = any && allEnabled;
  return out;
}

// Each volume is judged once, at the first path that lies on it; paths whose drive cannot be found
// are skipped.
std::vector<Drive> DrivesBelow(const std::vector<std::string>& paths, int64_t percent,
                               const std::function<Result<Drive>(const std::string&)>& driveOf) {
  std::vector<Drive> out;
  std::vector<std::string> seen;
  for (const auto& p : paths) {
    auto d = driveOf(p);
    if (!d || std::find(seen.begin(), seen.end(), d->Volume) != seen.end()) continue;
    seen.push_back(d->Volume);
    // Multiplying both sides avoids the rounding of a division. With a limit of 10 and 100 bytes
    // in total, 9 free gives 900 < 1000 and is listed, while 10 free gives 1000 and is not.
    if (d->TotalBytes > 0 && d->FreeBytes * 100 < percent * d->TotalBytes) out.push_back(std::move(*d));
  }
  return out;
}

// The result lies after now and leaves out the random delay that the Windows triggers add.
std::time_t NextStart(const std::string& every, std::time_t now) {
#ifdef _WIN32
  constexpr int kHour = 12, kWeekday = 0;  // the task's StartBoundary noon; Sundays
#else
  constexpr int kHour = 0, kWeekday = 1;   // systemd's daily, weekly (Mondays), monthly
#endif
  std::tm today{};
  localtime_r(&now, &today);
  // A day of this month (or months on) at hour, local time; mktime settles
  // days past the month's end and summer time.
  auto at = [&](int dayOfMonth, int monthsOn, int hour) {
    std::tm t{};
    t.tm_year = today.tm_year;
    // In December tm_mon becomes 12 for the next month, which mktime turns into January of the
    // next year.
    t.tm_mon = today.tm_mon + monthsOn;
    t.tm_mday = dayOfMonth;
    t.tm_hour = hour;
    // Lets mktime decide whether summer time holds on that date instead of carrying over today's
    // setting.
    t.tm_isdst = -1;
    return std::mktime(&t);
  };
  if (every == "hour") {
    std::tm t = today;
    t.tm_min = 0;
    t.tm_sec = 0;
    // After 23:00 this gives hour 24, which mktime moves to midnight of the next day.
    t.tm_hour += 1;
    t.tm_isdst = -1;
    return std::mktime(&t);
  }
  if (every == "month") {
    const std::time_t first = at(1, 0, kHour);
    return first > now ? first : at(1, 1, kHour);
  }
  int days = 0;
  // Days until the wanted weekday, 0 when it is today. On a Wednesday (3) with Sunday (0) wanted,
  // (0 - 3 + 7) % 7 = 4.
  if (every == "week") days = (kWeekday - today.tm_wday + 7) % 7;
  std::time_t next = at(today.tm_mday + days, 0, kHour);
  // A start at exactly now counts as past, so it moves on by a full period.
  if (next <= now) next = at(today.tm_mday + days + (every == "week" ? 7 : 1), 0, kHour);
  return next;
}

Result<std::string> CliProgram() { return platform::ProgramBeside("tidyhawk-cli"); }

// Returns the first match, so it is the latest run only as long as ReadHistory lists the newest
// session first. An unreadable history looks the same as no run.
std::optional<cleaner::SessionSummary> LastScheduledRun(const cleaner::Logger& logger) {
  auto history = cleaner::ReadHistory(logger);
  if (!history) return std::nullopt;
  for (auto& s : *history)
    if (s.Scheduled && s.Kind == cleaner::SessionKind::kClean) return std::move(s);
  return std::nullopt;
}

}  // namespace tidyhawk::schedule
