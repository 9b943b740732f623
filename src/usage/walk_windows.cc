// The disk-usage walk on Windows: each folder is listed with FindFirstFileExW
// (FindExInfoBasic, FIND_FIRST_EX_LARGE_FETCH), whose entries carry their
// attributes, lengths and last-write times, so an entry costs no call of its
// own. Several threads share a stack of folders to list, as on POSIX.
//
// What differs from the POSIX walk, and why:
//   - Size on disk is a file's length rounded up to its volume's cluster
//     (GetDiskFreeSpaceW, asked once per volume). Asking the allocation
//     itself (GetCompressedFileSizeW) opens the file by its path: it is only
//     asked for sparse and compressed files, whose length says nothing of
//     their allocation. Small files kept inside NTFS's file table thus count
//     one cluster too many. Folders count no size of their own (the listing
//     gives none).
//   - A file with several names (hard links) counts once per name: the
//     listing gives no link count, and asking it would open every file.
//   - Reparse points that stand for another place (symbolic links,
//     junctions, volume mount points: the "name surrogate" tags) are never
//     followed and count nothing. A volume mounted on a folder is named among
//     the other mounts, and entered only with AllMounts. Other reparse points
//     (cloud placeholders, deduplicated files) are the entries themselves and
//     are counted, folders entered.
//   - Paths too long for the system's usual parsing are handed over in the
//     \\?\ form (platform::SystemPath).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <cwchar>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/longpath.h"
#include "platform/utf16.h"
#include "platform/winerror.h"
#include "usage/seen.h"
#include "usage/top.h"
#include "usage/usage.h"

#include <windows.h>

namespace tidyhawk::usage {

namespace {

// 100 ns ticks between 1601-01-01 (FILETIME) and 1970-01-01.
constexpr int64_t kEpochTicks = 116444736000000000LL;
constexpr int64_t kDefaultCluster = 4096;

int64_t ticks(const FILETIME& ft) {
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) - kEpochTicks;
}
int64_t seconds(const FILETIME& ft) { return ticks(ft) / 10'000'000; }
int64_t nanoseconds(const FILETIME& ft) { return ticks(ft) * 100; }

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The cluster size of the volume that holds path (a folder).
int64_t clusterOf(const std::wstring& path) {
  const std::wstring p = platform::SystemPath(path);
  std::wstring volume(std::max<size_t>(p.size() + 8, MAX_PATH + 1), L'\0');
  if (!GetVolumePathNameW(p.c_str(), volume.data(), static_cast<DWORD>(volume.size())))
    return kDefaultCluster;
  volume.resize(wcslen(volume.c_str()));
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  if (!GetDiskFreeSpaceW(volume.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters))
    return kDefaultCluster;
  const int64_t cluster = static_cast<int64_t>(sectorsPerCluster) * bytesPerSector;
  return cluster > 0 ? cluster : kDefaultCluster;
}

// Whether a folder is where a volume is mounted (not a junction to a folder).
bool isVolumeMount(const std::wstring& folder) {
  wchar_t name[64];
  std::wstring p = platform::SystemPath(folder);
  p.push_back(L'\\');
  return GetVolumeNameForVolumeMountPointW(p.c_str(), name, 64) != 0;
}

// A reported folder (at the walk's depth or above). Folders below the depth
// add their figures to their nearest reported ancestor.
struct Node {
  Node(Node* up, std::string p) : parent(up), path(std::move(p)) {}
  Node* parent;
  const std::string path;
  std::atomic<int64_t> disk{0}, apparent{0}, files{0}, folders{0};
  std::vector<std::unique_ptr<Node>> children;  // guarded by the walk's treeMu_

