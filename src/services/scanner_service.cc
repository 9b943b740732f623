/*
 * Runs scans, checks whether a clean may start, and answers questions about the scan held in the
 * store. A scan reads the settings once, picks the rules, hands the engine what to keep, marks the
 * rules that are held back, and only then stores the result and announces it. CheckClean shares
 * SettingsForScan's treatment of an unreadable settings file, while Recount and OpenFolder work
 * from the stored scan and never change it. Scans run through jobs_, which is also what CancelScan
 * acts on.
 */
#include "services/scanner_service.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include <fmt/format.h>

#include "platform/open_uri.h"
#include "platform/pathlex.h"
#include "platform/paths.h"
#include "scanner/classify.h"
#include "scanner/keep.h"

namespace tidyhawk::services {

ScannerService::ScannerService(scanner::Engine& engine, const RulesService& rules, ScanStore& store,
                               const config::Store& config, Result<guard::Guard> guard)
    : engine_(engine), rules_(rules), store_(store), config_(config), guard_(std::move(guard)) {}

void ScannerService::OnStartup(WindowContext* ctx) { ctx_ = ctx; }

// Without a window context, as before OnStartup, events are dropped and the scan itself goes on
// unchanged.
void ScannerService::emit(std::string_view name, const Json& data) {
  if (ctx_) ctx_->Emit(name, data);
}

void ScannerService::CancelScan() { jobs_.Cancel(); }

Json ScannerService::LastScan() const {
  auto summary = store_.Summary();
  return summary ? Json(*summary) : Json(nullptr);
}

Result<scanner::ScanResult> ScannerService::StartScan(bool defaultSettings) {
  return StartScan(defaultSettings, {});
}

Result<scanner::ScanResult> ScannerService::StartScan(bool defaultSettings, const std::vector<std::string>& ruleIds) {
  return jobs_.Run(ctx_, [&](const Context::Ptr& ctx) { return runScan(ctx, defaultSettings, ruleIds); });
}

namespace {

// A folder as text compared: without a final separator, case-blind on
// Windows (where a wider match only scans a rule more).
std::string folderKey(std::string path, platform::PathStyle style) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  if (style == platform::PathStyle::kWindows)
    for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return path;
}

// Whether folder lies at or below root (both folderKey).
bool atOrBelow(std::string_view folder, std::string_view root) {
  // A shared prefix is not enough: the match has to end at a separator. With root /a/b, the folder
  // /a/b/c passes because the next character is a slash, while /a/bc fails. A root that itself
  // ends in a separator, such as a lone slash, already ends at that border, so its last character
  // is tested too.
  if (!folder.starts_with(root)) return false;
  if (folder.size() == root.size()) return true;
  const char last = root.back(), next = folder[root.size()];
  return last == '/' || last == '\\' || next == '/' || next == '\\';
}

}  // namespace

// Narrows rules to the named ones plus those with a folder at or below a folder of a named one, in
// their given order. Naming a rule on /home/u/.cache also brings in one on /home/u/.cache/pip, but
// not one on /home/u, since the test goes downwards only. Ids that match no rule add nothing, and
// a path that cannot be expanded takes no part in the comparison.
std::vector<rules::Rule> ScanSelection(const std::vector<rules::Rule>& rules, const std::vector<std::string>& ruleIds,
                                       std::string_view osKey) {
  const auto style = platform::NativeStyle();
  const std::set<std::string> named(ruleIds.begin(), ruleIds.end());
  const std::string key(osKey);
  auto folders = [&](const rules::Rule& r) {
    std::vector<std::string> out;
    auto it = r.Targets.find(key);
    if (it == r.Targets.end()) return out;
    for (const auto& t : it->second)
      if (auto root = platform::ExpandPath(t.Path)) out.push_back(folderKey(std::move(*root), style));
    return out;
  };
  std::vector<std::string> namedFolders;
  for (const auto& r : rules)
    if (named.contains(r.ID))
      for (auto& f : folders(r)) namedFolders.push_back(std::move(f));
  std::vector<rules::Rule> out;
  for (const auto& r : rules) {
    bool wanted = named.contains(r.ID);
    for (const auto& f : wanted ? std::vector<std::string>{} : folders(r))
      for (const auto& n : namedFolders) wanted = wanted || atOrBelow(f, n);
    if (wanted) out.push_back(r);
  }
  return out;
}

