// The directory walk on POSIX systems (Linux): getdents64 listings with the
// file type taken from the listing, status read only for matching files, and
// per-worker job stacks with stealing so that workers rarely meet on a lock.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/pathlex.h"
#include "match/casefold.h"
#include "scanner/walker.h"
#include "scanner/walker_internal.h"

namespace tidyhawk::scanner {

using match::Glob;
using match::AppendLower;

namespace {

// Matches found by one worker are handed over in batches of this size.
constexpr size_t kBatch = 256;
constexpr size_t kListingBuffer = 64 * 1024;

// Listing a folder through its parent's descriptor saves the kernel a walk
// of the whole path and cannot be diverted by a link swapped in above it.
// Parents stay open while children wait, within a budget shared by every
// walk of the process so that descriptors never run short.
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

struct Job {
  std::shared_ptr<DirHandle> parent;  // open parent folder, or none: open by full path
  std::shared_ptr<FolderNode> node;   // this folder
  std::string path;  // full path of the folder, ending with "/"
  std::string rel;   // lower-cased path relative to the root, ending with "/" ("" at the root)
  int depth = 0;     // number of components in rel
  uint64_t state = 0;  // incremental patterns: the match state after rel (rel itself is not kept)
};

struct alignas(64) Queue {
  std::mutex mu;
  std::deque<Job> jobs;  // guarded by mu; the owner works at the back, thieves at the front
};

struct dirent64Record {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Per-worker scratch space, reused for every folder.
struct Scratch {
  std::unique_ptr<uint64_t[]> listing{new uint64_t[kListingBuffer / sizeof(uint64_t)]};
  std::string candidate;
  // Matches not handed over yet: names back to back in `names`.
  struct Match {
    uint32_t folder;
    uint32_t length;
    int64_t size;
    FileList::FileFacts facts;
  };
  std::vector<Match> batch;
  std::string names;
  uint32_t folder = FileList::kNoFolder;  // the listed folder's index, once it has a match
  // The folder being listed: its descriptor, and the handle its subfolders
  // share once one was made.
  int selfFd = -1;
  std::shared_ptr<DirHandle> self;
  bool selfTried = false;
};

class ParallelWalk {
 public:
  ParallelWalk(const WalkPlan& plan, FileList& out)
      : plan_(plan),
        incremental_(plan.Glob && plan.Glob->Incremental()),
        workers_(plan.Workers < 1 ? 1 : plan.Workers),
        queues_(new Queue[workers_]),
        out_(out) {}

  Status run(Job root) {
    pending_ = 1;
    queues_[0].jobs.push_back(std::move(root));
    queued_ = 1;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(workers_ - 1));
    for (int id = 1; id < workers_; ++id) {
      try {
        threads.emplace_back([this, id] { worker(id); });
      } catch (const std::system_error&) {
        break;  // fewer threads than wished is still a walk
      }
    }
    worker(0);
    for (auto& t : threads) t.join();
    if (cancelled_) return std::unexpected(CancelledError());
    if (failed_) return Fail(failure_);
    return Ok();
  }

 private:
  void worker(int id) noexcept {
    try {
      Scratch scratch;
      for (;;) {
        if (stop_.load(std::memory_order_relaxed)) break;
        Job job;
        if (take(id, job)) {
          if (!process(id, job, scratch)) job.node->whole.store(false, std::memory_order_relaxed);
          release(job);
          if (pending_.fetch_sub(1) == 1) wakeAll();
          continue;
        }
        if (pending_.load() == 0) break;
        std::unique_lock lock(idleMu_);
        sleepers_.fetch_add(1);
        idleCv_.wait(lock, [&] { return queued_.load() > 0 || pending_.load() == 0 || stop_.load(); });
        sleepers_.fetch_sub(1);
      }
      flush(scratch);
    } catch (const std::exception& e) {
      fail(fmt::format("walk: {}", e.what()));
    } catch (...) {
      fail("walk: unexpected failure");
    }
  }

