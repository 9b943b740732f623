// The unattended clean (tidyhawk-cli clean --scheduled): the schedule's rules
// scanned and cleaned with nobody to ask, when a drive runs low if so asked,
// and a notice afterwards of what went.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cleaner/cleaner.h"
#include "config/config.h"
#include "notify/notify.h"
#include "schedule/schedule.h"
#include "services/cleaner_service.h"
#include "services/clean_preview.h"
#include "services/schedule_service.h"
#include "services/scanner_service.h"

namespace tidyhawk::services {

// The system side, swappable for tests.
struct ScheduledCleanOps {
  // The drives under the folders with less than percent free.
  std::function<std::vector<schedule::Drive>(const std::vector<std::string>&, int64_t)> DrivesBelow;
  std::function<Status(const notify::CleanNotice&)> SendNotice;
};
ScheduledCleanOps SystemScheduledCleanOps();

struct ScheduledCleanRequest {
  // Only when a drive the rules look at has less free space than the
  // schedule's threshold.
  bool IfLowSpace = false;
};

// How far the run went.
enum class ScheduledOutcome {
  kNothingScheduled,  // the settings hold no schedule
  kNoRules,           // no rule left to clean
  kNoThreshold,       // IfLowSpace, but the schedule sets no threshold
  kEnoughSpace,       // IfLowSpace, and every drive has the threshold free or more
  kNothingToRemove,   // scanned; nothing the clean would remove
  kCleaned,           // the clean ran (Clean holds its result)
};

struct ScheduledCleanResult {
  ScheduledOutcome Outcome = ScheduledOutcome::kNothingScheduled;
  // Rules of the schedule left out, each "id: why".
  std::vector<std::string> Skipped;
  std::vector<std::string> Rules;        // the rules to clean
  int64_t ThresholdPercent = 0;          // with IfLowSpace: the schedule's threshold
  std::vector<schedule::Drive> LowDrives;  // with IfLowSpace: the drives below it
  std::optional<CleanPreview> Preview;     // once scanned
  std::optional<cleaner::CleanResult> Clean;
  // The clean's result as the page gets it (CleanerService::LastClean, with
  // "trashUntil" or "freedBy"), null when none ran.
  Json LastClean;
  // Why the notice could not be shown; none when it was (or no clean ran).
  std::optional<Error> NoticeError;
};

// Called while the run goes on, for a caller that reports as it goes.
struct ScheduledCleanEvents {
  // The plan: Skipped, Rules and, with IfLowSpace, the threshold and the
  // low drives. Only when the run goes on to scan.
  std::function<void(const ScheduledCleanResult&)> Planned;
  // After the scan: whether the caller was interrupted meanwhile (the run
  // then stops as cancelled).
  std::function<bool()> Interrupted;
  std::function<void(const CleanPreview&)> Previewed;
  // After the clean, before the notice (which may wait for a click).
  std::function<void(const ScheduledCleanResult&)> Cleaned;
};

// Thread-safe as the services it calls.
class ScheduledCleanService {
 public:
  ScheduledCleanService(const config::Store& config, const ScheduleService& schedule, ScannerService& scanner,
                        CleanerService& cleaner, ScheduledCleanOps ops = SystemScheduledCleanOps());

  // One unattended run. A settings file that cannot be read stops it
  // (kBadSettings, the read error's message): never the defaults in its
  // place. The schedule and its rules are the settings' inside the machine
  // policy; a policy that cannot be used stops the run too (kPermission,
  // naming the file). Fails with the scan's or the clean's error when either cannot
  // run, and with kCancelled when the scan was cancelled or the caller
  // interrupted. Files the trash cannot take stay: nothing is deleted for
  // good beyond what a rule does by nature.
  Result<ScheduledCleanResult> Run(const ScheduledCleanRequest& request, const ScheduledCleanEvents& events = {});

 private:
  const config::Store& config_;
  const ScheduleService& schedule_;
  ScannerService& scanner_;
  CleanerService& cleaner_;
  ScheduledCleanOps ops_;
};

}  // namespace tidyhawk::services
