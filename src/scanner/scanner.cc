#include "scanner/scanner.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <stdexcept>
#include <tuple>

#include "platform/pathlex.h"
#include "platform/paths.h"
#include "match/casefold.h"
#include "scanner/classify.h"
#include "scanner/pages.h"
#include "scanner/scan_plan_internal.h"

namespace tidyhawk::scanner {

using match::Glob;
using match::AppendLower;
using match::Lower;

namespace {

constexpr size_t kSamples = 5;

struct TaskResult {
  const ScanTask* task = nullptr;
  std::vector<std::string> roots;
  std::vector<bool> narrow;  // per root: its target filters (does not take every file)
  FileList matches;  // largest first
  int64_t totalSize = 0;
  bool complete = false;  // every target was walked to its end
};

// Where a folder's path lies against some roots.
enum Where : uint8_t {
  kApart,     // neither at or below a root nor above one
  kBelow,     // at or below a root
  kOnTheWay,  // above a root: a folder below it may be at one
};

// Per folder of files: kBelow for those whose path (with its final
// separator) where() tells is at or below a root, else kApart. A folder's
// path is made only when its parent does not decide: what lies below a
// folder at a root is below it too, and below a folder apart from every
// root nothing is at one.
template <typename WhereFn>
std::vector<uint8_t> foldersBelow(const FileList& files, const WhereFn& where) {
  std::vector<uint8_t> state(files.FolderCount(), kApart);
  for (uint32_t f = 0; f < files.FolderCount(); ++f) {
    const uint32_t up = files.ParentOf(f);  // parents come before their folders
    if (up != FileList::kNoFolder && state[up] != kOnTheWay) {
      state[f] = state[up];
      continue;
    }
    state[f] = where(std::string_view(files.FolderPath(f)));
  }
  for (uint8_t& s : state)
    if (s == kOnTheWay) s = kApart;
  return state;
}

// The files of `donor` (a walk of a folder above `root`) that a walk of
// `root` with `target`'s pattern and minimum size would find: the same
// files, the same paths, the same pattern and size tests.
Result<FileList> deriveFiles(const FileList& donor, const std::string& root, const rules::Target& target) {
  std::optional<Glob> glob;
  if (!target.Pattern.empty()) {
    auto compiled = Glob::Compile(Lower(target.Pattern));
    if (!compiled) return std::unexpected(compiled.error());
    glob = std::move(*compiled);
  }
  const std::string prefix = root + "/";
  // Lower-cased name by name, as the walker does.
  auto appendRel = [](std::string& candidate, std::string_view rel) {
    for (size_t slash; (slash = rel.find('/')) != std::string_view::npos; rel.remove_prefix(slash + 1)) {
      AppendLower(candidate, rel.substr(0, slash));
      candidate.push_back('/');
    }
    AppendLower(candidate, rel);
  };
  // Per donor folder, whether it lies below root, and then its path below
  // root as the pattern reads it: made once per folder, from its parent's.
  const std::vector<uint8_t> under = foldersBelow(donor, [&](std::string_view path) {
    return path.starts_with(prefix) ? kBelow : std::string_view(prefix).starts_with(path) ? kOnTheWay : kApart;
  });
  std::vector<std::string> folderRel(glob ? donor.FolderCount() : 0);
  std::vector<uint8_t> relMade(glob ? donor.FolderCount() : 0, 0);
  auto below = [&](uint32_t f) {
    if (under[f] != kBelow) return false;
    if (glob && !relMade[f]) {
      relMade[f] = 1;
      const std::string path = donor.FolderPath(f);
      appendRel(folderRel[f], std::string_view(path).substr(prefix.size()));
    }
    return true;
  };
  std::vector<size_t> chosen;
  std::string path, candidate;
  for (size_t k = 0; k < donor.size(); ++k) {
    if (target.MinSize > 0 && donor.SizeAt(k) < target.MinSize) continue;
    const uint32_t f = donor.FolderOf(k);
    if (f != FileList::kNoFolder) {
      if (!below(f)) continue;
      if (glob) {
        candidate.assign(folderRel[f]);
        AppendLower(candidate, donor.NameAt(k));
        if (!glob->Match(candidate)) continue;
      }
      chosen.push_back(k);
      continue;
    }
    path.clear();
    donor.AppendPath(k, path);
    if (!path.starts_with(prefix)) continue;
    if (glob) {
      candidate.clear();
      appendRel(candidate, std::string_view(path).substr(prefix.size()));
      if (!glob->Match(candidate)) continue;
    }
    chosen.push_back(k);
  }
  FileList out;
  out.AppendFrom(donor, chosen);
  return out;
}

// Runs functions on their own threads, at most `limit` at once. The first
// failure cancels the group's context; later ones are dropped.
class TaskGroup {
 public:
  TaskGroup(Context::Ptr ctx, int limit) : ctx_(std::move(ctx)), limit_(limit < 1 ? 1 : limit) {}
  ~TaskGroup() { join(); }

