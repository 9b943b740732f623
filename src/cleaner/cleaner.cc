#include "cleaner/cleaner.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/throttle.h"
#include "platform/paths.h"
#include "trash/places.h"
#include "trash/trash.h"

namespace tidyhawk::cleaner {

namespace {

// The throttle between the engine and the progress callback, local to one
// clean.
class ProgressEmitter {
 public:
  ProgressEmitter(const CleanProgressCallback& cb, int64_t total, const EngineOps& ops)
      : cb_(cb), total_(total), throttle_(kProgressInterval, ops.Now) {}

  // After every target, whatever its outcome.
  void advance(int64_t files, int64_t bytes, std::string_view path, std::string_view rule) {
    done_ += files;
    bytes_ += bytes;
    path_.assign(path);
    rule_.assign(rule);
    if (throttle_.Due()) emit();
  }

  // Items the clean leaves by the user's wish: out of the count, not done.
  void leave(int64_t files) {
    total_ = std::max(done_, total_ - files);
    if (throttle_.Due()) emit();
  }

  void emit() {
    if (!cb_) return;
    CleanProgress p;
    p.CurrentPath = ShortenPath(path_);
    p.CurrentRule = rule_;
    p.FilesTotal = total_;
    p.FilesDone = done_;
    p.BytesCleaned = bytes_;
    p.Percent = CleanProgress::PercentOf(done_, total_);
    cb_(p);
    throttle_.Sent();
  }

 private:
  const CleanProgressCallback& cb_;
  int64_t total_;
  Throttle throttle_;  // the first report starts it; the last is not held back
  int64_t done_ = 0;
  int64_t bytes_ = 0;
  std::string path_;
  std::string rule_;
};

// One error, of `files` items: always logged, counted under its cause,
// sampled while there are fewer than ten samples.
void note(Session& session, CleanResult& result, std::string_view path, const Error& error, int64_t files,
          std::string_view rule) {
  session.Failed(path, error.message(), rule);
  const std::string& reason = error.root().message();
  auto group = std::find_if(result.Failures.begin(), result.Failures.end(),
                            [&](const CleanFailure& f) { return f.Reason == reason; });
  if (group == result.Failures.end())
    group = result.Failures.insert(result.Failures.end(), {reason, 0, {}, std::string(trash::CauseCode(error))});
  group->Files += files;
  if (group->Paths.size() < kMaxFailurePaths) group->Paths.emplace_back(path);
  if (result.ErrorSamples.size() >= kMaxErrorSamples) return;
  result.ErrorSamples.push_back(fmt::format("{}: {}", path, error.message()));
}

// Items a target left because they changed or vanished since the scan:
// grouped under their own reason beside the failures, without counting as
// errors (they are counted as skipped and logged as such).
void sinceScan(CleanResult& result, std::string_view path, std::string_view reason, int64_t files) {
  auto group = std::find_if(result.Failures.begin(), result.Failures.end(),
                            [&](const CleanFailure& f) { return f.Reason == reason; });
  if (group == result.Failures.end()) {
    const std::string_view code = reason == kChangedSinceScan ? kChangedSinceScanCode
                                  : reason == kGoneSinceScan  ? kGoneSinceScanCode
                                                              : std::string_view();
    group = result.Failures.insert(result.Failures.end(), {std::string(reason), 0, {}, std::string(code)});
  }
  group->Files += files;
  if (group->Paths.size() < kMaxFailurePaths) group->Paths.emplace_back(path);
}

}  // namespace

std::string ShortenPath(std::string_view path) {
  if (path.empty()) return {};
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); i++) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() <= 2) return std::string(path);
  return fmt::format(".../{}/{}", parts[parts.size() - 2], parts.back());
}

const EngineOps& SystemEngineOps() {
  static const EngineOps ops = [] {
    EngineOps o;
    o.Style = platform::NativeStyle();
    o.Plan = [](const RuleBatch& b) { return PlanBatch(b); };
    o.Open = [](const RuleBatch& b, const PlanResult& p, const std::string& journalDir, const AnchorHooks& h) {
      return OpenAnchor(b, p, journalDir, h);
    };
    o.Recover = [](const std::string& journalDir) { RecoverInterruptedMoves(journalDir); };
    o.DriveOf = [](const std::string& folder) -> std::optional<std::string> {
      trash::Places places;
      auto p = places.Of(folder);
      if (!p) return std::nullopt;
      return p->Drive;
    };
    o.FreeBytes = [](const std::string& drive) -> std::optional<int64_t> {
      auto s = trash::SpaceOf(drive);
      if (!s) return std::nullopt;
      return s->FreeBytes;
    };
    o.Now = [] { return std::chrono::steady_clock::now(); };
    return o;
  }();
  return ops;
}

Engine::Engine(Logger logger, EngineOps ops) : logger_(std::move(logger)), ops_(std::move(ops)) {}