// Worded once for two uses: CheckClean refuses with it, while a scan still runs and only carries
// it as a warning.
Error PolicyStopsClean(const Error& policyErr) {
  return Error::Wrap("nothing can be cleaned until your administrator fixes the policy", policyErr,
                     ErrorKind::kPermission);
}

void MarkLockedRules(scanner::Scan& scan, const config::Policy& policy) {
  if (!scan.Summary || policy.DisabledRules.empty()) return;
  const std::string files = policy.SourceOf("disabled_rules");
  for (auto& [category, rules] : scan.Summary->Categories) {
    for (scanner::RuleSummary& s : rules) {
      if (std::find(policy.DisabledRules.begin(), policy.DisabledRules.end(), s.RuleID) == policy.DisabledRules.end())
        continue;
      // Totals are reduced only for a line that had no guard yet; one guarded earlier is taken to
      // be out of them already. With 10 files in total and 4 in a locked, unguarded rule, 6
      // remain, and a second pass would subtract nothing more. This is why the guards for running
      // applications have to be set before this function runs.
      const bool counted = !s.Guard;
      s.Guard = scanner::RuleGuard{kPolicyGuard, files, "switched off by your administrator (" + files + ")"};
      if (counted) {
        scan.Summary->TotalFiles -= s.FileCount;
        scan.Summary->TotalSize -= s.TotalSize;
      }
    }
  }
}

// An unreadable settings file stops the run unless the caller accepted default settings; then the
// run goes on and Unread carries the error along for the caller.
Result<RunSettings> ScannerService::SettingsForScan(bool defaultSettings) const {
  auto loaded = config_.LoadEffective();
  RunSettings out{std::move(loaded.Config), std::nullopt, std::move(loaded.Rules)};
  if (loaded.Err) {
    if (!defaultSettings) return Fail(Error(loaded.Err->message(), ErrorKind::kBadSettings));
    out.Unread = Error(loaded.Err->message(), ErrorKind::kBadSettings);
  }
  return out;
}

Result<RunSettings> ScannerService::CheckClean(const std::vector<std::string>& ruleIds, bool defaultSettings) const {
  // The ids first: a typo costs no read of anything else.
  const auto offered = rules_.RuleCategories();
  // Rules disabled by the user or the policy are still among the offered ones, so they pass here
  // and get their own, more exact refusal below.
  for (const auto& id : ruleIds)
    if (!offered.contains(id)) return Fail("unknown or not offered rule: " + id, ErrorKind::kInvalid);
  if (auto policy = config_.LoadPolicy(); !policy) return Fail(PolicyStopsClean(policy.error()));
  auto settings = SettingsForScan(defaultSettings);
  if (!settings) return settings;
  const auto& locked = settings->Policy->DisabledRules;
  for (const auto& id : ruleIds)
    if (std::find(locked.begin(), locked.end(), id) != locked.end())
      return Fail(fmt::format("rule {} is switched off by your administrator ({})", id,
                              settings->Policy->SourceOf("disabled_rules")),
                  ErrorKind::kPermission);
  // Comes after the policy's list, so an id on both is reported as the administrator's doing, with
  // the permission kind, and not as something the user could switch back on.
  const auto& off = settings->Settings.DisabledRules;
  for (const auto& id : ruleIds)
    if (std::find(off.begin(), off.end(), id) != off.end())
      return Fail("rule " + id + " is disabled in the configuration");
  return settings;
}

