#include "services/cleaner_service.h"

#include <algorithm>
#include <cctype>
#include <set>

#include <fmt/format.h>

#include "cleaner/anchor.h"
#include "match/exclusions.h"
#include "platform/pathlex.h"
#include "platform/paths.h"
#include "services/usage_service.h"
#include "services/scanner_service.h"
#include "trash/trash.h"

namespace tidyhawk::services {

namespace {

// Whatever cleans, undoes or frees a clean changes the disk: the records of
// earlier disk-usage walks are dropped once it is done, whatever its end.
struct ForgetUsageWalks {
  ~ForgetUsageWalks() { UsageService::Forget(); }
};

// About 27,000 years: far beyond any file's age, far within the clock's range.
constexpr int64_t kMaxRetentionDays = 10'000'000;

// Deleting for good refused by the machine policy; rule: the rule that
// would do it by nature, if any.
Error forGoodRefused(const config::Policy& policy, const std::string& rule = {}) {
  return Error(fmt::format("{}deleting for good is turned off by your administrator ({})",
                           rule.empty() ? "" : "rule " + rule + " deletes for good, and ",
                           policy.SourceOf("allow_delete_for_good")),
               ErrorKind::kPermission);
}
}  // namespace

std::chrono::seconds RetentionAge(int64_t days) {
  if (days <= 0) days = 30;
  if (days > kMaxRetentionDays) days = kMaxRetentionDays;
  return std::chrono::seconds(days * 24 * 60 * 60);
}

CleanerService::CleanerService(ScanStore& store, const config::Store& config, Result<std::string> logDir,
                               cleaner::EngineOps ops, Result<guard::Guard> guard)
    : store_(store),
      config_(config),
      // Without a folder the logger is never used: every entry point checks noLogDir_ first.
      engine_(cleaner::Logger(logDir.value_or(std::string())), ops),
      logger_(logDir.value_or(std::string())),
      driveOf_(std::move(ops.DriveOf)),
      freeBytes_(std::move(ops.FreeBytes)),
      guard_(std::move(guard)) {
  if (!logDir) noLogDir_ = logDir.error();
}

CleanerService::~CleanerService() { WaitForStartup(); }

Result<std::string> LogDir() {
  auto dir = platform::ConfigDir();
  if (!dir) return Fail(dir.error());
  return platform::Join(*dir, "logs", platform::NativeStyle());
}

std::unique_ptr<CleanerService> NewCleanerService(ScanStore& store, const config::Store& config) {
  return std::make_unique<CleanerService>(store, config, LogDir());
}

void CleanerService::OnStartup(WindowContext* ctx) {
  ctx_ = ctx;
  if (pruner_.joinable() || noLogDir_) return;
  pruner_ = std::thread([this]() noexcept {
    try {
      // Restore records a clean killed mid-move left without their items.
      cleaner::RecoverInterruptedMoves(logger_.Dir());
      // Unknown settings may hold a longer retention than the default: prune
      // nothing rather than logs the user meant to keep, and free nothing. A
      // log folder that is a link is refused by Prune; the next clean
      // reports it.
      auto loaded = config_.Load();
      if (loaded.Err) return;
      const std::optional<int64_t> days = freeDays();
      // What has stayed in the trash long enough goes, before its log may;
      // the log of a clean whose items still wait stays until they are
      // freed: without it nothing would free them.
      std::set<std::string, std::less<>> waiting;
      if (days) {
        if (auto history = cleaner::ReadHistory(logger_)) {
          std::set<std::string, std::less<>> freed;
          for (const auto& f : expire(*history, *days)) freed.insert(f.FreedSessionID);
          for (const auto& h : *history)
            if (h.Undoable && !freed.contains(h.SessionID)) waiting.insert(h.SessionID);
        }
      }
      (void)logger_.Prune(RetentionAge(loaded.Config.LogRetentionDays),
                          [&](std::string_view id) { return waiting.contains(id); });
    } catch (...) {
      // Pruning is best effort; what cannot be deleted stays.
    }
  });
}

void CleanerService::WaitForStartup() {
  if (pruner_.joinable()) pruner_.join();
}

void CleanerService::emit(std::string_view name, const Json& data) {
  if (ctx_) ctx_->Emit(name, data);
}

void CleanerService::CancelClean() { jobs_.Cancel(); }

void from_json(const Json& j, CleanOptions& o) {
  if (!j.is_object()) throw Json::type_error::create(302, "options must be an object", &j);
  o.DeleteForGood = j.contains("deleteForGood") ? j.at("deleteForGood").get<std::vector<std::string>>()
                                                : std::vector<std::string>{};
}

Result<cleaner::CleanResult> CleanerService::StartClean(const std::vector<std::string>& ruleIds,
                                                        const CleanOptions& options) {
  const ForgetUsageWalks forget;
  if (ruleIds.empty()) return Fail("no categories were selected to clean");
  // A clean is never run without its session log.
  if (noLogDir_) return FailWrap("cannot clean", *noLogDir_);
  auto held = store_.FilesFor(ruleIds);
  if (!held.Held) return Fail("nothing has been scanned yet");

  auto itemsOf = [](const scanner::FileList& files) {
    std::vector<cleaner::Item> items;
    items.reserve(files.size());
    for (const auto& f : files) items.push_back({f.Path, f.Size});
    return items;
  };
  // The folders the scan saw whole: planning need not list them again.
  auto wholeOf = [](const scanner::FileList& files, cleaner::RuleBatch& b) {
    b.WholeFoldersKnown = files.WholeKnown();
    if (!b.WholeFoldersKnown) return;
    for (uint32_t f = 0; f < files.FolderCount(); ++f)
      if (const uint32_t entries = files.WholeEntriesAt(f)) b.WholeFolders.emplace_back(files.FolderPath(f), entries);
  };
  // What the user keeps now, whatever the scan was told: planning leaves it.
  // A settings file that cannot be read now keeps what the scan kept (that
  // scan ran on the defaults only when asked to).
  // The machine policy, read now: a policy that cannot be used stops every
  // clean; one deployed since the scan holds for it too.
  const auto settings = config_.LoadEffective();
  if (settings.PolicyErr) return Fail(PolicyStopsClean(*settings.PolicyErr));
  const config::Policy& policy = *settings.Rules;
  if (!policy.DeleteForGoodAllowed()) {
    if (!options.DeleteForGood.empty()) return Fail(forGoodRefused(policy));
    for (const scanner::RuleFiles* rf : held.Rules)
      if (rf->Permanent) return Fail(forGoodRefused(policy, rf->RuleID));
  }
  for (const scanner::RuleFiles* rf : held.Rules)
    if (std::find(policy.DisabledRules.begin(), policy.DisabledRules.end(), rf->RuleID) != policy.DisabledRules.end())
      return Fail(fmt::format("rule {} is switched off by your administrator ({})", rf->RuleID,
                              policy.SourceOf("disabled_rules")),
                  ErrorKind::kPermission);
  const std::vector<std::string> exclusions = settings.Err ? held.Scan->Exclusions : settings.Config.Exclusions;
  const std::map<std::string, std::string> resolved =
      settings.Err ? held.Scan->ExclusionsResolved : settings.Config.ExclusionsResolved;
  // The files kept since the scan stay in the batches (planning keeps them,
  // and the restore records that go with them) but are counted out of the
  // clean's files from its start.
  std::vector<std::string> unexpanded;
  auto keepNow = match::Exclusions::Compile(exclusions, &unexpanded, &resolved);
  const bool keeping = keepNow && !keepNow->empty();
  auto keptOf = [&](const scanner::RuleFiles& rf, const std::vector<cleaner::Item>& items) -> int64_t {
    if (!keeping) return 0;
    const match::Exclusions::RootSpellings spellings(rf.Roots, platform::NativeStyle(),
                                                     match::Exclusions::NativeRealPath);
    match::Exclusions::Memo memo(*keepNow);
    int64_t kept = 0;
    for (const cleaner::Item& item : items)
      if (memo.Excludes(item.Path, spellings)) kept++;
    return kept;
  };
  std::vector<cleaner::RuleBatch> batches;
  batches.reserve(held.Rules.size());
  std::map<std::string, std::string> guardedApps;  // rule id -> app id
  for (const scanner::RuleFiles* rf : held.Rules) {
    if (!rf->GuardedApp.empty()) guardedApps[rf->RuleID] = rf->GuardedApp;
    cleaner::RuleBatch b;
    b.RuleID = rf->RuleID;
    b.Roots = rf->Roots;
    b.Permanent = rf->Permanent;
    b.Items = itemsOf(rf->Files);
    b.KeptBeforehand = keptOf(*rf, b.Items);
    wholeOf(rf->Files, b);
    b.Exclusions = exclusions;
    b.ExclusionsResolved = resolved;
    // What the trash cannot take goes for good, as its own batch, and only
    // when asked; what this user cannot remove (rf->Kept) never goes.
    const bool forGood = std::find(options.DeleteForGood.begin(), options.DeleteForGood.end(), rf->RuleID) !=
                         options.DeleteForGood.end();
    if (forGood && !rf->NoTrash.empty()) {
      cleaner::RuleBatch g;
      g.RuleID = rf->RuleID;
      g.Roots = rf->Roots;
      g.Permanent = true;
      g.Items = itemsOf(rf->NoTrash);
      g.KeptBeforehand = keptOf(*rf, g.Items);
      wholeOf(rf->NoTrash, g);
      g.Exclusions = exclusions;
      g.ExclusionsResolved = resolved;
      if (!b.Items.empty()) batches.push_back(std::move(b));
      batches.push_back(std::move(g));
      continue;
    }
    if (!b.Items.empty()) batches.push_back(std::move(b));
  }
  held.Rules.clear();
  held.Scan.reset();

  if (batches.empty()) {
    cleaner::CleanResult empty;
    complete(empty);
    return empty;
  }

  return jobs_.Run(ctx_, [&](const Context::Ptr& ctx) {
    return runClean(ctx, batches, guardedApps, options.Scheduled);
  });
}

Result<CleanPreview> CleanerService::PreviewClean(const PreviewRequest& request) const {
  // One held scan for the summary and the files.
  const auto held = store_.FilesFor(request.RuleIds);
  if (!held.Held || !held.Scan->Summary) return Fail("nothing has been scanned yet");
  std::set<std::string> permanent = permanent_ ? permanent_() : std::set<std::string>{};
  for (const scanner::RuleFiles* rf : held.Rules)
    if (rf->Permanent) permanent.insert(rf->RuleID);
  return PreviewOf(*held.Scan->Summary, request, permanent);
}

Result<Json> CleanerService::StartCleanForPage(const std::vector<std::string>& ruleIds, const CleanOptions& options) {
  auto result = StartClean(ruleIds, options);
  if (!result) return Fail(result.error());
  auto last = store_.LastClean();
  if (last && last->is_object() && last->value("sessionId", std::string()) == result->SessionID) return std::move(*last);
  return Json(*result);
}

Result<cleaner::CleanResult> CleanerService::runClean(const Context::Ptr& ctx,
                                                      const std::vector<cleaner::RuleBatch>& batches,
                                                      const std::map<std::string, std::string>& guardedApps,
                                                      bool scheduled) {
  // Asked afresh just before each guarded rule's batch: the program may have
  // started since the scan.
  const cleaner::BatchGate gate = [&](const cleaner::RuleBatch& b) -> std::optional<std::string> {
    auto app = guardedApps.find(b.RuleID);
    if (app == guardedApps.end()) return std::nullopt;
    return GuardReason(guard_, app->second);
  };
  auto result = engine_.Clean(
      ctx, batches, [this](const cleaner::CleanProgress& p) { emit("clean:progress", Json(p)); }, gate,
      scheduled);
  if (!result) {
    emit("clean:error", result.error().message());
    return Fail(result.error());
  }
  store_.Clear();
  // With no days to wait, what went to the trash is freed at once, and the
  // summary shows the space it gave back.
  std::optional<FreedClean> freed;
  const std::optional<int64_t> days = freeDays();
  if (days && *days == 0 && !result->SessionID.empty() && result->FilesRemoved > result->FilesDeleted) {
    if (auto f = freeNow(result->SessionID)) {
      for (cleaner::CleanDrive& d : result->Drives)
        for (const cleaner::CleanDrive& after : f->Drives)
          if (after.Drive == d.Drive) d.FreeAfter = after.FreeAfter;
      freed = std::move(*f);
    }
  }
  complete(*result, freed ? &*freed : nullptr, days);
  if (scheduled) (void)FreeExpired();
  return *result;
}

void CleanerService::complete(const cleaner::CleanResult& result, const FreedClean* freed,
                              const std::optional<int64_t>& days) {
  Json j = result;
  if (freed) {
    j["freedBy"] = freed->Freed.SessionID;
    j["freedAt"] = freed->FreedAt;
  } else if (result.FilesRemoved > result.FilesDeleted && !result.SessionID.empty()) {
    // From the session's start, as the history counts it.
    const std::string until =
        trashUntil(cleaner::LoadSessionSummary(logger_, result.SessionID).StartedAt, days);
    if (!until.empty()) j["trashUntil"] = until;
  }
  store_.PutClean(j);
  emit("clean:complete", j);
}

std::optional<int64_t> CleanerService::freeDays() const {
  auto loaded = config_.LoadEffective();
  if (loaded.Err || loaded.PolicyErr || !loaded.Rules->DeleteForGoodAllowed()) return std::nullopt;
  return loaded.Config.FreeTrashedAfterDays;
}

std::string CleanerService::trashUntil(const std::string& startedAt, const std::optional<int64_t>& days) const {
  if (!days) return {};
  const auto start = restore::ParseLogTime(startedAt);
  if (!start) return {};
  return cleaner::FormatLocalTimestamp(*start + static_cast<std::time_t>(*days) * 24 * 60 * 60);
}

Result<FreedClean> CleanerService::freeNow(const std::string& sessionId) {
  // Each drive measured once, just before anything goes.
  std::vector<cleaner::CleanDrive> drives;
  auto before = [&](const std::vector<std::string>& folders) {
    if (!driveOf_ || !freeBytes_) return;
    for (const std::string& folder : folders) {
      auto drive = driveOf_(folder);
      if (!drive || std::any_of(drives.begin(), drives.end(), [&](const auto& d) { return d.Drive == *drive; }))
        continue;
      if (auto free = freeBytes_(*drive)) drives.push_back({*drive, *free, *free});
    }
  };
  auto freed = restore::Free(logger_, sessionId, before);
  if (!freed) {
    if (freed.error().IsNotFound()) return Fail("no such clean session: " + sessionId);
    return Fail(freed.error());
  }
  for (cleaner::CleanDrive& d : drives)
    if (auto free = freeBytes_(d.Drive)) d.FreeAfter = *free;
  FreedClean out{std::move(*freed), std::move(drives), cleaner::FormatLocalTimestamp(now_())};
  // The summary of this clean, if it is the one shown, says so.
  store_.UpdateClean([&](Json& clean) {
    auto id = clean.find("sessionId");
    if (id == clean.end() || !id->is_string() || id->get<std::string>() != sessionId) return;
    clean["freedBy"] = out.Freed.SessionID;
    clean["freedAt"] = out.FreedAt;
    clean.erase("trashUntil");
    if (auto ds = clean.find("drives"); ds != clean.end() && ds->is_array())
      for (Json& d : *ds)
        for (const cleaner::CleanDrive& after : out.Drives)
          if (d.is_object() && d.value("drive", std::string()) == after.Drive) d["freeAfter"] = after.FreeAfter;
  });
  return out;
}

Result<FreedClean> CleanerService::FreeClean(const std::string& sessionId) {
  const ForgetUsageWalks forget;
  if (noLogDir_) return FailWrap("cannot free the clean", *noLogDir_);
  // Freeing removes from the trash for good.
  if (auto policy = config_.LoadPolicy(); !policy)
    return Fail(PolicyStopsClean(policy.error()));
  else if (!policy->DeleteForGoodAllowed())
    return Fail(forGoodRefused(*policy));
  return jobs_.Run(ctx_, [&](const Context::Ptr&) { return freeNow(sessionId); });
}

std::vector<restore::FreeResult> CleanerService::FreeExpired() {
  const ForgetUsageWalks forget;
  std::vector<restore::FreeResult> out;
  if (noLogDir_) return out;
  const std::optional<int64_t> days = freeDays();
  if (!days) return out;
  auto history = cleaner::ReadHistory(logger_);
  if (!history) return out;
  return expire(*history, *days);
}

std::vector<restore::FreeResult> CleanerService::expire(const std::vector<cleaner::SessionSummary>& history,
                                                        int64_t days) {
  std::vector<restore::FreeResult> out;
  const std::time_t now = now_();
  for (const cleaner::SessionSummary& s : history) {
    if (!s.Undoable) continue;
    const auto start = restore::ParseLogTime(s.StartedAt);
    if (!start || *start + static_cast<std::time_t>(days) * 24 * 60 * 60 > now) continue;
    // Undone or freed meanwhile (another program), it is refused untouched.
    if (auto freed = freeNow(s.SessionID)) out.push_back(std::move(freed->Freed));
  }
  return out;
}

void to_json(Json& j, const FreedClean& f) {
  j = f.Freed;
  j["drives"] = f.Drives;
  j["freedAt"] = f.FreedAt;
}

Json CleanerService::LastClean() const {
  auto clean = store_.LastClean();
  if (!clean) return Json(nullptr);
  // Undone since (from this page or the command line): said, so the page
  // offers no second undo.
  if (auto id = clean->find("sessionId"); id != clean->end() && id->is_string() && !noLogDir_) {
    if (auto h = cleaner::FindSession(logger_, id->get<std::string>())) {
      if (!h->UndoneBy.empty()) {
        (*clean)["undoneBy"] = h->UndoneBy;
        clean->erase("trashUntil");
      } else if (!h->FreedBy.empty()) {
        (*clean)["freedBy"] = h->FreedBy;
        (*clean)["freedAt"] = h->FreedAt;
        clean->erase("trashUntil");
      } else if (h->Undoable) {
        // The settings may have changed since the clean.
        const std::string until = trashUntil(h->StartedAt, freeDays());
        if (until.empty())
          clean->erase("trashUntil");
        else
          (*clean)["trashUntil"] = until;
      }
    }
  }
  return std::move(*clean);
}

Status CleanerService::OpenTrash() { return trash::OpenSystemTrash(); }

Result<restore::RestoreResult> CleanerService::UndoClean(const std::string& sessionId) {
  const ForgetUsageWalks forget;
  if (noLogDir_) return FailWrap("cannot undo", *noLogDir_);
  return jobs_.Run(ctx_, [&](const Context::Ptr&) -> Result<restore::RestoreResult> {
    auto undone = restore::Undo(logger_, sessionId, [this](std::string_view rule) { return undoRoots(rule); });
    if (!undone && undone.error().IsNotFound()) return Fail("no such clean session: " + sessionId);
    return undone;
  });
}

Result<std::vector<std::string>> CleanerService::Sessions() const {
  if (noLogDir_) return FailWrap("cannot list the clean sessions", *noLogDir_);
  return logger_.Sessions();
}

Result<std::vector<std::string>> CleanerService::ListSessions() const {
  if (noLogDir_) return FailWrap("cannot list the clean sessions", *noLogDir_);
  return logger_.List();
}

Result<std::string> CleanerService::LogFolder() const {
  if (noLogDir_) return Fail(*noLogDir_);
  return logger_.Dir();
}

bool IsPlainSessionID(std::string_view s) {
  if (s.empty() || s.size() > 128 || s.front() == '.') return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  });
}