Result<CleanResult> Engine::Clean(const Context::Ptr& ctx,
                                       const std::vector<RuleBatch>& batches,
                                       const CleanProgressCallback& progress, const BatchGate& gate,
                                       bool scheduled) const {
  const auto start = ops_.Now();
  if (ops_.Recover) ops_.Recover(logger_.Dir());
  auto opened = logger_.Start(scheduled);
  if (!opened) return FailWrap("could not open the clean log", opened.error());
  // Closed on every way out by its destructor; a close error is ignored.
  std::unique_ptr<Session> session = std::move(*opened);
  auto cancelled = [&] { return ctx && ctx->Cancelled(); };

  int64_t total = 0;
  for (const RuleBatch& b : batches)
    total += static_cast<int64_t>(b.Items.size()) - std::clamp<int64_t>(b.KeptBeforehand, 0, b.Items.size());

  CleanResult result;
  result.SessionID = session->ID();
  if (ops_.DriveOf && ops_.FreeBytes) {
    for (const RuleBatch& b : batches) {
      for (const std::string& root : b.Roots) {
        auto drive = ops_.DriveOf(root);
        if (!drive || std::any_of(result.Drives.begin(), result.Drives.end(),
                                  [&](const CleanDrive& d) { return d.Drive == *drive; }))
          continue;
        if (auto free = ops_.FreeBytes(*drive)) result.Drives.push_back({*drive, *free, *free});
      }
    }
  }
  ProgressEmitter emitter(progress, total, ops_);
  emitter.emit();

  for (const RuleBatch& batch : batches) {
    if (cancelled()) {
      result.Cancelled = true;
      break;
    }
    if (gate) {
      if (std::optional<std::string> reason = gate(batch)) {
        const auto files = static_cast<int64_t>(batch.Items.size());
        int64_t bytes = 0;
        for (const Item& it : batch.Items) bytes += it.Size;
        result.Skipped += files;
        auto group = std::find_if(result.Failures.begin(), result.Failures.end(),
                                  [&](const CleanFailure& f) { return f.Reason == *reason; });
        if (group == result.Failures.end()) group = result.Failures.insert(result.Failures.end(), {*reason, 0, {}});
        group->Files += files;
        for (const std::string& root : batch.Roots)
          if (group->Paths.size() < kMaxFailurePaths) group->Paths.push_back(root);
        session->Skipped(batch.Roots.empty() ? std::string_view() : std::string_view(batch.Roots.front()), files,
                         *reason, batch.RuleID);
        emitter.advance(files - std::clamp<int64_t>(batch.KeptBeforehand, 0, files), bytes, {}, batch.RuleID);
        continue;
      }
    }
    const PlanResult planned = ops_.Plan(batch);
    for (const std::string& path : planned.Refused) {
      result.Errors++;
      note(*session, result, path, Error(std::string(kOutsideRootsMessage)), 1, batch.RuleID);
    }
    // What the user's exclusions keep is left as it is, and counted so.
    if (!planned.Excluded.empty()) {
      const auto kept = static_cast<int64_t>(planned.Excluded.size());
      result.Skipped += kept;
      // Those counted out beforehand are out already; the rest leave the
      // count now.
      emitter.leave(std::max<int64_t>(0, kept - batch.KeptBeforehand));
    }
    std::unique_ptr<Anchor> anchor = ops_.Open(batch, planned, logger_.Dir(), ops_.Hooks);
    // Each item's line is on disk before the item moves (Session::Trashing).
    if (!batch.Permanent)
      anchor->SetWriteAhead([&session, &batch](const TrashIntent& item) {
        TrashIntent logged = item;
        logged.Rule = batch.RuleID;
        return session->Trashing(logged);
      });
    for (const PlanTarget& t : planned.Targets) {
      if (cancelled()) {
        result.Cancelled = true;
        break;
      }
      TargetOutcome o = anchor->Remove(t);
      if (o.Err) {
        const int64_t failed = std::max<int64_t>(0, t.Files - o.Removed - o.Skipped);
        result.Errors += failed;
        note(*session, result, t.Path, *o.Err, failed, batch.RuleID);
      }
      result.Skipped += o.Skipped + o.Added;
      if (o.Skipped > 0) {
        // A folder's items found gone are named one by one; the rest by the folder.
        int64_t named = 0;
        if (o.SkipReason.empty())
          for (const std::string& gone : o.Gone) {
            if (named == o.Skipped) break;
            sinceScan(result, gone, kGoneSinceScan, 1);
            named++;
          }
        if (o.Skipped > named)
          sinceScan(result, t.Path, o.SkipReason.empty() ? kGoneSinceScan : kChangedSinceScan, o.Skipped - named);
      }
      if (o.Removed > 0) {
        result.FilesRemoved += o.Removed;
        result.BytesFreed += o.Bytes;
        if (batch.Permanent) {
          result.FilesDeleted += o.Removed;
          result.BytesReclaimed += o.Bytes;
          // A folder that kept something (found since the scan, changed or
          // not removable) is still there: not logged as deleted.
          if (t.Dir && (o.Added > 0 || !o.SkipReason.empty() || o.Err))
            session->DeletedPartly(t.Path, o.Removed, o.Bytes, batch.RuleID);
          else
            session->Deleted(t.Path, o.Removed, o.Bytes, batch.RuleID);
        } else {
          session->Removed(t.Path, o.Removed, o.Bytes, batch.RuleID);
        }
      }
      if (!o.SkipReason.empty()) session->Skipped(t.Path, o.Skipped + o.Added, o.SkipReason, batch.RuleID);
      emitter.advance(t.Files, t.Bytes, t.Path, batch.RuleID);
    }
    if (result.Cancelled) break;
    anchor->Prune(planned.Targets);
  }

  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(ops_.Now() - start).count();
  result.Duration = static_cast<double>(elapsed / 1'000'000'000) +
                    static_cast<double>(elapsed % 1'000'000'000) / 1e9;
  emitter.emit();
  for (CleanDrive& d : result.Drives)
    if (auto free = ops_.FreeBytes(d.Drive)) d.FreeAfter = *free;
  session->End(result);
  // What was removed stays reported; the log's own failure is said beside it.
  Status closed = session->Close();
  if (!closed) result.LogError = closed.error().message();
  return result;
}

}  // namespace tidyhawk::cleaner