  void add(const Figures& f) {
    disk.fetch_add(f.SizeOnDisk, std::memory_order_relaxed);
    apparent.fetch_add(f.ApparentSize, std::memory_order_relaxed);
    files.fetch_add(f.Files, std::memory_order_relaxed);
    folders.fetch_add(f.Folders, std::memory_order_relaxed);
  }
};

struct Job {
  std::wstring path;      // full path of the folder, as given (no \\?\ prefix)
  std::string narrow;     // the same in UTF-8
  Node* report = nullptr;  // its reported folder: itself, or its nearest reported ancestor
  int depth = 0;           // 0 at the root
  int64_t cluster = kDefaultCluster;  // of its volume
  int64_t modified = 0;    // its last-write time (ns since 1970), as its parent's listing saw it
};

template <class S, class C>
S join(const S& dir, const C* name, C separator) {
  S out;
  out.reserve(dir.size() + std::char_traits<C>::length(name) + 1);
  out.append(dir);
  if (out.empty() || (out.back() != separator && out.back() != C('/'))) out.push_back(separator);
  out.append(name);
  return out;
}

// Per-worker state, merged once the walk is over.
struct Worker {
  explicit Worker(size_t top, size_t kinds) : largest(top), largestOld(top), kinds(kinds) {}
  TopFiles largest, largestOld;
  std::vector<KindTotal> kinds;
  int64_t oldFiles = 0;
};

class ParallelWalk {
 public:
  ParallelWalk(const WalkOptions& o, int64_t oldBefore) : o_(o), oldBefore_(oldBefore) {}

  WalkResult run(Job root, Node& rootNode, int workers) {
    jobs_.push_back(std::move(root));
    pending_ = 1;
    const size_t kinds = (o_.Kinds ? o_.Kinds->Kinds.size() : 0) + 1;
    const size_t top = static_cast<size_t>(std::max(0, o_.Top));
    std::vector<std::unique_ptr<Worker>> state;
    for (int i = 0; i < workers; ++i) state.push_back(std::make_unique<Worker>(top, kinds));
    std::vector<std::thread> threads;
    for (int i = 1; i < workers; ++i) {
      try {
        threads.emplace_back([this, w = state[static_cast<size_t>(i)].get()] { work(*w); });
      } catch (const std::system_error&) {
        break;  // fewer threads than wished is still a walk
      }
    }
    work(*state[0]);
    for (auto& t : threads) t.join();

    WalkResult r;
    r.Cancelled = cancelled_.load();
    std::vector<std::vector<FileItem>> big, old;
    r.Kinds.resize(kinds);
    for (size_t k = 0; k < kinds; ++k) r.Kinds[k].Kind = o_.Kinds ? std::string(o_.Kinds->Name(k)) : "other";
    for (auto& w : state) {
      big.push_back(std::move(w->largest.items()));
      old.push_back(std::move(w->largestOld.items()));
      for (size_t k = 0; k < kinds; ++k) {
        r.Kinds[k].Files += w->kinds[k].Files;
        r.Kinds[k].SizeOnDisk += w->kinds[k].SizeOnDisk;
        r.Kinds[k].ApparentSize += w->kinds[k].ApparentSize;
      }
    }
    r.Largest = MergeTop(std::move(big), top);
    r.LargestOld = MergeTop(std::move(old), top);
    r.Root = assemble(rootNode);
    SortChildren(r.Root);
    r.Unreadable = std::move(unreadable_);
    r.OtherMounts = std::move(otherMounts_);
    r.Listed = listed_.load();
    std::sort(r.Unreadable.begin(), r.Unreadable.end());
    std::sort(r.OtherMounts.begin(), r.OtherMounts.end());
    return r;
  }

  std::string failure() {
    std::lock_guard lock(mu_);
    return failure_;
  }

 private:
  static FolderUsage assemble(const Node& n) {
    FolderUsage f;
    f.Path = n.path;
    f.Totals.SizeOnDisk = n.disk.load();
    f.Totals.ApparentSize = n.apparent.load();
    f.Totals.Files = n.files.load();
    f.Totals.Folders = n.folders.load();
    for (const auto& c : n.children) {
      f.Children.push_back(assemble(*c));
      f.Totals += f.Children.back().Totals;
    }
    return f;
  }

  void work(Worker& w) noexcept {
    try {
      for (;;) {
        Job job;
        {
          std::unique_lock lock(mu_);
          cv_.wait(lock, [&] { return !jobs_.empty() || pending_ == 0 || stop_; });
          if (stop_ || jobs_.empty()) break;
          // The newest first: deep before wide keeps few folders waiting.
          job = std::move(jobs_.back());
          jobs_.pop_back();
        }
        list(job, w);
        std::lock_guard lock(mu_);
        if (--pending_ == 0) cv_.notify_all();
      }
    } catch (const std::exception& e) {
      halt(fmt::format("walk: {}", e.what()));
    } catch (...) {
      halt("walk: unexpected failure");
    }
  }

  void push(Job job) {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    pending_++;
    cv_.notify_one();
  }