Result<scanner::ScanResult> ScannerService::runScan(const Context::Ptr& ctx, bool defaultSettings,
                                                    const std::vector<std::string>& ruleIds) {
  // One read of the settings serves the whole scan.
  auto loaded = config_.LoadEffective();
  if (loaded.Err && !defaultSettings) {
    auto err = Error::Wrap("the settings file cannot be used, so nothing was scanned", *loaded.Err);
    emit("scan:error", err.message());
    return Fail(err);
  }
  // The setting is 64 bits wide and the engine takes an int, so it is capped before the cast:
  // 5000000000 becomes 65536 instead of a value that does not fit.
  engine_.WithParallelism(static_cast<int>(std::min<int64_t>(loaded.Config.MaxScanParallel, 1 << 16)));
  auto keep = std::make_shared<scanner::KeepSettings>();
  std::vector<std::string> unexpanded;
  // Each as written, as saved at its real location and as found there now.
  auto exclusions =
      match::Exclusions::Compile(loaded.Config.Exclusions, &unexpanded, &loaded.Config.ExclusionsResolved);
  if (!exclusions) {
    auto err = Error::Wrap("the exclusions cannot be used, so nothing was scanned", exclusions.error());
    emit("scan:error", err.message());
    return Fail(err);
  }
  keep->Exclude = std::move(*exclusions);
  const config::Policy& policy = *loaded.Rules;
  // The rules only the policy switches off are scanned too, to be shown
  // held back with why (never offered: the clean refuses them).
  config::UserConfig unlocked = loaded.Config;
  std::erase_if(unlocked.DisabledRules, [&](const std::string& id) {
    return std::find(policy.DisabledRules.begin(), policy.DisabledRules.end(), id) != policy.DisabledRules.end();
  });
  auto rules = rules_.EnabledRules(unlocked);
  if (rules && !policy.DeleteForGoodAllowed()) {
    // A rule that deletes for good by nature cannot run at all.
    std::erase_if(*rules, [](const rules::Rule& r) { return r.Permanent; });
    if (rules->empty()) rules.reset();
  }
  keep->MinAgeDays = loaded.Config.MinAgeDays;
  // The policy's age for every rule, given to each.
  if (auto every = keep->MinAgeDays.find(config::kEveryRule); every != keep->MinAgeDays.end()) {
    // The longer age wins for each rule. With 7 days for every rule, a rule set to 3 is raised to
    // 7, one set to 30 stays at 30, and one without an entry gets 7. The value is copied out first
    // because the erase below invalidates the iterator.
    const int64_t days = every->second;
    keep->MinAgeDays.erase(every);
    for (const auto& r : rules.value_or(std::vector<rules::Rule>{})) {
      auto [it, added] = keep->MinAgeDays.emplace(r.ID, days);
      if (!added) it->second = std::max(it->second, days);
    }
  }
  engine_.WithKeep(std::move(keep));

  // An empty list of ids means a full scan, not a scan of nothing.
  if (rules && !ruleIds.empty()) rules = ScanSelection(*rules, ruleIds, rules_.OSKey());
  auto categories = rules_.RuleCategories();
  auto scan = engine_.Scan(ctx, rules.value_or(std::vector<rules::Rule>{}), categories, rules_.OSKey(),
                           [this](const scanner::ScanProgress& p) { emit("scan:progress", Json(p)); });
  if (!scan) {
    emit("scan:error", scan.error().message());
    return Fail(scan.error());
  }
  for (auto& w : unexpanded) scan->Summary->Warnings.push_back(std::move(w));
  if (loaded.PolicyErr) scan->Summary->Warnings.push_back(PolicyStopsClean(*loaded.PolicyErr).message());
  scan->Exclusions = loaded.Config.Exclusions;
  scan->ExclusionsResolved = loaded.Config.ExclusionsResolved;
  // After the scan, so that a program started meanwhile is seen.
  MarkRunningApps(*scan, rules_.RuleApps(), guard_);
  MarkLockedRules(*scan, policy);
  // The last step that may change the scan is behind us: from here it is shared as const. It is
  // stored before the event goes out, so a page that asks for the last scan on hearing it gets
  // this one. Every failure above returns before this point, which leaves the previously held scan
  // in place.
  auto stored = std::make_shared<const scanner::Scan>(std::move(*scan));
  store_.Put(stored);
  emit("scan:complete", Json(*stored->Summary));
  return *stored->Summary;
}