  // Waits while the limit is reached, then starts `fn`.
  void go(std::function<Status()> fn) {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return running_ < limit_; });
      ++running_;
    }
    try {
      threads_.emplace_back([this, fn = std::move(fn)]() noexcept { run(fn); });
    } catch (const std::system_error&) {
      run(fn);  // no thread to be had: run it here rather than not at all
    }
  }

  // Waits for every function; returns the first failure.
  Status wait() {
    join();
    std::lock_guard lock(mu_);
    if (first_) return std::unexpected(*first_);
    return Ok();
  }

 private:
  void run(const std::function<Status()>& fn) noexcept {
    std::optional<Error> err;
    try {
      if (auto st = fn(); !st) err = st.error();
    } catch (const std::exception& e) {
      err = Error(std::string("scan task: ") + e.what());
    } catch (...) {
      err = Error("scan task: unexpected failure");
    }
    std::lock_guard lock(mu_);
    if (err) {
      if (!first_) first_ = std::move(err);
      ctx_->Cancel();
    }
    --running_;
    cv_.notify_one();
  }

  void join() {
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
  }

  const Context::Ptr ctx_;
  const int limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;               // guarded by mu_
  std::optional<Error> first_;    // guarded by mu_
  std::vector<std::thread> threads_;  // touched only by the thread that calls go and wait
};

// The set of claimed paths: open addressing over references to the entries
// of the lists themselves. 8 bytes a slot at a load of at most 3/4.
class ClaimSet {
 public:
  ClaimSet(const std::vector<TaskResult>& results, size_t n) : results_(results) {
    if (results.size() > UINT16_MAX) throw std::length_error("scan: too many rules at once");
    slots_.assign(std::max<size_t>(16, n + n / 3 + 1), {});
  }
  struct Ref {
    uint16_t tag = 0;  // part of the path's hash; 0: a free slot
    uint16_t list = 0;
    uint32_t entry = 0;
  };
  // Claims the path of entry `k` of list `list` for it when no entry claimed
  // that path before. Returns the slot of the path's holder: {list, k} when
  // newly claimed, else the earlier holder, which the caller may hand over
  // with take().
  Ref& claim(uint32_t list, uint32_t k) {
    const FileList& files = results_[list].matches;
    path_.clear();
    files.AppendPath(k, path_);
    const uint64_t h = std::hash<std::string_view>{}(path_);
    const uint16_t tag = static_cast<uint16_t>(h >> 48) | 1;
    const size_t cap = slots_.size();
    for (size_t i = static_cast<size_t>((static_cast<unsigned __int128>(h) * cap) >> 64);; i = i + 1 == cap ? 0 : i + 1) {
      Ref& slot = slots_[i];
      if (slot.tag == 0) {
        slot = {tag, static_cast<uint16_t>(list), k};
        return slot;
      }
      if (slot.tag == tag && results_[slot.list].matches.PathEquals(slot.entry, path_)) return slot;
    }
  }
  static void take(Ref& slot, uint32_t list, uint32_t k) {
    slot.list = static_cast<uint16_t>(list);
    slot.entry = k;
  }
  // The path of the last claim.
  const std::string& path() const { return path_; }

