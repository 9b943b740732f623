// Unattended cleaning: the system scheduler's entries that run
// `tidyhawk-cli clean --scheduled` on a period and, for a low-space
// threshold, the hourly check `tidyhawk-cli clean --scheduled --if-low-space`.
// Linux: systemd user units in the user's systemd folder. Windows: Task
// Scheduler tasks of the current user. The OS side sits behind a struct of
// operations so tests can run it against fixtures or watch what would be
// registered.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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
};
// The running session's: the folder from the environment, the manager's
// private socket in $XDG_RUNTIME_DIR, systemctl found on PATH.
SystemdOps SystemSystemdOps();

// The program word of an ExecStart= line: double-quoted, with \, " and
// control characters escaped and % doubled so systemd takes it as it is
// (systemd expands no $ in the program word).
std::string QuoteExecWord(std::string_view word);
// The unit files' text.
std::string ServiceUnit(const std::string& program, bool lowSpace);
std::string TimerUnit(const std::string& every);  // "day", "week", "month", or "hour" for the check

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
// program with args. The description carries kMarker.
std::string TaskXml(const std::string& every, const std::string& program, const std::vector<std::string>& args);

Status EnableTasks(const Plan& plan, const TaskOps& ops);
Status DisableTasks(const TaskOps& ops);
Installed InspectTasks(const TaskOps& ops);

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

// tidyhawk-cli in the running program's own folder.
Result<std::string> CliProgram();

// The newest clean marked scheduled among the logs, if any.
std::optional<cleaner::SessionSummary> LastScheduledRun(const cleaner::Logger& logger);

}  // namespace tidyhawk::schedule