namespace {

// Why a session named by the user cannot be read: the id first, then the
// log folder. kNotFound is kept for the session only.
Status checkSession(const std::string& sessionId, const std::optional<Error>& noLogDir) {
  if (!IsPlainSessionID(sessionId)) return Fail("not a session id: " + sessionId, ErrorKind::kInvalid);
  if (noLogDir) return Fail(noLogDir->message());
  return Ok();
}

}  // namespace

Status CleanerService::ForEachSessionLogLine(const std::string& sessionId,
                                             const std::function<bool(cleaner::LogLine&)>& fn) const {
  if (auto st = checkSession(sessionId, noLogDir_); !st) return st;
  auto read = cleaner::ForEachLogLine(logger_, sessionId, fn);
  if (!read) return Fail(read.error());
  return Ok();
}

Result<TrashedByClean> CleanerService::TrashedBy(const std::string& sessionId) const {
  if (auto st = checkSession(sessionId, noLogDir_); !st) return Fail(st.error());
  auto text = logger_.Read(sessionId);
  if (!text) return Fail(text.error());
  auto log = restore::ReadCleanSessionLog(sessionId, *text);
  if (!log) return Fail(log.error().message(), ErrorKind::kInvalid);
  TrashedByClean out;
  out.SessionID = sessionId;
  out.Items = static_cast<int64_t>(log->Trashed.size());
  for (const auto& t : log->Trashed) out.Files += t.Files, out.Bytes += t.Size;
  out.Ended = log->Ended;
  return out;
}