 private:
  const std::vector<TaskResult>& results_;
  std::vector<Ref> slots_;
  std::string path_;  // scratch
};

// Runs the tasks of `plan`, at most `concurrency` at once, each on its own
// thread under a context derived from `parent`: first every task that walks
// only, then those that read off a donor's finished list (or walk after all,
// when the donor's walk did not finish). Each finished task is reported to
// `emitter`. The results refer to the plan's tasks, in no set order. Fails
// with a task's failure unless `parent` was cancelled; a cancelled scan
// returns what finished.
Result<std::vector<TaskResult>> runWalks(const ScanPlan& plan, const Walker& walker, const Context::Ptr& parent,
                                         int concurrency, ProgressEmitter& emitter) {
  constexpr size_t kNone = ScanPlan::kNone;
  const std::vector<ScanTask>& tasks = plan.Tasks;
  const auto total = static_cast<int64_t>(tasks.size());

  std::mutex resultsMu;
  std::vector<TaskResult> results;  // guarded by resultsMu
  results.reserve(tasks.size());
  std::atomic<int64_t> done{0}, filesFound{0}, bytesFound{0};
  std::vector<const FileList*> donorFiles(tasks.size(), nullptr);  // set between the two rounds

  const Context::Ptr child = parent->Derive();
  auto run = [&](size_t i) -> Status {
    const ScanTask& task = tasks[i];
    if (child->Cancelled()) return std::unexpected(CancelledError());
    TaskResult r;
    r.task = &task;
    r.complete = true;
    for (size_t k = 0; k < task.Targets->size(); ++k) {
      const std::string& root = plan.Roots[i][k];
      if (root.empty()) continue;  // left out, with a warning
      const rules::Target& target = (*task.Targets)[k];
      r.roots.push_back(root);
      r.narrow.push_back(!TakesEverything(target));
      const size_t donor = plan.DonorOf[i][k];
      auto found = donor != kNone && donorFiles[donor] ? deriveFiles(*donorFiles[donor], root, target)
                                                       : walker.Walk(child, root, target);
      if (!found) {
        r.complete = false;
        continue;  // missing folder, bad pattern or cancelled: drop this target
      }
      r.matches.Append(std::move(*found));
    }
    // Growth by doubling can leave half the list unused until the clean.
    r.matches.ShrinkToFit();
    for (size_t k = 0; k < r.matches.size(); ++k) r.totalSize += r.matches.SizeAt(k);
    r.matches.SortBySizeDescending();
    const auto count = static_cast<int64_t>(r.matches.size());
    const int64_t size = r.totalSize;
    {
      std::lock_guard lock(resultsMu);
      results.push_back(std::move(r));  // never reallocates: reserved for every task
    }
    ScanProgress p;
    p.CurrentRule = task.Rule->Name;
    p.RulesTotal = total;
    p.RulesDone = done.fetch_add(1) + 1;
    filesFound.fetch_add(count);
    bytesFound.fetch_add(size);
    p.FilesFound = filesFound.load();
    p.BytesFound = bytesFound.load();
    p.Percent = static_cast<double>(p.RulesDone) / static_cast<double>(std::max<int64_t>(total, 1)) * 100;
    emitter.report(p);
    return Ok();
  };
  for (bool second : {false, true}) {
    if (second) {
      if (!plan.HasLater()) break;
      ReleaseFreePages();  // what the first round's walks left behind, before the copies
      for (const TaskResult& r : results)
        if (r.complete) donorFiles[static_cast<size_t>(r.task - tasks.data())] = &r.matches;
    }
    TaskGroup group(child, concurrency);
    for (size_t i = 0; i < tasks.size(); ++i)
      if (plan.Later[i] == second) group.go([&run, i] { return run(i); });
    auto waited = group.wait();
    if (!waited && !parent->Cancelled()) return std::unexpected(waited.error());
  }
  return results;
}


