#include "cleaner/cleaner.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "cleaner/remove.h"
#include "platform/paths.h"

namespace tidyhawk::cleaner {

namespace fs = std::filesystem;

namespace {

fs::path FsPath(std::string_view p) {
  return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(p.data()), p.size()));
}

// The throttle between the engine and the progress callback, local to one
// clean.
class ProgressEmitter {
 public:
  ProgressEmitter(const ProgressCallback& cb, int64_t total, const EngineOps& ops)
      : cb_(cb), total_(total), ops_(ops) {}

  // After every target, whatever its outcome.
  void advance(int64_t files, int64_t bytes, std::string_view path, std::string_view rule) {
    done_ += files;
    bytes_ += bytes;
    path_.assign(path);
    rule_.assign(rule);
    if (!last_ || ops_.now() - *last_ >= kProgressInterval) emit();
  }

  void emit() {
    if (!cb_) return;
    Progress p;
    p.CurrentPath = shortenPath(path_);
    p.CurrentRule = rule_;
    p.FilesTotal = total_;
    p.FilesDone = done_;
    p.BytesCleaned = bytes_;
    p.Percent = Progress::PercentOf(done_, total_);
    cb_(p);
    last_ = ops_.now();
  }

 private:
  const ProgressCallback& cb_;
  const int64_t total_;
  const EngineOps& ops_;
  int64_t done_ = 0;
  int64_t bytes_ = 0;
  std::string path_;
  std::string rule_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// One error: always logged, sampled while there are fewer than ten samples.
void note(Session& session, Result& result, std::string_view path, std::string_view error) {
  session.Failed(path, error);
  if (result.ErrorSamples.size() >= kMaxErrorSamples) return;
  result.ErrorSamples.push_back(fmt::format("{}: {}", path, error));
}

// One target by either road.
Status remove(const EngineOps& ops, const std::string& path, bool permanent) {
  if (permanent) return ops.removeAll(path);
  trash::TrashResult r = ops.moveToTrash({path});
  if (!r.Failures.empty()) return Fail(std::move(r.Failures.front().Err));
  return Ok();
}

// Deepest first; folders of equal depth keep their relative order.
void sortByDepthDesc(std::vector<std::string>& dirs, PathStyle style) {
  std::stable_sort(dirs.begin(), dirs.end(), [style](const std::string& a, const std::string& b) {
    return pathDepth(a, style) > pathDepth(b, style);
  });
}

// Deletes the folders that are empty now on the way from each target up to
// (not including) its root. Deletion of an empty folder is always direct,
// whichever road the batch used. Every failure is ignored.
void pruneEmptyDirs(const EngineOps& ops, const std::vector<std::string>& roots,
                    const std::vector<Target>& targets) {
  const std::vector<std::string> rootList = cleanRoots(roots, ops.style);
  const std::unordered_set<std::string> rootSet(rootList.begin(), rootList.end());
  std::vector<std::string> candidates;
  // A folder met again has had its ancestors added already.
  std::unordered_set<std::string> seen;
  for (const Target& t : targets) {
    std::string dir = parentDir(t.Path, ops.style);
    while (!rootSet.contains(dir) && !isVolumeTop(dir, ops.style) &&
           underAnyRoot(dir, rootList, ops.style)) {
      if (!seen.insert(dir).second) break;
      candidates.push_back(dir);
      dir = parentDir(dir, ops.style);
    }
  }
  sortByDepthDesc(candidates, ops.style);
  for (const std::string& dir : candidates) {
    auto entries = ops.listDir(dir);
    if (entries && entries->empty()) (void)ops.removeEmptyDir(dir);
  }
}

}  // namespace

std::string shortenPath(std::string_view path) {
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
    o.style = platform::NativeStyle();
    o.plan = [](const RuleBatch& b) { return plan(b); };
    o.stat = [](const std::string& path) -> Status {
      std::error_code ec;
      (void)fs::symlink_status(FsPath(path), ec);
      if (ec) return Fail(FromErrorCode(ec));
      return Ok();
    };
    o.removeAll = [](const std::string& path) { return removeAll(path); };
    o.moveToTrash = [](const std::vector<std::string>& paths) { return trash::moveToTrash(paths); };
    o.listDir = [](const std::string& dir) { return SystemDisk().listDir(dir); };
    o.removeEmptyDir = [](const std::string& dir) { return removeEmptyDir(dir); };
    o.now = [] { return std::chrono::steady_clock::now(); };
    return o;
  }();
  return ops;
}

Engine::Engine(Logger logger, EngineOps ops) : logger_(std::move(logger)), ops_(std::move(ops)) {}

tidyhawk::Result<Result> Engine::Clean(const Context::Ptr& ctx,
                                       const std::vector<RuleBatch>& batches,
                                       const ProgressCallback& progress) const {
  const auto start = ops_.now();
  auto opened = logger_.Start();
  if (!opened) return FailWrap("could not open the clean log", opened.error());
  // Closed on every way out by its destructor; a close error is ignored.
  std::unique_ptr<Session> session = std::move(*opened);
  auto cancelled = [&] { return ctx && ctx->Cancelled(); };

  int64_t total = 0;
  for (const RuleBatch& b : batches) total += static_cast<int64_t>(b.Items.size());

  Result result;
  result.SessionID = session->ID();
  ProgressEmitter emitter(progress, total, ops_);
  emitter.emit();

  for (const RuleBatch& batch : batches) {
    if (cancelled()) {
      result.Cancelled = true;
      break;
    }
    const PlanResult planned = ops_.plan(batch);
    for (const std::string& path : planned.Refused) {
      result.Errors++;
      note(*session, result, path, kOutsideRootsMessage);
    }
    for (const Target& t : planned.Targets) {
      if (cancelled()) {
        result.Cancelled = true;
        break;
      }
      Status st = ops_.stat(t.Path);
      if (!st && st.error().IsNotFound()) {
        result.Skipped += t.Files;
      } else if (Status removed = remove(ops_, t.Path, batch.Permanent); !removed) {
        result.Errors += t.Files;
        note(*session, result, t.Path, removed.error().message());
      } else {
        result.FilesRemoved += t.Files;
        result.BytesFreed += t.Bytes;
        if (batch.Permanent) result.BytesReclaimed += t.Bytes;
        session->Removed(t.Path, t.Files, t.Bytes);
      }
      emitter.advance(t.Files, t.Bytes, t.Path, batch.RuleID);
    }
    if (result.Cancelled) break;
    pruneEmptyDirs(ops_, batch.Roots, planned.Targets);
  }

  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(ops_.now() - start).count();
  result.Duration = static_cast<double>(elapsed / 1'000'000'000) +
                    static_cast<double>(elapsed % 1'000'000'000) / 1e9;
  emitter.emit();
  session->End(result);
  (void)session->Close();
  return result;
}

}  // namespace tidyhawk::cleaner