  void halt(std::string why) {
    std::lock_guard lock(mu_);
    if (!why.empty() && failure_.empty()) failure_ = std::move(why);
    stop_ = true;
    cv_.notify_all();
  }

  bool stopping() {
    if (stopFlag_.load(std::memory_order_relaxed)) return true;
    if (o_.Ctx && o_.Ctx->Cancelled()) {
      cancelled_.store(true);
      stopFlag_.store(true);
      halt("");
      return true;
    }
    return false;
  }

  void named(std::vector<std::string>& list, std::string path) {
    std::lock_guard lock(mu_);
    list.push_back(std::move(path));
  }

  void list(const Job& job, Worker& w) {
    if (stopping()) return;
    std::wstring pattern = job.path;
    if (pattern.empty() || !isSeparator(pattern.back())) pattern.push_back(L'\\');
    pattern.push_back(L'*');
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileExW(platform::SystemPath(std::move(pattern)).c_str(), FindExInfoBasic, &data,
                                FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    Figures here;  // what this folder adds to its reported folder
    FolderSeen seen;
    if (o_.OnFolder) SeenBefore(w.oldFiles, w.kinds, seen);
    bool complete = true;
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD err = GetLastError();
      if (err == ERROR_PATH_NOT_FOUND) return;  // one that vanished is simply gone
      // A drive's root has no "." or "..": empty, it lists nothing at all.
      if (err != ERROR_FILE_NOT_FOUND) {
        named(unreadable_, job.narrow);
        return;
      }
    } else {
      do {
        const wchar_t* name = data.cFileName;
        if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
        if (stopping()) break;
        entry(job, w, data, here);
      } while (FindNextFileW(h, &data));
      complete = GetLastError() == ERROR_NO_MORE_FILES || stopFlag_.load();
      FindClose(h);
    }
    job.report->add(here);
    if (!complete) {
      named(unreadable_, job.narrow);
    } else if (o_.OnFolder && !stopFlag_.load(std::memory_order_relaxed)) {
      seen.Path = job.narrow;
      seen.Modified = job.modified;
      seen.Direct = here;  // folders count no size of their own here
      SeenAfter(w.oldFiles, w.kinds, seen);
      o_.OnFolder(std::move(seen));
    }
    const int64_t folders = listed_.fetch_add(1, std::memory_order_relaxed) + 1;
    const int64_t files = filesSeen_.fetch_add(here.Files, std::memory_order_relaxed) + here.Files;
    const int64_t disk = diskSeen_.fetch_add(here.SizeOnDisk, std::memory_order_relaxed) + here.SizeOnDisk;
    if (o_.OnProgress && (folders & 63) == 0) progress(folders, files, disk, job.narrow);
  }

  void progress(int64_t folders, int64_t files, int64_t disk, const std::string& path) {
    std::unique_lock lock(progressMu_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastProgress_ < std::chrono::milliseconds(100)) return;
    lastProgress_ = now;
    o_.OnProgress(Progress{folders, files, disk, path});
  }