void to_json(Json& j, const InTrashTotal& t) {
  j = Json{{"cleans", t.Cleans}, {"items", t.Items}, {"files", t.Files}, {"bytes", t.Bytes},
           {"nextFreeAt", t.NextFreeAt.empty() ? Json(nullptr) : Json(t.NextFreeAt)}};
}

Result<InTrashTotal> CleanerService::InTrash() const {
  auto history = History();
  if (!history) return Fail(history.error());
  InTrashTotal out;
  for (const auto& h : *history) {
    if (h.Kind != cleaner::SessionKind::kClean || !h.Undoable) continue;
    auto trashed = TrashedBy(h.SessionID);
    if (!trashed || trashed->Items == 0) continue;
    out.Cleans++;
    out.Items += trashed->Items;
    out.Files += trashed->Files;
    out.Bytes += trashed->Bytes;
    // The same zone for every one: the earliest text is the earliest time.
    if (!h.TrashUntil.empty() && (out.NextFreeAt.empty() || h.TrashUntil < out.NextFreeAt))
      out.NextFreeAt = h.TrashUntil;
  }
  return out;
}

Result<std::vector<cleaner::SessionSummary>> CleanerService::History() const {
  if (noLogDir_) return FailWrap("cannot list the clean sessions", *noLogDir_);
  auto history = cleaner::ReadHistory(logger_);
  if (!history) return history;
  const std::optional<int64_t> days = freeDays();
  for (auto& h : *history)
    if (h.Undoable) h.TrashUntil = trashUntil(h.StartedAt, days);
  return history;
}

