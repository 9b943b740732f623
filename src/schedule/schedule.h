// Unattended cleaning: the system scheduler's entries that run
// `tidyhawk-cli clean --scheduled` on a period and, for a low-space
// threshold, the hourly check `tidyhawk-cli clean --scheduled --if-low-space`.
// Linux: systemd user units in the user's systemd folder. Windows: Task
// Scheduler tasks of the current user. The OS side sits behind a struct of
// operations so tests can run it against fixtures or watch what would be
// registered.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cleaner/history.h"
#include "cleaner/logger.h"

namespace tidyhawk::schedule {

// What to put in place. Program is the absolute path of tidyhawk-cli.
struct Plan {
  std::optional<std::string> Every;         // "day", "week" or "month"; nullopt = no periodic clean
  std::optional<int64_t> FreeBelowPercent;  // set = the hourly low-space check
  std::string Program;
};

// What is in place now.
struct Installed {
  std::vector<std::string> Entries;  // unit files and links, or task names, this program wrote
  std::optional<bool> Active;        // the manager's word on the timers/tasks; nullopt = cannot tell
};

// The first line of every file this program writes; a file of one of its
// names without it is never overwritten nor removed.
inline constexpr const char* kMarker = "# Written by tidyhawk-cli schedule";

inline constexpr const char* kCleanUnit = "tidyhawk-clean";
inline constexpr const char* kLowSpaceUnit = "tidyhawk-low-space";

// --- Linux: systemd user units -------------------------------------------------------

struct SystemdOps {
  // The user's systemd folder ($XDG_CONFIG_HOME/systemd/user, default
  // ~/.config/systemd/user); empty when neither variable helps.
  std::string UnitDir;
  // Whether a user service manager runs for this session.
  std::function<bool()> ManagerRunning;
  // Runs `systemctl --user ARGS...`: its exit status, or why it could not run.
  std::function<Result<int>(const std::vector<std::string>& args)> Systemctl;
  // Checks the unit files `names` in unitDir as systemd would load them:
  // Ok, or its complaint. Unset: nothing is checked.
  std::function<Status(const std::string& unitDir, const std::vector<std::string>& names)> Verify;
};
// The running session's: the folder from the environment, the manager's
// private socket in $XDG_RUNTIME_DIR, systemctl found on PATH, and
// SystemdAnalyzeVerify.
SystemdOps SystemSystemdOps();

// `systemd-analyze verify` of the files `names` in unitDir: Ok when it
// exits with 0 or is not installed, else what it printed, on one line.
Status SystemdAnalyzeVerify(const std::string& unitDir, const std::vector<std::string>& names);

// The program word of an ExecStart= line: double-quoted with % doubled, so
// systemd takes it as it is (it expands no $ in the program word). Refused,
// naming the character, when the path holds what systemd never runs a
// program from: a control character, ", ' or \ (however escaped), bytes
// that are not UTF-8 or a Unicode noncharacter.
Result<std::string> QuoteExecWord(std::string_view program);
// The unit files' text; the service refused as QuoteExecWord refuses.
Result<std::string> ServiceUnit(const std::string& program, bool lowSpace);
std::string TimerUnit(const std::string& every);  // "day", "week", "month", or "hour" for the check

// Writes the units (a program path they cannot carry is refused before
// anything is touched), has ops.Verify check them, then enables them. Units
// refused are taken away again and the folder is left as it was.
Status EnableSystemd(const Plan& plan, const SystemdOps& ops);
Status DisableSystemd(const SystemdOps& ops);
Installed InspectSystemd(const SystemdOps& ops);

// --- Windows: Task Scheduler ---------------------------------------------------------

struct TaskOps {
  // Registers (or replaces) the current user's task `name` from its XML.
  std::function<Status(const std::string& name, const std::string& xml)> Register;
  // Removes the task; a missing task is no error.
  std::function<Status(const std::string& name)> Remove;
  // The task's XML as registered, nullopt when there is no such task.
  std::function<Result<std::optional<std::string>>(const std::string& name)> Query;
};
TaskOps SystemTaskOps();  // schtasks.exe (Windows only)

inline constexpr const char* kCleanTask = "Tidyhawk scheduled clean";
inline constexpr const char* kLowSpaceTask = "Tidyhawk low space check";

// The task's XML (Task Scheduler schema 1.2): a calendar trigger by day,
// week or month, or for the check an hourly repeating one; the action runs
// program with args. The description carries kMarker. Refused, naming the
// character, when program or args hold what the task cannot carry: a
// control character (XML 1.0 has none but tab, newline and carriage return,
// and no Windows path holds those), bytes that are not UTF-8, a Unicode
// noncharacter, or two % (the Task Scheduler expands %NAME% and has no
// escape for it).
Result<std::string> TaskXml(const std::string& every, const std::string& program,
                            const std::vector<std::string>& args);

Status EnableTasks(const Plan& plan, const TaskOps& ops);
Status DisableTasks(const TaskOps& ops);
Installed InspectTasks(const TaskOps& ops);

// Ok, or why program cannot go into entry (e.g. "a systemd unit"): its first
// control character, bytes that are not UTF-8, Unicode noncharacter (U+FDD0
// to U+FDEF, U+xFFFE, U+xFFFF) or character of refused, named, and whether
// it lies in the folder or the name (after the last of separators):
// "the program folder holds a newline, which a systemd unit cannot carry: PATH".
Status ProgramCarried(std::string_view program, std::string_view separators, std::string_view refused,
                      std::string_view entry);

// --- this system ---------------------------------------------------------------------

// The running system's entries, through its own operations.
Status Enable(const Plan& plan);
Status Disable();
Installed Inspect();

// --- free space ------------------------------------------------------------------------

struct Drive {
  std::string Volume;      // what tells drives apart (a device number, a volume name)
  std::string Path;        // the folder it was found through
  int64_t FreeBytes = 0;   // available to this user
  int64_t TotalBytes = 0;
  int64_t FreePercent() const { return TotalBytes > 0 ? FreeBytes * 100 / TotalBytes : 100; }
};
// The drive holding path, or the nearest existing folder above it (statvfs;
// GetDiskFreeSpaceExW on Windows).
Result<Drive> DriveOf(const std::string& path);
// The drives holding paths, each once, that have less than percent free;
// paths whose drive cannot be read are passed over.
std::vector<Drive> DrivesBelow(const std::vector<std::string>& paths, int64_t percent,
                               const std::function<Result<Drive>(const std::string&)>& driveOf = DriveOf);

// --- when ---------------------------------------------------------------------------

// When the scheduler next starts the entry of a period after now, by the
// local calendar and before its random delay: "hour" (the low-space check)
// on the next full hour; "day", "week" and "month" as this system's entries
// say it (systemd: midnight, Mondays, the 1st; Task Scheduler: noon,
// Sundays, the 1st). A run missed while the computer was off comes at the
// next start instead; that is not foreseen here.
std::time_t NextStart(const std::string& every, std::time_t now);

// tidyhawk-cli in the running program's own folder.
Result<std::string> CliProgram();

// The newest clean marked scheduled among the logs, if any.
std::optional<cleaner::SessionSummary> LastScheduledRun(const cleaner::Logger& logger);

}  // namespace tidyhawk::schedule