// How closely the task's targets hold path: the depth of the deepest target
// folder holding it, then whether a target of that depth filters its files
// (an editor's log pattern over the folder its cache rule takes whole).
// {-1, false} when none holds it.
std::pair<int, bool> claimStrength(const TaskResult& r, std::string_view path) {
  const auto style = platform::NativeStyle();
  std::pair<int, bool> best{-1, false};
  for (size_t k = 0; k < r.roots.size(); ++k)
    if (platform::IsUnder(path, r.roots[k], style))
      best = std::max(best, {platform::PathDepth(r.roots[k], style), r.narrow[k]});
  return best;
}

// A root as the paths below it start: without a final separator, unless it
// is a top ("/", "C:\\").
std::string_view rootText(std::string_view root) {
  while (root.size() > 1 && (root.back() == '/' || root.back() == '\\') && !(root.size() == 3 && root[1] == ':'))
    root.remove_suffix(1);
  return root;
}

// Whether path (a folder path with its final separator, or a root) lies at
// or below root, as text.
bool atOrBelow(std::string_view path, std::string_view root) {
  if (!path.starts_with(root)) return false;
  if (path.size() == root.size()) return true;
  const char last = root.back(), next = path[root.size()];
  return last == '/' || last == '\\' || next == '/' || next == '\\';
}

// The roots at or below another root of the scan (of another rule, or
// another target of the same rule): only below these can a file be found
// twice, since every path of a list starts with one of its roots.
std::vector<std::string> contestedRoots(const std::vector<TaskResult>& results) {
  std::vector<std::string_view> roots;
  for (const auto& r : results)
    for (const auto& root : r.roots) roots.push_back(rootText(root));
  std::vector<std::string> contested;
  for (size_t a = 0; a < roots.size(); ++a)
    for (size_t b = 0; b < roots.size(); ++b)
      if (a != b && atOrBelow(roots[a], roots[b])) {
        contested.emplace_back(roots[a]);
        break;
      }
  return contested;
}

// Per folder of files: whether it lies at or below a contested root.
std::vector<uint8_t> sharedFolders(const FileList& files, const std::vector<std::string>& contested) {
  if (contested.empty()) return std::vector<uint8_t>(files.FolderCount(), kApart);
  return foldersBelow(files, [&](std::string_view path) {
    Where w = kApart;
    for (const std::string& c : contested) {
      if (atOrBelow(path, c)) return kBelow;
      if (c.starts_with(path)) w = kOnTheWay;  // path ends with its separator: a folder above c
    }
    return w;
  });
}