Result<scanner::ScanResult> ScannerService::Recount() const {
  const auto held = store_.FilesFor({});
  if (!held.Held || !held.Scan->Summary) return Fail("nothing has been scanned yet");
  auto loaded = config_.Load();
  if (loaded.Err) return Fail(Error(loaded.Err->message(), ErrorKind::kBadSettings));
  std::vector<std::string> unexpanded;  // names no path here: keeps nothing
  auto exclusions =
      match::Exclusions::Compile(loaded.Config.Exclusions, &unexpanded, &loaded.Config.ExclusionsResolved);
  if (!exclusions) return Fail(exclusions.error());

  // A copy of the scan as it was before its files were sorted by what a
  // clean can do with them: every file each rule claimed, largest first.
  scanner::Scan copy;
  // The summary is copied in depth, not just its pointer, because the held one is shared with
  // readers and the steps below rewrite its lines.
  copy.Summary = std::make_shared<scanner::ScanResult>(*held.Scan->Summary);
  for (const auto& [id, rf] : held.Scan->Files) {
    scanner::RuleFiles all;
    all.RuleID = rf.RuleID;
    all.Roots = rf.Roots;
    all.Permanent = rf.Permanent;
    all.GuardedApp = rf.GuardedApp;
    all.Files = rf.Files;
    all.Files.Append(scanner::FileList(rf.NoTrash));
    all.Files.Append(scanner::FileList(rf.Kept));
    all.Files.SortBySizeDescending();
    copy.Files.emplace(id, std::move(all));
  }
  // What the scan's own exclusions kept stays counted as kept; the
  // exclusions then add what they keep now.
  std::map<std::string, scanner::ExcludedFiles> before;
  for (auto& [_, lines] : copy.Summary->Categories)
    for (scanner::RuleSummary& line : lines) {
      before[line.RuleID] = line.Excluded;
      // Cleared so that ApplyKeep starts from zero and the old count can be added once afterwards.
      // If the scan kept 5 files and the present exclusions keep 2 more, the line ends at 7.
      // Dropping an exclusion does not lower the 5; that takes a new scan.
      line.Excluded = {};
    }
  scanner::KeepSettings keep;
  keep.Exclude = std::move(*exclusions);
  scanner::ApplyKeep(copy, keep);
  for (auto& [_, lines] : copy.Summary->Categories)
    for (scanner::RuleSummary& line : lines) {
      const scanner::ExcludedFiles& was = before[line.RuleID];
      line.Excluded.FileCount += was.FileCount;
      line.Excluded.TotalSize += was.TotalSize;
    }
  // Has to follow ApplyKeep, so that files kept by the present exclusions are already gone when
  // the rest is sorted by what a clean can do with it.
  scanner::ClassifyScan(copy);
  return *copy.Summary;
}

namespace {

// A folder's path without its final separator (a volume's top keeps it).
std::string withoutFinalSeparator(std::string path, platform::PathStyle style) {
  return platform::Clean(path, style);
}

}  // namespace

Status ScannerService::OpenFolder(const std::string& folder) const {
  // Asked with no ids, since only the scan itself is needed. The reference in held keeps that scan
  // alive through the search, even when another scan replaces it in the store.
  const auto held = store_.FilesFor({});
  if (!held.Held) return Fail("nothing has been scanned yet", ErrorKind::kInvalid);
  const platform::PathStyle style = platform::NativeStyle();
  // Only the clean spelling is accepted, because the search below compares plain text: /home/u/ or
  // /home/u/../u is refused even where /home/u was reported.
  if (folder.empty() || folder != platform::Clean(folder, style))
    return Fail("not a folder the scan reported: " + folder, ErrorKind::kInvalid);
  auto reported = [&] {
    for (const auto& [_, rf] : held.Scan->Files) {
      for (const std::string& root : rf.Roots)
        if (withoutFinalSeparator(root, style) == folder) return true;
      for (const scanner::FileList* list : {&rf.Files, &rf.NoTrash, &rf.Kept}) {
        for (uint32_t f = 0; f < list->FolderCount(); ++f)
          if (withoutFinalSeparator(list->FolderPath(f), style) == folder) return true;
        for (size_t i = 0; i < list->size(); ++i) {
          // Such a file has no folder entry in the list, so its folder is cut from its own path.
          // The separator stays in the cut: /home/u/x.iso gives /home/u/, cleaned to /home/u, and
          // a file directly under the root gives a slash rather than an empty string. A backslash
          // separates only on Windows; elsewhere it can be part of a name.
          if (list->FolderOf(i) != scanner::FileList::kNoFolder) continue;
          const std::string path = list->PathAt(i);
          const size_t cut = path.find_last_of(style == platform::PathStyle::kWindows ? "/\\" : "/");
          if (cut != std::string::npos && withoutFinalSeparator(path.substr(0, cut + 1), style) == folder)
            return true;
        }
      }
    }
    return false;
  };
  if (!reported()) return Fail("not a folder the scan reported: " + folder, ErrorKind::kInvalid);
  if (auto st = platform::OpenFolderWithDefault(folder); !st) return FailWrap("could not open the folder", st.error());
  return Ok();
}

// An empty string means that the home folder could not be found.
std::string ScannerService::HomeFolder() const {
  auto home = platform::ExpandPath("~/");
  if (!home) return {};
  return platform::Clean(*home, platform::NativeStyle());
}

}  // namespace tidyhawk::services
