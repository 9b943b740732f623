#include "usage/snapshot.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "usage/top.h"

namespace tidyhawk::usage {

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';  // the walk's joins
#else
constexpr char kSeparator = '/';
#endif

// What a path below a folder starts with.
std::string below(const std::string& folder) {
  std::string p = folder;
  if (p.empty() || (p.back() != kSeparator && p.back() != '/')) p.push_back(kSeparator);
  return p;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The files of list below prefix, up to n, when they are surely the n
// largest there: either n of them are (every file there that the list
// missed is smaller than every one in it), or all of the place's count are.
std::optional<std::vector<FileItem>> largestBelow(const std::vector<FileItem>& list, const std::string& prefix,
                                                  size_t n, int64_t count) {
  std::vector<FileItem> out;
  for (const auto& f : list) {
    if (out.size() == n) break;
    if (startsWith(f.Path, prefix)) out.push_back(f);
  }
  if (out.size() < n && static_cast<int64_t>(out.size()) != count) return std::nullopt;
  return out;
}

}  // namespace

Snapshot::Snapshot(std::string root, const WalkOptions& options)
    : root_(std::move(root)), allMounts_(options.AllMounts), olderThanDays_(options.OlderThanDays) {}

void Snapshot::Record(FolderSeen&& f) {
  std::lock_guard lock(mu_);
  if (full_) return;
  if (folders_.size() == kMaxFolders) {
    full_ = true;
    std::vector<Folder>().swap(folders_);
    std::vector<FolderSeen::KindCount>().swap(kinds_);
    return;
  }
  Folder d;
  d.path = std::move(f.Path);
  d.modified = f.Modified;
  d.ownDisk = f.OwnDisk;
  d.oldFiles = f.OldFiles;
  d.direct = f.Direct;
  d.kindsAt = static_cast<uint32_t>(kinds_.size());
  d.kindsCount = static_cast<uint32_t>(f.Kinds.size());
  kinds_.insert(kinds_.end(), f.Kinds.begin(), f.Kinds.end());
  folders_.push_back(std::move(d));
}

bool Snapshot::Finish(const WalkResult& walked) {
  std::lock_guard lock(mu_);
  if (full_ || walked.Cancelled) return false;
  std::sort(folders_.begin(), folders_.end(), [](const Folder& a, const Folder& b) { return a.path < b.path; });
  folders_.shrink_to_fit();
  kinds_.shrink_to_fit();
  largest_ = walked.Largest;
  largestOld_ = walked.LargestOld;
  unreadable_ = walked.Unreadable;
  otherMounts_ = walked.OtherMounts;
  finished_ = true;
  return true;
}

std::optional<WalkResult> Snapshot::Answer(const std::string& path, const WalkOptions& o) const {
  if (!finished_ || o.AllMounts != allMounts_ || o.OlderThanDays != olderThanDays_ || o.Top > kKeptTop || o.Top < 0)
    return std::nullopt;
  const auto byPath = [](const Folder& f, const std::string& p) { return f.path < p; };
  const auto first = std::lower_bound(folders_.begin(), folders_.end(), path, byPath);
  if (first == folders_.end() || first->path != path) return std::nullopt;
  // The folders below it follow one another (those of a sibling such as
  // "name-2" may come between it and them).
  const std::string prefix = below(path);
  const auto from = std::lower_bound(first + 1, folders_.end(), prefix, byPath);
  auto last = from;
  while (last != folders_.end() && startsWith(last->path, prefix)) ++last;
  std::vector<const Folder*> range{&*first};
  for (auto it = from; it != last; ++it) range.push_back(&*it);
  for (const auto& u : unreadable_)
    if (u == path || startsWith(u, prefix)) return std::nullopt;
  // Every folder as it was: one status read each.
  for (const Folder* it : range) {
    if (o.Ctx && o.Ctx->Cancelled()) return std::nullopt;
    const auto now = FolderModified(it->path);
    if (!now || *now != it->modified) return std::nullopt;
  }

  // The reported folders (to the depth), each with what falls to it.
  struct Reported {
    FolderUsage usage;
    std::vector<size_t> children;
  };
  std::vector<Reported> reported;
  std::unordered_map<std::string_view, size_t> index;
  const size_t kinds = (o.Kinds ? o.Kinds->Kinds.size() : 0) + 1;
  WalkResult r;
  r.Kinds.resize(kinds);
  for (size_t k = 0; k < kinds; ++k) r.Kinds[k].Kind = o.Kinds ? std::string(o.Kinds->Name(k)) : "other";
  int64_t files = 0, oldFiles = 0;
  // The reported folder whose path is it's up to cut: path itself when cut
  // does not reach below it.
  const auto reportedAt = [&](const std::string& p, size_t cut) -> std::optional<size_t> {
    if (cut < prefix.size()) return 0;
    const auto found = index.find(std::string_view(p).substr(0, cut));
    if (found == index.end()) return std::nullopt;
    return found->second;
  };
  for (const Folder* it : range) {
    const bool top = it == range.front();
    // Its depth below path, and where its figures go: itself, or its
    // ancestor at the depth.
    int depth = 0;
    size_t cut = it->path.size();
    for (size_t i = top ? it->path.size() : prefix.size() - 1; i < it->path.size(); ++i) {
      if (it->path[i] != kSeparator) continue;
      if (++depth == o.Depth + 1) cut = i;
    }
    size_t at;
    if (depth <= o.Depth) {
      at = reported.size();
      reported.push_back({});
      reported.back().usage.Path = it->path;
      index.emplace(it->path, at);
      if (!top) {
        // Sorted by path: its parent came before it.
        const auto parent = reportedAt(it->path, it->path.rfind(kSeparator));
        if (!parent) return std::nullopt;
        reported[*parent].children.push_back(at);
      }
    } else {
      const auto found = reportedAt(it->path, cut);
      if (!found) return std::nullopt;
      at = *found;
    }
    Figures& t = reported[at].usage.Totals;
    t += it->direct;
    t.SizeOnDisk += it->ownDisk;
    files += it->direct.Files;
    oldFiles += it->oldFiles;
    for (uint32_t i = 0; i < it->kindsCount; ++i) {
      const auto& k = kinds_[it->kindsAt + i];
      if (k.Kind >= kinds) return std::nullopt;
      r.Kinds[k.Kind].Files += k.Files;
      r.Kinds[k.Kind].SizeOnDisk += k.SizeOnDisk;
      r.Kinds[k.Kind].ApparentSize += k.ApparentSize;
    }
  }
  // Children were found after their parents: build from the last.
  for (size_t i = reported.size(); i-- > 0;) {
    for (size_t c : reported[i].children) {
      reported[i].usage.Totals += reported[c].usage.Totals;
      reported[i].usage.Children.push_back(std::move(reported[c].usage));
    }
  }
  r.Root = std::move(reported[0].usage);
  SortChildren(r.Root);

  auto largest = largestBelow(largest_, prefix, static_cast<size_t>(o.Top), files);
  auto largestOld = largestBelow(largestOld_, prefix, static_cast<size_t>(o.Top), oldFiles);
  if (!largest || !largestOld) return std::nullopt;
  r.Largest = std::move(*largest);
  r.LargestOld = std::move(*largestOld);
  for (const auto& m : otherMounts_)
    if (startsWith(m, prefix)) r.OtherMounts.push_back(m);
  r.Listed = 0;
  return r;
}

}  // namespace tidyhawk::usage
