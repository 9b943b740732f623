#include "services/scheduled_clean_service.h"

namespace tidyhawk::services {

ScheduledCleanOps SystemScheduledCleanOps() {
  ScheduledCleanOps ops;
  ops.DrivesBelow = [](const std::vector<std::string>& folders, int64_t percent) {
    return schedule::DrivesBelow(folders, percent);
  };
  ops.SendNotice = [](const notify::CleanNotice& n) { return notify::SendCleanNotice(n); };
  return ops;
}

ScheduledCleanService::ScheduledCleanService(const config::Store& config, const ScheduleService& schedule,
                                             ScannerService& scanner, CleanerService& cleaner, ScheduledCleanOps ops)
    : config_(config), schedule_(schedule), scanner_(scanner), cleaner_(cleaner), ops_(std::move(ops)) {}

Result<ScheduledCleanResult> ScheduledCleanService::Run(const ScheduledCleanRequest& request,
                                                        const ScheduledCleanEvents& events) {
  // Unattended: settings that cannot be read stop the run, never the
  // defaults in their place.
  auto loaded = config_.LoadEffective();
  if (loaded.Err) return Fail(Error(loaded.Err->message(), ErrorKind::kBadSettings));
  // Nor does a machine policy that cannot be used.
  if (loaded.PolicyErr) return Fail(PolicyStopsClean(*loaded.PolicyErr));
  const config::UserConfig& cfg = loaded.Config;
  ScheduledCleanResult out;
  out.LastClean = nullptr;
  if (!cfg.Schedule) return out;

  out.Rules = schedule_.RulesToClean(cfg, &out.Skipped);
  if (out.Rules.empty()) {
    out.Outcome = ScheduledOutcome::kNoRules;
    return out;
  }
  if (request.IfLowSpace) {
    if (!cfg.Schedule->FreeBelowPercent) {
      out.Outcome = ScheduledOutcome::kNoThreshold;
      return out;
    }
    out.ThresholdPercent = *cfg.Schedule->FreeBelowPercent;
    if (ops_.DrivesBelow) out.LowDrives = ops_.DrivesBelow(schedule_.RuleFolders(out.Rules), out.ThresholdPercent);
    if (out.LowDrives.empty()) {
      out.Outcome = ScheduledOutcome::kEnoughSpace;
      return out;
    }
  }
  if (events.Planned) events.Planned(out);

  auto scan = scanner_.StartScan();
  if (!scan) return Fail(scan.error());
  if (scan->Cancelled || (events.Interrupted && events.Interrupted()))
    return Fail("interrupted during the scan; nothing removed", ErrorKind::kCancelled);
  // Files the trash cannot take stay: an unattended run never deletes for
  // good beyond what a rule does by nature (with its age filter).
  auto preview = cleaner_.PreviewClean({out.Rules, {}});
  if (!preview) return Fail(preview.error());
  out.Preview = std::move(*preview);
  if (events.Previewed) events.Previewed(*out.Preview);
  if (out.Preview->Removed.Files == 0) {
    out.Outcome = ScheduledOutcome::kNothingToRemove;
    return out;
  }

  CleanOptions options;
  options.Scheduled = true;
  auto clean = cleaner_.StartClean(out.Preview->Offered, options);
  if (!clean) return Fail(clean.error());
  out.Outcome = ScheduledOutcome::kCleaned;
  out.Clean = std::move(*clean);
  out.LastClean = cleaner_.LastClean();
  if (events.Cleaned) events.Cleaned(out);
  // The notice tells the user what went while nobody watched; it waits a
  // while for a click that opens the history. Without a notification server
  // the clean still counts as done.
  if (ops_.SendNotice) {
    const notify::CleanNotice notice{out.Clean->FilesRemoved, out.Clean->BytesFreed, out.Clean->Errors,
                                     out.Clean->SessionID, cfg.Language};
    if (auto sent = ops_.SendNotice(notice); !sent) out.NoticeError = sent.error();
  }
  return out;
}

}  // namespace tidyhawk::services