  bool take(int id, Job& job) {
    {
      Queue& own = queues_[id];
      std::lock_guard lock(own.mu);
      if (!own.jobs.empty()) {
        job = std::move(own.jobs.back());
        own.jobs.pop_back();
        queued_.fetch_sub(1);
        return true;
      }
    }
    if (queued_.load() == 0) return false;
    for (int k = 1; k < workers_; ++k) {
      Queue& other = queues_[(id + k) % workers_];
      std::lock_guard lock(other.mu);
      if (!other.jobs.empty()) {
        // The oldest job is the nearest the root: the largest share of work.
        job = std::move(other.jobs.front());
        other.jobs.pop_front();
        queued_.fetch_sub(1);
        return true;
      }
    }
    return false;
  }

  void push(int id, Job job) {
    pending_.fetch_add(1);
    {
      Queue& own = queues_[id];
      std::lock_guard lock(own.mu);
      own.jobs.push_back(std::move(job));
    }
    queued_.fetch_add(1);
    if (sleepers_.load() > 0) {
      std::lock_guard lock(idleMu_);
      idleCv_.notify_one();
    }
  }

  void wakeAll() {
    std::lock_guard lock(idleMu_);
    idleCv_.notify_all();
  }

  void halt() {
    stop_.store(true);
    wakeAll();
  }

  void fail(std::string message) {
    {
      std::lock_guard lock(outMu_);
      if (!failed_) failure_ = std::move(message);
      failed_ = true;
    }
    halt();
  }

  void flush(Scratch& s) {
    if (s.batch.empty()) return;
    std::lock_guard lock(outMu_);
    size_t at = 0;
    for (const auto& m : s.batch) {
      out_.Add(m.folder, std::string_view(s.names).substr(at, m.length), m.size, m.facts);
      at += m.length;
    }
    s.batch.clear();
    s.names.clear();
  }

  // Puts the folder of `job`, and those above it not there yet, into the
  // output's folder table, with what its descriptor `fd` tells of it.
  uint32_t enter(const Job& job, int fd) {
    const FileList::FolderFacts facts = FolderFactsOf(fd, euid_);
    std::lock_guard lock(outMu_);
    const uint32_t index = EnterFolder(out_, *job.node, job.path);
    out_.SetFolderFacts(index, facts);
    return index;
  }

