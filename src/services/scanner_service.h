// Runs scans for the page, one at a time, and keeps the last one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/window_context.h"
#include "config/config.h"
#include "config/policy.h"
#include "guard/guard.h"
#include "scanner/scanner.h"
#include "services/job_runner.h"
#include "services/guard_marks.h"
#include "services/rules_service.h"
#include "services/scan_store.h"

namespace tidyhawk::services {

// The settings a scan or a clean goes by, and, when the settings file could
// not be used and the defaults were taken in its place, why.
struct RunSettings {
  config::UserConfig Settings;  // inside the machine policy (config::ApplyPolicy)
  std::optional<Error> Unread;
  std::shared_ptr<const config::Policy> Policy;  // never null once read
};

// Why the machine policy stops a clean (kPermission): a policy file that
// cannot be used, naming it. Built from the load error.
Error PolicyStopsClean(const Error& policyErr);

// The guard's app id of a rule the machine policy switches off: its
// summary's "guard" is {"app": "policy", "name": <the policy files>,
// "message": why}, so it is shown but never offered.
inline constexpr const char* kPolicyGuard = "policy";
// Marks the rules of a scan that policy switches off (kPolicyGuard); they
// leave the scan's totals as a held-back rule does.
void MarkLockedRules(scanner::Scan& scan, const config::Policy& policy);

// Thread-safe. StartScan blocks for the whole scan; CancelScan may be called
// from any thread meanwhile.
class ScannerService {
 public:
  // guard says which applications run (services/guard_marks.h); by default
  // the built-in table over this user's programs.
  ScannerService(scanner::Engine& engine, const RulesService& rules, ScanStore& store,
                 const config::Store& config, Result<guard::Guard> guard = DefaultGuard());

  void OnStartup(WindowContext* ctx);

  // Runs one scan and stores it. Events: "scan:progress"..., then
  // "scan:complete" or "scan:error". Fails with "a scan is already running"
  // (no event), with the engine's error, or (with "scan:error") when the
  // settings file exists but cannot be used: a rule the user switched off
  // must not be scanned and then cleaned. defaultSettings lets such a scan go
  // on with the default settings instead. A machine policy that cannot be
  // used does not stop the scan (its summary warns that nothing can be
  // cleaned); the policy's disabled rules, exclusions and ages apply, and
  // with "allow_delete_for_good": false the rules that delete for good by
  // nature are left out. A rule of an application whose
  // program runs is marked in the result and not offered (MarkRunningApps).
  Result<scanner::ScanResult> StartScan(bool defaultSettings = false);
  // The same scan for a clean of some rules: of the enabled rules among
  // ruleIds and of those enabled rules only whose folders lie at or below a
  // folder of theirs (ScanSelection), so that each given rule finds exactly
  // what a scan of every rule gives it. Empty ruleIds: every enabled rule.
  Result<scanner::ScanResult> StartScan(bool defaultSettings, const std::vector<std::string>& ruleIds);
  // The settings a scan goes by, read as StartScan reads them: a settings
  // file that exists but cannot be used fails with kBadSettings (the read
  // error's message) unless defaultSettings; then the defaults, and why.
  Result<RunSettings> SettingsForScan(bool defaultSettings) const;
  // A clean of the given rules checked before anything is scanned: each id
  // must be offered now (kInvalid "unknown or not offered rule: ID"), the
  // settings readable (as SettingsForScan), and no id switched off in them
  // ("rule ID is disabled in the configuration"). The settings the clean
  // then goes by. The machine policy (config/policy.h) is applied: a policy
  // that cannot be used refuses every clean (PolicyStopsClean), and a rule
  // it switches off is refused with kPermission, naming its file.
  Result<RunSettings> CheckClean(const std::vector<std::string>& ruleIds, bool defaultSettings) const;
  // Cancels the running scan, if any; the scan then completes as cancelled.
  void CancelScan();
  // The held scan's summary, as its "scan:complete" event carried it; null
  // when none is held (none made yet, or a clean has ended since).
  Json LastScan() const;
  // The held scan's summary as the exclusions the settings hold now leave
  // it: every rule's files that an exclusion added since the scan matches
  // (a glob, a folder and all below it) move from its counts, groups,
  // drives and samples to its "excluded" count, and an exclusion removed
  // since gives back what it kept. The held scan itself is not changed (a
  // clean reads the settings' exclusions afresh). Fails with "nothing has
  // been scanned yet", with kBadSettings when the settings cannot be read
  // and with the exclusions' error when one cannot be used.
  Result<scanner::ScanResult> Recount() const;
  // Opens folder in the system's file manager. Only a folder that holds a
  // file the held scan reported (or a rule folder it scanned) is opened;
  // any other path is refused with kInvalid, as is any path when no scan is
  // held. Fails with the system's words when no file manager opens it.
  Status OpenFolder(const std::string& folder) const;
  // The user's home folder as the page shortens paths under it to "~";
  // empty when it is not known.
  std::string HomeFolder() const;

 private:
  // One scan, once the runner let it start.
  Result<scanner::ScanResult> runScan(const Context::Ptr& ctx, bool defaultSettings,
                                      const std::vector<std::string>& ruleIds);
  void emit(std::string_view name, const Json& data);

  scanner::Engine& engine_;
  const RulesService& rules_;
  ScanStore& store_;
  const config::Store& config_;
  const Result<guard::Guard> guard_;
  WindowContext* ctx_ = nullptr;  // set once at start-up
  JobRunner jobs_{"a scan is already running"};
};

// Of rules, those a scan for a clean of ruleIds needs: the rules named, and
// every rule with a target folder (under osKey, expanded) at or below a
// target folder of a named rule. A file two rules find goes to the rule
// whose folder holds it most closely, so only such a rule can take one of
// the named rules' files; rules around them never do. A folder that cannot
// be expanded is left out, as the scan leaves it out. The order of rules is
// kept.
std::vector<rules::Rule> ScanSelection(const std::vector<rules::Rule>& rules, const std::vector<std::string>& ruleIds,
                                       std::string_view osKey);

}  // namespace tidyhawk::services
