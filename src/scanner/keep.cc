#include "scanner/keep.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/pathlex.h"
#include "trash/record_path.h"
#include "scanner/keep_internal.h"

namespace tidyhawk::scanner {

void ApplyKeep(Scan& scan, const KeepSettings& keep, int threads) {
  const std::time_t now = keep.Now != 0 ? keep.Now : std::time(nullptr);
  const platform::PathStyle style = platform::NativeStyle();
  // Each folder's real location is asked once, however many rules share it.
  std::map<std::string, std::optional<std::string>> realOf;
  const RealPathFn realPath = [&](const std::string& root) -> std::optional<std::string> {
    if (!keep.RealPath) return std::nullopt;
    auto [it, fresh] = realOf.try_emplace(root);
    if (fresh) it->second = keep.RealPath(root);
    return it->second;
  };
  // One job per rule that keeps anything; its files are looked at in blocks
  // that any of the threads takes.
  struct Job {
    const std::string* id;
    RuleFiles* rf;
    bool aged;
    std::time_t newest;
    std::vector<uint8_t> why;  // per file: 0 offered, kExcluded, kYoung
    Exclusions::RootSpellings roots;
  };
  constexpr uint8_t kExcluded = 1, kYoung = 2;
  std::vector<Job> jobs;
  for (auto& [id, rf] : scan.Files) {
    const auto age = keep.MinAgeDays.find(id);
    const bool aged = age != keep.MinAgeDays.end() && age->second > 0;
    if ((keep.Exclude.empty() && !aged) || rf.Files.size() == 0) continue;
    const std::time_t newest = aged ? now - static_cast<std::time_t>(age->second) * 86400 : 0;
    jobs.push_back({&id, &rf, aged, newest, std::vector<uint8_t>(rf.Files.size(), 0),
                    keep.Exclude.empty() ? Exclusions::RootSpellings()
                                         : Exclusions::RootSpellings(rf.Roots, style, realPath)});
  }
  struct Block {
    size_t job, from, to;
  };
  constexpr size_t kBlock = 2048;
  std::vector<Block> blocks;
  for (size_t j = 0; j < jobs.size(); ++j)
    for (size_t from = 0; from < jobs[j].why.size(); from += kBlock)
      blocks.push_back({j, from, std::min(from + kBlock, jobs[j].why.size())});

  std::atomic<size_t> next{0};
  auto work = [&] {
    Exclusions::Memo memo(keep.Exclude);
    std::string path;
    // The exclusions' answer per folder of the job being looked at.
    size_t lastJob = SIZE_MAX;
    std::unordered_map<uint32_t, std::optional<Exclusions::Memo::Folder>> folders;
    auto excluded = [&](const Job& job, size_t i) {
      const FileList& files = job.rf->Files;
      const uint32_t f = files.FolderOf(i);
      if (f != FileList::kNoFolder) {
        auto [it, fresh] = folders.try_emplace(f);
        if (fresh) it->second = memo.ForFolder(files.FolderPath(f), job.roots);
        if (it->second) return memo.ExcludesName(*it->second, files.NameAt(i));
      }
      path.clear();
      files.AppendPath(i, path);
      return memo.Excludes(path, job.roots);
    };
    for (size_t b; (b = next.fetch_add(1, std::memory_order_relaxed)) < blocks.size();) {
      Job& job = jobs[blocks[b].job];
      if (blocks[b].job != lastJob) {
        lastJob = blocks[b].job;
        folders.clear();
        memo.Forget();
      }
      const bool trash = *job.id == kTrashRuleID;
      for (size_t i = blocks[b].from; i < blocks[b].to; ++i) {
        // The path is made only for what needs it: the trash's records, a
        // time the walk did not read.
        const FileList::FileFacts facts = job.rf->Files.FactsAt(i);
        const bool known = !trash && (facts.Flags & FileList::FileFacts::kModified);
        if (!keep.Exclude.empty() && excluded(job, i)) {
          job.why[i] = kExcluded;
        } else if (job.aged) {
          path.clear();
          if (!known) job.rf->Files.AppendPath(i, path);
          const auto when = known ? std::optional<std::time_t>(static_cast<std::time_t>(facts.Modified))
                            : trash ? TrashedAt(path, job.rf->Roots)
                                    : ModifiedAt(path);
          if (!when || *when > job.newest) job.why[i] = kYoung;
        }
      }
    }
  };
  const size_t helpers = std::min<size_t>(static_cast<size_t>(std::max(threads, 1)), blocks.size());
  {
    std::vector<std::jthread> pool;
    for (size_t t = 1; t < helpers; ++t) pool.emplace_back(work);
    work();
  }

  // A restore record stays while its item stays: an item that is excluded,
  // or holds something excluded, keeps its record too (an age filter reads
  // both from the record, so they stay or go together already).
  if (!keep.Exclude.empty()) {
    Exclusions::Memo memo(keep.Exclude);
    std::string path;
    for (Job& job : jobs) {
      const FileList& files = job.rf->Files;
      std::vector<std::pair<size_t, std::string>> records;  // entry, its item
      for (size_t i = 0; i < job.why.size(); ++i) {
        if (job.why[i] != 0 || !files.NameAt(i).ends_with(trash::kTrashInfoSuffix)) continue;
        path.clear();
        files.AppendPath(i, path);
        if (auto item = trash::TrashItemOfRecord(path, style)) records.emplace_back(i, std::move(*item));
      }
      if (records.empty()) continue;
      std::vector<std::string> left;  // the excluded paths, sorted
      for (size_t i = 0; i < job.why.size(); ++i)
        if (job.why[i] == kExcluded) left.push_back(files.PathAt(i));
      std::sort(left.begin(), left.end());
      for (auto& [i, item] : records) {
        bool kept = memo.Excludes(item, job.roots);
        if (!kept) {
          item.push_back('/');
          const auto below = std::lower_bound(left.begin(), left.end(), item);
          kept = below != left.end() && below->starts_with(item);
        }
        if (kept) job.why[i] = kExcluded;
      }
    }
  }

  std::map<std::string, ExcludedFiles> excluded;
  for (Job& job : jobs) {
    ExcludedFiles& ex = excluded[*job.id];
    std::vector<bool> kept(job.why.size(), true);
    bool any = false;
    for (size_t i = 0; i < job.why.size(); ++i) {
      if (job.why[i] == 0) continue;
      kept[i] = false;
      any = true;
      if (job.why[i] == kExcluded) {
        ex.FileCount++;
        ex.TotalSize += job.rf->Files.SizeAt(i);
      }
    }
    if (any) job.rf->Files.Keep(kept);
  }
  for (auto& [_, lines] : scan.Summary->Categories) {
    for (RuleSummary& line : lines) {
      if (auto it = excluded.find(line.RuleID); it != excluded.end()) line.Excluded = it->second;
      // An age of 0 filters nothing and is not shown.
      if (auto it = keep.MinAgeDays.find(line.RuleID); it != keep.MinAgeDays.end() && it->second > 0)
        line.MinAgeDays = it->second;
    }
  }
}

}  // namespace tidyhawk::scanner