  // The folder of `job` is listed: its share of its own and its parents'
  // pending count goes, and each folder whose count reaches zero is settled:
  // recorded when seen whole, else its parent is not whole either. The root
  // itself is never recorded.
  void release(const Job& job) {
    for (FolderNode* node = job.node.get(); node;) {
      if (node->pending.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
      FolderNode* up = node->parent.get();
      if (!up) return;
      if (node->whole.load(std::memory_order_relaxed) && node->entries > 0) {
        std::lock_guard lock(outMu_);
        out_.SetWhole(EnterFolder(out_, *node, job.path), node->entries);
      } else {
        up->whole.store(false, std::memory_order_relaxed);
      }
      node = up;
    }
  }

  // Lists one folder; false when it could not be listed to its end (it
  // cannot be opened or read, or the walk stops). A folder that cannot be
  // opened or read is skipped with what remains of it; the walk goes on.
  bool process(int id, Job& job, Scratch& s) {
    int fd;
    if (job.depth == 0) {
      // The root itself may be a link; everything below is never followed.
      fd = ::open(job.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else if (job.parent) {
      const size_t slash = job.path.rfind('/', job.path.size() - 2);
      job.path.back() = '\0';
      fd = ::openat(job.parent->fd, job.path.c_str() + slash + 1, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      job.path.back() = '/';
      job.parent.reset();
    } else {
      job.path.pop_back();  // a trailing "/" would make the open follow a link
      fd = ::open(job.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      job.path.push_back('/');
    }
    if (fd < 0) return false;
    s.self.reset();
    s.selfFd = fd;
    s.selfTried = false;
    s.folder = FileList::kNoFolder;
    char* buf = reinterpret_cast<char*>(s.listing.get());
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
        if (stop_.load(std::memory_order_relaxed)) return closeFolder(s), false;
        if (plan_.Ctx && plan_.Ctx->Cancelled()) {
          cancelled_.store(true);
          halt();
          return closeFolder(s), false;
        }
        entry(id, job, fd, name, d->d_type, s);
      }
    }
    closeFolder(s);
    return complete;
  }

  // Closes the folder being listed now, or leaves that to its last child.
  static void closeFolder(Scratch& s) {
    if (s.self)
      s.self.reset();
    else
      ::close(s.selfFd);
    s.selfFd = -1;
  }

  // A shared handle on the folder being listed, for its subfolders; none
  // when the budget is spent.
  static std::shared_ptr<DirHandle> shareFolder(Scratch& s) {
    if (!s.self && !s.selfTried) {
      s.selfTried = true;
      if (heldFolders.fetch_add(1) < kMaxHeldFolders) {
        try {
          s.self = std::make_shared<DirHandle>(s.selfFd);
        } catch (...) {
          heldFolders.fetch_sub(1);
          throw;
        }
      } else {
        heldFolders.fetch_sub(1);
      }
    }
    return s.self;
  }

  // Lists one entry of the folder of `job`. Whatever is not a match nor a
  // subfolder to walk keeps the folder from being seen whole.
  void entry(int id, const Job& job, int fd, const char* name, unsigned char type, Scratch& s) {
    FolderNode& node = *job.node;
    auto notWhole = [&node] { node.whole.store(false, std::memory_order_relaxed); };
    struct stat st;
    bool haveStat = false;
    if (type == DT_UNKNOWN) {
      // Some file systems leave the type out of the listing.
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return notWhole();
      haveStat = true;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    const std::string_view nameView(name);
    if (type == DT_DIR) {
      if (plan_.MaxDepth >= 0 && job.depth + 1 > plan_.MaxDepth) return notWhole();  // nothing below can match
      Job child;
      child.path.reserve(job.path.size() + nameView.size() + 1);
      child.path.append(job.path).append(nameView).push_back('/');
      if (incremental_) {
        s.candidate.clear();
        AppendLower(s.candidate, nameView);
        s.candidate.push_back('/');
        child.state = plan_.Glob->Advance(job.state, s.candidate);
        if (child.state == 0) return notWhole();  // no path through this folder can match
      } else if (plan_.Glob) {
        child.rel.reserve(job.rel.size() + nameView.size() + 1);
        child.rel.append(job.rel);
        AppendLower(child.rel, nameView);
        child.rel.push_back('/');
      }
      child.depth = job.depth + 1;
      child.parent = shareFolder(s);
      child.node = std::make_shared<FolderNode>(job.node, child.path.size());
      node.entries++;
      node.pending.fetch_add(1, std::memory_order_relaxed);
      push(id, std::move(child));
      return;
    }
    // Links, devices, pipes and sockets are never matches.
    if (type != DT_REG) return notWhole();
    if (incremental_) {
      s.candidate.clear();
      AppendLower(s.candidate, nameView);
      if (!plan_.Glob->Accepts(plan_.Glob->Advance(job.state, s.candidate))) return notWhole();
    } else if (plan_.Glob) {
      s.candidate.assign(job.rel);
      AppendLower(s.candidate, nameView);
      if (!plan_.Glob->Match(s.candidate)) return notWhole();
    }
    if (!haveStat && ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return notWhole();  // vanished
    if (!S_ISREG(st.st_mode)) return notWhole();
    if (plan_.MinSize > 0 && st.st_size < plan_.MinSize) return notWhole();
    if (plan_.Cutoff) {
      const auto mtime = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
      if (mtime > *plan_.Cutoff) return notWhole();
    }
    node.entries++;
    if (s.folder == FileList::kNoFolder) s.folder = enter(job, fd);
    FileList::FileFacts facts;
    facts.Modified = static_cast<int64_t>(st.st_mtim.tv_sec);
    facts.Flags = FileList::FileFacts::kModified | FileList::FileFacts::kOwner |
                  (st.st_uid == euid_ ? 0 : FileList::FileFacts::kNotMine);
    s.batch.push_back({s.folder, static_cast<uint32_t>(nameView.size()), static_cast<int64_t>(st.st_size), facts});
    s.names.append(nameView);
    if (s.batch.size() >= kBatch) flush(s);
  }

  const WalkPlan& plan_;
  const uid_t euid_ = ::geteuid();
  const bool incremental_;
  const int workers_;
  std::unique_ptr<Queue[]> queues_;
  FileList& out_;

  std::atomic<int64_t> pending_{0};  // jobs pushed and not yet finished
  std::atomic<int64_t> queued_{0};   // jobs waiting in some queue
  std::atomic<int> sleepers_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> cancelled_{false};
  std::mutex idleMu_;
  std::condition_variable idleCv_;

  std::mutex outMu_;
  bool failed_ = false;   // guarded by outMu_
  std::string failure_;   // guarded by outMu_
};

}  // namespace

// Whether this process holds CAP_DAC_OVERRIDE, read once.
static bool OverridesRights() {
  static const bool holds = []() -> bool {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
      if (line.starts_with("CapEff:")) return (std::stoull(line.substr(7), nullptr, 16) >> 1) & 1;
    return false;
  }();
  return holds;
}

FileList::FolderFacts FolderFactsOf(int fd, uid_t euid) {
  using Facts = FileList::FolderFacts;
  Facts facts;
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MODE | STATX_UID | STATX_MNT_ID, &sx) != 0 ||
      (sx.stx_mask & (STATX_MODE | STATX_UID)) != (STATX_MODE | STATX_UID))
    return facts;
  const bool mine = sx.stx_uid == euid;
  const bool immutable = (sx.stx_attributes_mask & STATX_ATTR_IMMUTABLE) && (sx.stx_attributes & STATX_ATTR_IMMUTABLE);
  bool writable;
  if (mine && euid != 0 && (sx.stx_attributes_mask & STATX_ATTR_IMMUTABLE)) {
    // The owner's rights are the mode's owner bits (an ACL's owner entry is
    // those bits); a read-only mount is told by the folder's place.
    writable = (sx.stx_mode & S_IWUSR) && (sx.stx_mode & S_IXUSR) && !immutable;
  } else if (euid == 0 && OverridesRights() && (sx.stx_attributes_mask & STATX_ATTR_IMMUTABLE)) {
    // An administrator who overrides rights may change any folder that is
    // not immutable (read-only mounts, again, by the place).
    writable = !immutable;
  } else {
    // Anyone else: the system's own answer for this user, ACLs included, on
    // the folder itself: no path is walked again.
    const int access = ::faccessat(fd, "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH);
    if (access != 0 && (errno == EINVAL || errno == ENOSYS)) return facts;  // a kernel without faccessat2
    writable = access == 0;
  }
  facts.Flags = Facts::kKnown;
  if (writable) facts.Flags |= Facts::kWritable;
  if (mine) facts.Flags |= Facts::kMine;
  if ((sx.stx_mode & S_ISVTX) && !mine && euid != 0) facts.Flags |= Facts::kSticky;
  if (sx.stx_mask & STATX_MNT_ID) {
    facts.Flags |= Facts::kMount;
    facts.Mount = sx.stx_mnt_id;
  }
  return facts;
}

// The whole disk of a sysfs block node: a partition's disk is its parent.
static std::filesystem::path wholeDisk(std::filesystem::path node) {
  std::error_code ec;
  if (std::filesystem::exists(node / "partition", ec)) node = node.parent_path();
  return node;
}

// Whether the disk at a sysfs block node is one a hypervisor hands the
// system (virtio, Xen, or a SCSI disk a hypervisor names as its maker). Its
// rotational flag is the kernel's default, not a fact about what lies
// below: a virtio disk says "rotational" whatever backs it. A mapped device
// (LVM, encryption) is virtual when everything below it is.
static bool virtualDisk(const std::filesystem::path& disk, int depth = 0) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path bus = fs::read_symlink(disk / "device" / "subsystem", ec);
  if (!ec && (bus.filename() == "virtio" || bus.filename() == "xen")) return true;
  std::string vendor;
  if (std::ifstream in(disk / "device" / "vendor"); in && std::getline(in, vendor)) {
    while (!vendor.empty() && (vendor.back() == ' ' || vendor.back() == '\n')) vendor.pop_back();
    if (vendor == "QEMU" || vendor == "VMware" || vendor == "VMware," || vendor == "Msft" || vendor == "VBOX")
      return true;
  }
  if (depth > 8) return false;
  bool any = false;
  for (fs::directory_iterator it(disk / "slaves", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path below = fs::canonical(it->path(), ec);
    if (ec || !virtualDisk(wholeDisk(below), depth + 1)) return false;
    any = true;
  }
  return any;
}

bool RotationalDevice(uint64_t dev, const std::string& sys) {
  const std::string link = fmt::format("{}/dev/block/{}:{}", sys, major(dev), minor(dev));
  std::error_code ec;
  const std::filesystem::path node = std::filesystem::canonical(link, ec);
  if (ec) return false;
  // A partition's queue is its disk's.
  const std::filesystem::path disk = wholeDisk(node);
  std::ifstream in(disk / "queue" / "rotational");
  char c = 0;
  return in.get(c) && c == '1' && !virtualDisk(disk);
}

std::optional<uint64_t> SeekingDiskOf(const std::string& root) {
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) return std::nullopt;
  // Asked once per device for the life of the process.
  static std::mutex mu;
  static std::map<uint64_t, bool> known;
  std::lock_guard lock(mu);
  auto [it, fresh] = known.try_emplace(st.st_dev, false);
  if (fresh) it->second = RotationalDevice(st.st_dev, "/sys");
  if (!it->second) return std::nullopt;
  return static_cast<uint64_t>(st.st_dev);
}

int Walker::Workers() {
  int n = 0;
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) n = CPU_COUNT(&set);
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  return n < 4 ? 4 : n > 32 ? 32 : n;
}

Status WalkTree(const WalkPlan& plan, const std::string& root, FileList& out) {
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) return FailWrap(fmt::format("stat {}", root), FromErrno(errno));
  if (plan.Ctx && plan.Ctx->Cancelled()) return std::unexpected(CancelledError());
  if (!S_ISDIR(st.st_mode)) return Ok();
  Job job;
  job.path = root;
  if (job.path.empty() || job.path.back() != '/') job.path.push_back('/');
  job.node = std::make_shared<FolderNode>(nullptr, job.path.size());
  if (plan.Glob && plan.Glob->Incremental()) job.state = plan.Glob->Start();
  // Every folder this walk sees whole is recorded as such.
  if (out.empty() && out.FolderCount() == 0) out.SetWholeKnown(true);
  ParallelWalk walk(plan, out);
  return walk.run(std::move(job));
}

bool ReachableBelow(const std::string& inner, const std::string& outer) {
  const auto style = platform::PathStyle::kPosix;
  if (!platform::IsClean(inner, style) || !platform::IsClean(outer, style)) return false;
  const std::string prefix = outer == "/" ? outer : outer + "/";
  if (inner.size() <= prefix.size() || !inner.starts_with(prefix)) return false;
  for (size_t at = inner.find('/', prefix.size());; at = inner.find('/', at + 1)) {
    std::error_code ec;
    const auto st = std::filesystem::symlink_status(inner.substr(0, at), ec);
    if (ec || st.type() != std::filesystem::file_type::directory) return false;
    if (at == std::string::npos) return true;
  }
}

}  // namespace tidyhawk::scanner
