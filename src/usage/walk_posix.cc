// The disk-usage walk on POSIX systems (Linux): each folder is listed with
// getdents64 through its parent's open descriptor, each entry's status read
// with statx without following links (with the mount id, to stay on the
// mount of the root), by several threads sharing a stack
// of folders to list.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "usage/seen.h"
#include "usage/top.h"
#include "usage/usage.h"

namespace tidyhawk::usage {

namespace {

constexpr size_t kListingBuffer = 64 * 1024;
constexpr unsigned kStatMask = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_BLOCKS |
                               STATX_MTIME | STATX_MNT_ID;

// Listing a folder through its parent's descriptor saves the kernel a walk of
// the whole path and cannot be diverted by a link swapped in above it.
// Parents stay open while their subfolders wait, within a budget shared by
// every walk of the process so that descriptors never run short; past it a
// folder is opened by its full path (never following a link at its end).
constexpr int kMaxHeldFolders = 256;
std::atomic<int> heldFolders{0};

struct DirHandle {
  explicit DirHandle(int f) : fd(f) {}
  ~DirHandle() {
    ::close(fd);
    heldFolders.fetch_sub(1);
  }
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  const int fd;
};

struct dirent64Record {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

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
  int fd = -1;                          // the folder already open (the root), or -1
  std::shared_ptr<DirHandle> parent;    // open parent folder, or none: open by full path
  std::string path;                     // full path of the folder
  size_t nameAt = 0;                    // where its name starts in path
  Node* report = nullptr;               // its reported folder: itself, or its nearest reported ancestor
  int depth = 0;                        // 0 at the root
  int64_t modified = 0;                 // its mtime (ns since 1970), as its parent's listing saw it
  int64_t ownDisk = 0;                  // its own blocks
};

int64_t nanoseconds(const struct statx_timestamp& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::string join(const std::string& dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + name.size() + 1);
  out.append(dir);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// Per-worker state, merged once the walk is over.
struct Worker {
  explicit Worker(size_t top, size_t kinds) : largest(top), largestOld(top), kinds(kinds) {}
  std::unique_ptr<uint64_t[]> listing{new uint64_t[kListingBuffer / sizeof(uint64_t)]};
  TopFiles largest, largestOld;
  std::vector<KindTotal> kinds;
  int64_t oldFiles = 0;
  // The folder being listed, shared with its subfolders once one needs it.
  int selfFd = -1;
  std::shared_ptr<DirHandle> self;
  bool selfTried = false;
};

class ParallelWalk {
 public:
  ParallelWalk(const WalkOptions& o, const struct statx& root, int64_t oldBefore)
      : o_(o),
        rootDev_(makedev(root.stx_dev_major, root.stx_dev_minor)),
        rootMount_(root.stx_mask & STATX_MNT_ID ? root.stx_mnt_id : 0),
        oldBefore_(oldBefore) {}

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
    r.Listed = foldersSeen_.load();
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
          // The newest first: the walk goes deep before wide, which keeps
          // few folders waiting and few descriptors held.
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

  // True the first time a file with several names is seen.
  bool firstSight(dev_t dev, ino_t ino) {
    const size_t shard = static_cast<size_t>(ino) % kShards;
    std::lock_guard lock(linkMu_[shard]);
    return links_[shard].insert({static_cast<uint64_t>(dev), static_cast<uint64_t>(ino)}).second;
  }

  static void closeFolder(Worker& w) {
    if (w.self)
      w.self.reset();
    else if (w.selfFd >= 0)
      ::close(w.selfFd);
    w.selfFd = -1;
  }

  static std::shared_ptr<DirHandle> shareFolder(Worker& w) {
    if (!w.self && !w.selfTried) {
      w.selfTried = true;
      if (heldFolders.fetch_add(1) < kMaxHeldFolders) {
        try {
          w.self = std::make_shared<DirHandle>(w.selfFd);
        } catch (...) {
          heldFolders.fetch_sub(1);
          throw;
        }
      } else {
        heldFolders.fetch_sub(1);
      }
    }
    return w.self;
  }

  void list(Job& job, Worker& w) {
    if (stopping()) {
      if (job.fd >= 0) ::close(job.fd);
      return;
    }
    int fd = job.fd;
    if (fd < 0 && job.parent) {
      fd = ::openat(job.parent->fd, job.path.c_str() + job.nameAt, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } else if (fd < 0) {
      fd = ::open(job.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    job.parent.reset();
    if (fd < 0) {
      if (errno != ENOENT) named(unreadable_, job.path);  // one that vanished is simply gone
      return;
    }
    w.self.reset();
    w.selfFd = fd;
    w.selfTried = false;
    Figures here;  // what this folder adds to its reported folder
    int64_t foldersDisk = 0;  // the part of here that is its subfolders' own blocks
    FolderSeen seen;
    if (o_.OnFolder) SeenBefore(w.oldFiles, w.kinds, seen);
    char* buf = reinterpret_cast<char*>(w.listing.get());
    bool complete = false;
    for (;;) {
      const long n = ::syscall(SYS_getdents64, fd, buf, kListingBuffer);
      if (n <= 0) {
        complete = n == 0;
        break;
      }
      for (long off = 0; off < n;) {
        const auto* d = reinterpret_cast<const dirent64Record*>(buf + off);
        off += d->d_reclen;
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        if (stopping()) {
          complete = true;  // not unreadable: stopped
          goto done;
        }
        entry(job, w, fd, name, here, foldersDisk);
      }
    }
  done:
    closeFolder(w);
    job.report->add(here);
    if (!complete) {
      named(unreadable_, job.path);
    } else if (o_.OnFolder && !stopFlag_.load(std::memory_order_relaxed)) {
      seen.Path = job.path;
      seen.Modified = job.modified;
      seen.OwnDisk = job.ownDisk;
      seen.Direct = here;
      seen.Direct.SizeOnDisk -= foldersDisk;
      SeenAfter(w.oldFiles, w.kinds, seen);
      o_.OnFolder(std::move(seen));
    }
    const int64_t folders = foldersSeen_.fetch_add(1, std::memory_order_relaxed) + 1;
    const int64_t files = filesSeen_.fetch_add(here.Files, std::memory_order_relaxed) + here.Files;
    const int64_t disk = diskSeen_.fetch_add(here.SizeOnDisk, std::memory_order_relaxed) + here.SizeOnDisk;
    if (o_.OnProgress && (folders & 63) == 0) progress(folders, files, disk, job.path);
  }

  void progress(int64_t folders, int64_t files, int64_t disk, const std::string& path) {
    std::unique_lock lock(progressMu_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastProgress_ < std::chrono::milliseconds(100)) return;
    lastProgress_ = now;
    o_.OnProgress(Progress{folders, files, disk, path});
  }

  void entry(const Job& job, Worker& w, int fd, const char* name, Figures& here, int64_t& foldersDisk) {
    struct statx st;
    if (::statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatMask, &st) != 0) return;  // vanished
    const int64_t disk = static_cast<int64_t>(st.stx_blocks) * 512;
    if (S_ISDIR(st.stx_mode)) {
      if (!o_.AllMounts && otherMount(st)) {
        named(otherMounts_, join(job.path, name));
        return;  // as du -x: not counted, not entered
      }
      here.Folders++;
      Job child;
      child.path = join(job.path, name);
      child.nameAt = child.path.size() - std::strlen(name);
      child.depth = job.depth + 1;
      child.modified = nanoseconds(st.stx_mtime);
      child.ownDisk = disk;
      if (child.depth <= o_.Depth) {
        std::lock_guard lock(treeMu_);
        job.report->children.push_back(std::make_unique<Node>(job.report, child.path));
        child.report = job.report->children.back().get();
        child.report->disk.fetch_add(disk, std::memory_order_relaxed);
      } else {
        child.report = job.report;
        here.SizeOnDisk += disk;
        foldersDisk += disk;
      }
      child.parent = shareFolder(w);
      push(std::move(child));
      return;
    }
    // A file with several names counts once, wherever it is met first.
    const int64_t size = static_cast<int64_t>(st.stx_size), modified = st.stx_mtime.tv_sec;
    if (st.stx_nlink > 1 && !firstSight(makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino)) return;
    here.SizeOnDisk += disk;
    if (!S_ISREG(st.stx_mode)) return;  // links, pipes, devices: only their own blocks
    here.Files++;
    here.ApparentSize += size;
    const std::string_view nameView(name);
    const size_t kind = o_.Kinds ? o_.Kinds->Classify(nameView) : 0;
    KindTotal& k = w.kinds[kind];
    k.Files++;
    k.SizeOnDisk += disk;
    k.ApparentSize += size;
    const bool old = modified < oldBefore_;
    if (old) w.oldFiles++;
    const bool big = w.largest.Wants(disk, size);
    if (!big && !(old && w.largestOld.Wants(disk, size))) return;
    FileItem item{join(job.path, nameView), disk, size, modified,
                  o_.Kinds ? std::string(o_.Kinds->Name(kind)) : std::string("other")};
    if (old) w.largestOld.Offer(item);
    if (big) w.largest.Offer(std::move(item));
  }

  struct PairHash {
    size_t operator()(const std::pair<uint64_t, uint64_t>& p) const noexcept {
      return std::hash<uint64_t>()(p.second * 31 + p.first);
    }
  };
  static constexpr size_t kShards = 16;

  // A folder on another file system, or another mount of the same one (a
  // bind mount, which du -x would enter and count twice).
  bool otherMount(const struct statx& st) const {
    if (makedev(st.stx_dev_major, st.stx_dev_minor) != rootDev_) return true;
    return rootMount_ != 0 && (st.stx_mask & STATX_MNT_ID) && st.stx_mnt_id != rootMount_;
  }

  const WalkOptions& o_;
  const dev_t rootDev_;
  const uint64_t rootMount_;  // 0: the system gives no mount ids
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
  std::mutex linkMu_[kShards];
  std::unordered_set<std::pair<uint64_t, uint64_t>, PairHash> links_[kShards];
  std::atomic<int64_t> foldersSeen_{0}, filesSeen_{0}, diskSeen_{0};
  std::mutex progressMu_;
  std::chrono::steady_clock::time_point lastProgress_{};
};

}  // namespace

Result<WalkResult> Walk(const std::string& path, const WalkOptions& options) {
  if (path.empty()) return Fail("no folder to walk");
  // The root itself may be a link (a home on another disk); nothing below
  // it is followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return FailWrap(fmt::format("cannot open {}", path), FromErrno(err));
  }
  struct statx st;
  if (::statx(fd, "", AT_EMPTY_PATH, kStatMask, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return FailWrap(fmt::format("cannot read {}", path), FromErrno(err));
  }
  const int64_t now = options.Now ? options.Now : static_cast<int64_t>(std::time(nullptr));
  const int64_t oldBefore = now - static_cast<int64_t>(std::max(0, options.OlderThanDays)) * 86400;
  int workers = options.Workers;
  if (workers < 1) workers = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 8);

  Node root(nullptr, path);
  root.disk = static_cast<int64_t>(st.stx_blocks) * 512;
  Job job;
  job.fd = fd;
  job.path = path;
  job.report = &root;
  job.modified = nanoseconds(st.stx_mtime);
  job.ownDisk = root.disk;
  ParallelWalk walk(options, st, oldBefore);
  WalkResult r = walk.run(std::move(job), root, workers);
  if (std::string why = walk.failure(); !why.empty()) return Fail(std::move(why));
  return r;
}

std::optional<int64_t> FolderModified(const std::string& path) {
  struct statx st;
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MTIME, &st) != 0 ||
      !S_ISDIR(st.stx_mode))
    return std::nullopt;
  return nanoseconds(st.stx_mtime);
}

}  // namespace tidyhawk::usage