// Files a path found by several rules under the rule that holds it most
// closely (claimStrength: the thumbnails under the thumbnail rule, not under
// the cache folder that holds them); between equals, under the rule that
// sorts first. Then builds the records the caller keeps.
scanner::Scan assemble(std::vector<TaskResult>& results) {
  std::sort(results.begin(), results.end(), [](const TaskResult& a, const TaskResult& b) {
    const bool as = a.task->Category == "system", bs = b.task->Category == "system";
    return std::tie(as, a.task->Category, a.task->Rule->ID) < std::tie(bs, b.task->Category, b.task->Rule->ID);
  });

  // Mark first, drop later: the claimed set refers to the entries in place.
  // Only files below a contested folder can be found twice: those are
  // looked up by path, every other file is its rule's alone.
  std::vector<std::vector<bool>> keep(results.size());
  {
    const std::vector<std::string> contested = contestedRoots(results);
    std::vector<std::vector<uint8_t>> shared(results.size());
    size_t all = 0;
    for (size_t i = 0; i < results.size(); ++i) {
      shared[i] = sharedFolders(results[i].matches, contested);
      const FileList& files = results[i].matches;
      for (size_t k = 0; k < files.size(); ++k)
        if (files.FolderOf(k) == FileList::kNoFolder || shared[i][files.FolderOf(k)] == kBelow) all++;
    }
    ClaimSet claimed(results, all);
    for (size_t i = 0; i < results.size(); ++i) {
      auto& r = results[i];
      keep[i].assign(r.matches.size(), false);
      r.totalSize = 0;
      for (size_t k = 0; k < r.matches.size(); ++k) {
        const uint32_t folder = r.matches.FolderOf(k);
        if (folder != FileList::kNoFolder && shared[i][folder] != kBelow) {
          keep[i][k] = true;
          r.totalSize += r.matches.SizeAt(k);
          continue;
        }
        const auto me = static_cast<uint32_t>(i), entry = static_cast<uint32_t>(k);
        ClaimSet::Ref& holder = claimed.claim(me, entry);
        if (holder.list != me || holder.entry != entry) {
          // A later rule takes the file over only from a shallower folder.
          if (holder.list == me) continue;  // the same file under two of one rule's targets
          auto& prev = results[holder.list];
          if (claimStrength(r, claimed.path()) <= claimStrength(prev, claimed.path())) continue;
          keep[holder.list][holder.entry] = false;
          prev.totalSize -= prev.matches.SizeAt(holder.entry);
          ClaimSet::take(holder, me, entry);
        }
        keep[i][k] = true;
        r.totalSize += r.matches.SizeAt(k);
      }
    }
  }

  scanner::Scan scan;
  scan.Summary = std::make_shared<ScanResult>();
  ScanResult& sum = *scan.Summary;
  for (size_t i = 0; i < results.size(); ++i) {
    auto& r = results[i];
    r.matches.Keep(keep[i]);
    keep[i] = {};
    const size_t kept = r.matches.size();

    const rules::Rule& rule = *r.task->Rule;
    RuleSummary line;
    line.RuleID = rule.ID;
    line.RuleName = rule.Name;
    line.Description = rule.Description;
    line.Risk = rule.Risk;
    line.Category = r.task->Category.empty() ? "other" : r.task->Category;
    line.FileCount = static_cast<int64_t>(kept);
    line.TotalSize = r.totalSize;
    for (const rules::Target& target : *r.task->Targets) line.Targets.push_back(target.Path);
    for (size_t k = 0; k < std::min(kept, kSamples); ++k) line.SampleFiles.push_back(r.matches[k]);
    sum.TotalFiles += line.FileCount;
    sum.TotalSize += line.TotalSize;

    RuleFiles files;
    files.RuleID = rule.ID;
    files.Roots = std::move(r.roots);
    files.Files = std::move(r.matches);
    files.Permanent = rule.Permanent;
    scan.Files[rule.ID] = std::move(files);

    auto category = line.Category;
    sum.Categories[category].push_back(std::move(line));
  }
  return scan;
}

}  // namespace

int Engine::Processors() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

Result<scanner::Scan> Engine::Scan(const Context::Ptr& ctx, const std::vector<rules::Rule>& rules,
                                   const std::map<std::string, std::string>& categories,
                                   std::string_view osKey, const ScanProgressCallback& progress) const {
  const auto start = std::chrono::steady_clock::now();

  ScanPlan plan = PlanScan(rules, categories, osKey, sharedWalks_);
  const auto total = static_cast<int64_t>(plan.Tasks.size());
  ProgressEmitter emitter(progress, total);
  ScanProgress first;
  first.RulesTotal = total;
  emitter.deliver(first);

  const Context::Ptr parent = ctx ? ctx : Context::Background();
  auto results = runWalks(plan, *walker_, parent, Concurrency(), emitter);
  if (!results) return std::unexpected(results.error());
  const bool cancelled = parent->Cancelled();

  ReleaseFreePages();
  scanner::Scan scan = assemble(*results);
  std::shared_ptr<const KeepSettings> keep;
  {
    std::lock_guard lock(keepMu_);
    keep = keep_;
  }
  if (keep) ApplyKeep(scan, *keep, Concurrency());
  ClassifyScan(scan);
  scan.Summary->Duration =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()) / 1e9;
  scan.Summary->Cancelled = cancelled;
  scan.Summary->Warnings = std::move(plan.Warnings);

  ScanProgress last;
  last.RulesTotal = total;
  last.RulesDone = total;
  last.FilesFound = scan.Summary->TotalFiles;
  last.BytesFound = scan.Summary->TotalSize;
  last.Percent = 100;
  emitter.deliver(last);
  return scan;
}

}  // namespace tidyhawk::scanner