namespace {

Error logReadError(const Error& e, const std::string& sessionId) {
  if (e.IsNotFound()) return Error("no such clean session: " + sessionId);
  return e;
}

}  // namespace

Result<Json> CleanerService::SessionLog(const std::string& sessionId) const {
  if (noLogDir_) return FailWrap("cannot read the clean session", *noLogDir_);
  // What cleaner::LogEntries gives for the whole file, the file read in chunks.
  Json entries = Json::array();
  auto read = cleaner::ForEachLogLine(logger_, sessionId, [&](cleaner::LogLine& l) {
    if (!l.Damaged && cleaner::ShownEntry(l.Entry)) entries.push_back(std::move(l.Entry));
    return true;
  });
  if (!read) return Fail(logReadError(read.error(), sessionId));
  return entries;
}

Result<Json> CleanerService::SessionLog(const std::string& sessionId, int64_t offset, int64_t limit) const {
  if (noLogDir_) return FailWrap("cannot read the clean session", *noLogDir_);
  if (offset < 0) return Fail("the offset must be 0 or more");
  if (limit < 1) return Fail("the limit must be 1 or more");
  auto page = cleaner::ReadLogPage(logger_, sessionId, offset, std::min(limit, kMaxLogPage));
  if (!page) return Fail(logReadError(page.error(), sessionId));
  Json j = Json::object();
  j["entries"] = std::move(page->Entries);
  j["total"] = page->Total;
  j["offset"] = page->Offset;
  return j;
}

}  // namespace tidyhawk::services