  void entry(const Job& job, Worker& w, const WIN32_FIND_DATAW& data, Figures& here) {
    const DWORD attrs = data.dwFileAttributes;
    const bool folder = attrs & FILE_ATTRIBUTE_DIRECTORY;
    int64_t cluster = job.cluster;
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
      // dwReserved0 holds the tag; none known is taken for a link.
      const DWORD tag = data.dwReserved0;
      if (tag == 0 || IsReparseTagNameSurrogate(tag)) {
        if (!folder || tag != IO_REPARSE_TAG_MOUNT_POINT) return;  // a link: never followed
        std::wstring mount = join(job.path, data.cFileName, L'\\');
        if (!isVolumeMount(mount)) return;  // a junction to a folder: never followed
        if (!o_.AllMounts) {
          named(otherMounts_, join(job.narrow, platform::Narrow(data.cFileName).c_str(), '\\'));
          return;  // not counted, not entered
        }
        cluster = clusterOf(mount);
      }
    }
    if (folder) {
      here.Folders++;
      Job child;
      child.path = join(job.path, data.cFileName, L'\\');
      child.narrow = join(job.narrow, platform::Narrow(data.cFileName).c_str(), '\\');
      child.depth = job.depth + 1;
      child.cluster = cluster;
      child.modified = nanoseconds(data.ftLastWriteTime);
      if (child.depth <= o_.Depth) {
        std::lock_guard lock(treeMu_);
        job.report->children.push_back(std::make_unique<Node>(job.report, child.narrow));
        child.report = job.report->children.back().get();
      } else {
        child.report = job.report;
      }
      push(std::move(child));
      return;
    }
    const int64_t size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    int64_t disk = (size + cluster - 1) / cluster * cluster;
    if (attrs & (FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_COMPRESSED)) {
      DWORD high = 0;
      const std::wstring path = platform::SystemPath(join(job.path, data.cFileName, L'\\'));
      const DWORD low = GetCompressedFileSizeW(path.c_str(), &high);
      if (low != INVALID_FILE_SIZE || GetLastError() == NO_ERROR)
        disk = static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
    }
    here.SizeOnDisk += disk;
    here.Files++;
    here.ApparentSize += size;
    const std::string name = platform::Narrow(data.cFileName);
    const size_t kind = o_.Kinds ? o_.Kinds->Classify(name) : 0;
    KindTotal& k = w.kinds[kind];
    k.Files++;
    k.SizeOnDisk += disk;
    k.ApparentSize += size;
    const int64_t modified = seconds(data.ftLastWriteTime);
    const bool old = modified < oldBefore_;
    if (old) w.oldFiles++;
    const bool big = w.largest.Wants(disk, size);
    if (!big && !(old && w.largestOld.Wants(disk, size))) return;
    FileItem item{join(job.narrow, name.c_str(), '\\'), disk, size, modified,
                  o_.Kinds ? std::string(o_.Kinds->Name(kind)) : std::string("other")};
    if (old) w.largestOld.Offer(item);
    if (big) w.largest.Offer(std::move(item));
  }

  const WalkOptions& o_;
  const int64_t oldBefore_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Job> jobs_;    // guarded by mu_
  int64_t pending_ = 0;      // guarded by mu_: jobs queued or being listed
  bool stop_ = false;        // guarded by mu_
  std::string failure_;      // guarded by mu_
  std::vector<std::string> unreadable_, otherMounts_;  // guarded by mu_
  std::atomic<bool> stopFlag_{false}, cancelled_{false};
  std::mutex treeMu_;
  std::atomic<int64_t> listed_{0}, filesSeen_{0}, diskSeen_{0};
  std::mutex progressMu_;
  std::chrono::steady_clock::time_point lastProgress_{};
};

}  // namespace

Result<WalkResult> Walk(const std::string& path, const WalkOptions& options) {
  if (path.empty()) return Fail("no folder to walk");
  if (path.find('\0') != std::string::npos) return FailWrap(fmt::format("cannot open {}", path),
                                                            platform::FromWindowsError(ERROR_INVALID_NAME));
  const std::wstring wpath = platform::Widen(path);
  // The root itself may be a link (a home on another disk); nothing below
  // it is followed.
  HANDLE h = CreateFileW(platform::SystemPath(wpath).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FailWrap(fmt::format("cannot open {}", path), platform::LastWindowsError());
  BY_HANDLE_FILE_INFORMATION info;
  const bool read = GetFileInformationByHandle(h, &info);
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (!read) return FailWrap(fmt::format("cannot read {}", path), platform::FromWindowsError(err));
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return FailWrap(fmt::format("cannot open {}", path), platform::FromWindowsError(ERROR_DIRECTORY));

  const int64_t now = options.Now ? options.Now : static_cast<int64_t>(std::time(nullptr));
  const int64_t oldBefore = now - static_cast<int64_t>(std::max(0, options.OlderThanDays)) * 86400;
  int workers = options.Workers;
  if (workers < 1) workers = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 8);

  Node root(nullptr, path);
  Job job;
  job.path = wpath;
  job.narrow = path;
  job.report = &root;
  job.cluster = clusterOf(wpath);
  job.modified = nanoseconds(info.ftLastWriteTime);
  ParallelWalk walk(options, oldBefore);
  WalkResult r = walk.run(std::move(job), root, workers);
  if (std::string why = walk.failure(); !why.empty()) return Fail(std::move(why));
  return r;
}

std::optional<int64_t> FolderModified(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(platform::SystemPath(path).c_str(), GetFileExInfoStandard, &data) ||
      !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return std::nullopt;
  return nanoseconds(data.ftLastWriteTime);
}

}  // namespace tidyhawk::usage
