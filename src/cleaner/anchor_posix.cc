// Removal relative to descriptors on POSIX systems. Each root is opened once;
// every target is reached from it one folder at a time with O_NOFOLLOW and
// checked to be on the root's device, then unlinked or renamed into the trash
// relative to its parent's descriptor. A folder goes whole only while it is
// the folder that was planned and holds nothing the plan did not see;
// otherwise its planned files go one by one and anything new stays.
#include "cleaner/anchor.h"
#include "cleaner/plan_internal.h"
#include "cleaner/cleaner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include <fmt/format.h>

#include "platform/pathlex.h"
#include "platform/unique_fd.h"
#include "trash/fd_trash.h"
#include "trash/fd_trash_layout.h"

namespace tidyhawk::cleaner {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

constexpr std::string_view kOtherDevice = "lies on another file system; left in place";
constexpr std::string_view kFileChanged = "the file is no longer a regular file; left in place";
constexpr std::string_view kDirReplaced = "the folder was replaced since the scan; left in place";
constexpr std::string_view kDirMount = "a file system is mounted inside the folder; left in place";
constexpr std::string_view kAdded = "entries the scan did not see were left in place";

using platform::UniqueFd;

// Whether the entry is a symbolic link now (O_NOFOLLOW | O_DIRECTORY on a
// link fails with ENOTDIR or ELOOP, depending on the system).
bool isLink(int dirFd, const char* name) {
  struct stat st;
  return ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

bool isDot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

// Why the way to a target ended early.
struct Stop {
  bool gone = false;       // a folder on the way is missing: its items are gone
  std::string_view reason; // the disk changed: items left in place
  std::optional<Error> err;
};
Stop Gone() { return Stop{true, {}, std::nullopt}; }
Stop Changed(std::string_view reason) { return Stop{false, reason, std::nullopt}; }
Stop Failed(Error e) { return Stop{false, {}, std::move(e)}; }

// The mount a folder open at fd belongs to, when the system says (statx, else
// /proc/self/fdinfo). A bind mount of a folder of the same file system keeps
// its device number; only the mount id tells it apart.
std::optional<uint64_t> mountOf(int fd) { return trash::MountIdOf(fd); }

struct Root {
  std::string path;
  UniqueFd fd;
  dev_t dev = 0;
  std::optional<uint64_t> mount;
  int openErr = 0;
  bool tried = false;
};

// Gives the owner full rights on the folder open at fd, so that its entries
// can be deleted. Errors are ignored: the deletion reports them.
void openUpFd(int fd) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
    ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
}

// Counts of one walk inside a folder target.
struct Tally {
  int64_t removed = 0;
  int64_t bytes = 0;
  int64_t failed = 0;
  int64_t added = 0;
  int64_t seen = 0;  // planned files met (verification)
  std::vector<std::string> gone;  // planned files of a listed folder not met (verification)
  std::string_view reason;
  std::optional<Error> err;

  void fail(Error e) {
    failed++;
    if (!err) err = std::move(e);
  }
};

class PosixAnchor final : public Anchor {
 public:
  PosixAnchor(const RuleBatch& batch, const PlanResult& plan, std::string journalDir,
              const AnchorHooks& hooks)
      : permanent_(batch.Permanent), items_(plan.Items), journalDir_(std::move(journalDir)),
        hooks_(hooks) {
    for (std::string& r : platform::CleanEach(batch.Roots, PathStyle::kPosix)) {
      Root root;
      root.path = std::move(r);
      roots_.push_back(std::move(root));
    }
    for (const Root& r : roots_) rootPaths_.push_back(r.path);
  }

  TargetOutcome Remove(const PlanTarget& t) override {
    TargetOutcome out;
    if (!t.AfterGone.empty() && !gone(t.AfterGone)) {
      finish(out, t, Changed(kItemStays));
      return out;
    }
    auto way = walkTo(t.Path);
    if (!way) {
      finish(out, t, way.error());
      return out;
    }
    auto& [parent, name, root] = *way;
    if (hooks_.Inject) {
      if (Status s = hooks_.Inject(t.Path, permanent_); !s) {
        out.Err = s.error();
        return out;
      }
    }
    if (t.Dir)
      removeDir(out, t, parent, name, *root);
    else
      removeFile(out, t, parent, name, *root);
    if (out.Removed > 0 && hooks_.AfterRemoval) hooks_.AfterRemoval(t.Path);
    return out;
  }

  void Prune(const std::vector<PlanTarget>& targets) override {
    const std::vector<std::string>& rootList = rootPaths_;
    std::vector<std::string> candidates;
    PathSet seen;
    for (const PlanTarget& t : targets) {
      std::string dir = platform::ParentDir(t.Path, PathStyle::kPosix);
      for (;;) {
        // Roots are never pruned, nor anything at or above them.
        const std::string* root = platform::InnermostRoot(dir, rootList, PathStyle::kPosix);
        if (!root || isRoot(dir) || !seen.insert(dir).second) break;
        candidates.push_back(dir);
        dir = platform::ParentDir(dir, PathStyle::kPosix);
      }
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const std::string& a, const std::string& b) {
      return platform::PathDepth(a, PathStyle::kPosix) > platform::PathDepth(b, PathStyle::kPosix);
    });
    for (const std::string& dir : candidates) {
      auto way = walkTo(dir);
      if (!way) continue;
      auto& [parent, name, root] = *way;
      // rmdir takes only an empty folder, and never follows a link.
      (void)::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }
  }

 private:
  // True when the folder open at fd (with its status st) is on the root's
  // file system and mount.
  static bool sameMount(int fd, const struct stat& st, const Root& root) {
    if (st.st_dev != root.dev) return false;
    if (!root.mount) return true;
    const auto m = mountOf(fd);
    return m && *m == *root.mount;
  }

  bool isRoot(const std::string& dir) const {
    return std::find(rootPaths_.begin(), rootPaths_.end(), dir) != rootPaths_.end();
  }

  struct Way {
    int parent;
    std::string name;
    Root* root;
  };

  Root* rootOf(const std::string& path) {
    const std::string* best = platform::InnermostRoot(path, rootPaths_, PathStyle::kPosix);
    if (!best) return nullptr;
    Root& r = roots_[static_cast<size_t>(best - rootPaths_.data())];
    if (!r.tried) {
      r.tried = true;
      // The root itself is what the rule names (a link there is the user's
      // own arrangement, and the scan followed it too); everything below it
      // is reached without following links.
      int fd = ::open(r.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
      struct stat st;
      if (fd >= 0 && ::fstat(fd, &st) == 0) {
        r.fd.reset(fd);
        r.dev = st.st_dev;
        r.mount = mountOf(fd);
      } else {
        r.openErr = errno;
        if (fd >= 0) ::close(fd);
      }
    }
    return &r;
  }

  // Opens the parent folder of a path below a root, one component at a
  // time, and gives its descriptor (owned here, valid until the next call)
  // with the last component's name.
  std::expected<Way, Stop> walkTo(const std::string& path) {
    Root* root = rootOf(path);
    if (!root) return std::unexpected(Failed(Error(std::string(kOutsideRootsMessage))));
    if (!root->fd.get() || root->fd.get() < 0) {
      if (root->openErr == ENOENT || root->openErr == ENOTDIR) return std::unexpected(Gone());
      return std::unexpected(Failed(Error::Wrap("open " + root->path, FromErrno(root->openErr))));
    }
    const size_t slash = path.rfind('/');
    std::string name = path.substr(slash + 1);
    // The folder below the root that holds the target, "" for the root.
    const std::string_view rel =
        slash <= root->path.size() ? std::string_view() : std::string_view(path).substr(root->path.size() + 1, slash - root->path.size() - 1);
    if (rel.empty()) return Way{root->fd.get(), std::move(name), root};
    // Walked afresh for every target: a folder opened for an earlier one may
    // have been moved out of the root since.
    cached_.reset();
    UniqueFd cur;
    int at = root->fd.get();
    size_t start = 0;
    while (start <= rel.size()) {
      size_t end = rel.find('/', start);
      if (end == std::string_view::npos) end = rel.size();
      const std::string comp(rel.substr(start, end - start));
      int fd = ::openat(at, comp.c_str(), kDirFlags);
      if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) return std::unexpected(Gone());
        if (err == ELOOP || err == ENOTDIR)
          return std::unexpected(Changed(isLink(at, comp.c_str()) ? kWayIsLink : kWayNotDir));
        return std::unexpected(Failed(Error::Wrap(fmt::format("open {}/{}", root->path, rel.substr(0, end)), FromErrno(err))));
      }
      cur.reset(fd);
      struct stat st;
      if (::fstat(fd, &st) != 0 || !sameMount(fd, st, *root)) return std::unexpected(Changed(kOtherDevice));
      at = fd;
      start = end + 1;
    }
    cached_ = std::move(cur);
    return Way{cached_.get(), std::move(name), root};
  }

  // Whether nothing is at path now, reached from its root without following
  // links. Anything that cannot be told counts as there.
  bool gone(const std::string& path) {
    auto way = walkTo(path);
    if (!way) return way.error().gone;
    struct stat st;
    return ::fstatat(way->parent, way->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
  }

  // Accounts for the items of a target whose removal stopped early.
  static void finish(TargetOutcome& out, const PlanTarget& t, const Stop& stop) {
    if (stop.err) {
      out.Err = *stop.err;
      return;
    }
    out.Skipped = t.Files;
    if (!stop.gone) out.SkipReason = stop.reason;
  }

  void SetWriteAhead(WriteAhead ahead) override { ahead_ = std::move(ahead); }

  // What the trash tells the log before an item moves; nothing without a log.
  trash::FdTrash::BeforeMove before(const std::string& path, int64_t files, int64_t bytes) const {
    if (!ahead_) return {};
    return [this, &path, files, bytes](const std::string& trashDir, const std::string& entry) {
      return ahead_(TrashIntent{path, files, bytes, trashDir, entry, {}});
    };
  }

  trash::FdTrash& trash() {
    if (!trash_) trash_ = std::make_unique<trash::FdTrash>(journalDir_);
    return *trash_;
  }

  void removeFile(TargetOutcome& out, const PlanTarget& t, int parent, const std::string& name, const Root& root) {
    struct stat st;
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      if (err == ENOENT) return finish(out, t, Gone());
      out.Err = Error::Wrap("remove " + t.Path, FromErrno(err));
      return;
    }
    std::string_view changed;
    if (S_ISLNK(st.st_mode))
      changed = kFileIsLink;
    else if (S_ISDIR(st.st_mode))
      changed = kFileIsDir;
    else if (!S_ISREG(st.st_mode))
      changed = kFileChanged;
    else if (st.st_dev != root.dev)
      changed = kOtherDevice;
    if (!changed.empty()) return finish(out, t, Changed(changed));

    if (permanent_) {
      if (::unlinkat(parent, name.c_str(), 0) != 0) {
        const int err = errno;
        if (err == ENOENT) return finish(out, t, Gone());
        // Turned into a folder since the status was read: unlink refuses it.
        if (err == EISDIR) return finish(out, t, Changed(kFileIsDir));
        out.Err = Error::Wrap("remove " + t.Path, FromErrno(err));
        return;
      }
    } else if (Status s = trash().Move(parent, name, t.Path, st, before(t.Path, t.Files, t.Bytes)); !s) {
      if (s.error().IsNotFound()) return finish(out, t, Gone());
      out.Err = s.error();
      return;
    }
    out.Removed = t.Files;
    out.Bytes = t.Bytes;
  }

  // The first planned files at or below a folder, by path (as many as a
  // summary names).
  std::vector<std::string> plannedBelow(std::string_view folder) const {
    std::vector<std::string> out;
    for (const ItemIndex::Folder& f : items_.Folders()) {
      if (!(f.Path == folder || (f.Path.starts_with(folder) && f.Path.size() > folder.size() && f.Path[folder.size()] == '/')))
        continue;
      for (const ItemIndex::Entry& e : f.Entries) {
        if (out.size() == kMaxFailurePaths) return out;
        out.push_back(f.PathOf(e));
      }
    }
    return out;
  }

  void removeDir(TargetOutcome& out, const PlanTarget& t, int parent, const std::string& name, const Root& root) {
    UniqueFd dir(::openat(parent, name.c_str(), kDirFlags));
    if (dir.get() < 0) {
      const int err = errno;
      if (err == ENOENT) {
        // Gone, folder and all: its files are named as single files would be.
        out.Gone = plannedBelow(t.Path);
        return finish(out, t, Gone());
      }
      if (err == ELOOP || err == ENOTDIR)
        return finish(out, t, Changed(isLink(parent, name.c_str()) ? kDirIsLink : kDirNotDir));
      out.Err = Error::Wrap("remove " + t.Path, FromErrno(err));
      return;
    }
    struct stat st;
    if (::fstat(dir.get(), &st) != 0) {
      out.Err = Error::Wrap("remove " + t.Path, FromErrno(errno));
      return;
    }
    if (!sameMount(dir.get(), st, root)) return finish(out, t, Changed(kDirMount));
    if (t.Id.Known() && (t.Id.Dev != static_cast<uint64_t>(st.st_dev) || t.Id.Ino != static_cast<uint64_t>(st.st_ino)))
      return finish(out, t, Changed(kDirReplaced));

    std::string path = t.Path;
    Tally tally;
    if (!permanent_) {
      // Whole, as one move, when it holds exactly what the plan saw.
      UniqueFd probe(::dup(dir.get()));
      const bool exact = probe.get() >= 0 && walk(probe.release(), path, root, Mode::kVerify, tally) &&
                         tally.added == 0 && tally.reason.empty();
      if (exact && tally.seen == 0) {
        // Nothing the plan saw is left: no folder goes, each item is gone.
        out.Gone = std::move(tally.gone);
        return finish(out, t, Gone());
      }
      if (exact) {
        struct stat item;
        if (::fstatat(parent, name.c_str(), &item, AT_SYMLINK_NOFOLLOW) == 0 && item.st_ino == st.st_ino &&
            item.st_dev == st.st_dev) {
          if (Status s = trash().Move(parent, name, t.Path, item, before(t.Path, tally.seen, tally.bytes)); s) {
            out.Removed = tally.seen;
            out.Bytes = tally.bytes;
            out.Skipped = t.Files - tally.seen;
            out.Gone = std::move(tally.gone);
            return;
          } else if (!s.error().IsNotFound()) {
            out.Err = s.error();
            return;
          }
        }
      }
      tally = Tally{};
    }
    walk(dir.release(), path, root, permanent_ ? Mode::kDelete : Mode::kTrash, tally);
    if (permanent_ || tally.removed > 0) (void)::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    out.Removed = tally.removed;
    out.Bytes = tally.bytes;
    out.Added = tally.added;
    out.Skipped = std::max<int64_t>(0, t.Files - tally.removed - tally.failed);
    if (tally.err) out.Err = std::move(tally.err);
    if (!tally.reason.empty())
      out.SkipReason = tally.reason;
    else if (tally.added > 0)
      out.SkipReason = kAdded;
  }

  enum class Mode { kVerify, kDelete, kTrash };

  // Goes through the folder open at fd (taken over here) whose path is
  // `path` (restored before returning). Verify stops at the first entry the
  // plan did not see and returns false; the other modes remove the planned
  // files, leave everything else and always return true.
  bool walk(int fd, std::string& path, const Root& root, Mode mode, Tally& tally) {
    const dev_t dev = root.dev;
    // A duplicate shares its position with the original: start from the top.
    (void)::lseek(fd, 0, SEEK_SET);
    DIR* d = ::fdopendir(fd);
    if (!d) {
      ::close(fd);
      if (mode == Mode::kVerify) return false;
      tally.fail(Error::Wrap("list " + path, FromErrno(errno)));
      return true;
    }
    const int dfd = ::dirfd(d);
    bool openedUp = false;
    const size_t base = path.size();
    // The planned files of this folder, looked up by name; in verification,
    // which of them were met.
    const ItemIndex::Folder* planned = items_.FolderOf(path);
    std::vector<bool> met(mode == Mode::kVerify && planned ? planned->Entries.size() : 0);
    bool exact = true;
    for (;;) {
      errno = 0;
      dirent* e = ::readdir(d);
      if (!e) {
        if (errno != 0) {
          if (mode == Mode::kVerify) exact = false;
          else tally.fail(Error::Wrap("list " + path, FromErrno(errno)));
        }
        break;
      }
      const char* name = e->d_name;
      if (isDot(name)) continue;
      path.append("/").append(name);
      unsigned type = e->d_type;
      struct stat st{};
      bool haveStat = false;
      if (type == DT_UNKNOWN || mode == Mode::kTrash) {
        if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          path.resize(base);
          continue;  // gone since the listing
        }
        haveStat = true;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
      }
      if (type == DT_DIR && mode == Mode::kVerify && planned && planned->Find(name)) {
        // A planned file that became a folder holds what nobody matched.
        path.resize(base);
        exact = false;
        break;
      }
      if (type == DT_DIR) {
        int sub = ::openat(dfd, name, kDirFlags);
        struct stat sst;
        if (sub >= 0 && (::fstat(sub, &sst) != 0 || !sameMount(sub, sst, root))) {
          ::close(sub);
          tally.reason = kDirMount;
          tally.added++;
          if (mode == Mode::kVerify) exact = false;
        } else if (sub >= 0) {
          if (!walk(sub, path, root, mode, tally)) exact = false;
          if (mode != Mode::kVerify) {
            const int err = ::unlinkat(dfd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
            (void)err;  // a folder that still holds what was left stays
          }
        } else if (errno != ENOENT) {
          // Swapped for a link or a file since the listing, or unreadable.
          if (mode == Mode::kVerify) exact = false;
          else tally.added++;
        }
      } else {
        const ItemIndex::Entry* it = planned ? planned->Find(name) : nullptr;
        if (it == nullptr || type != DT_REG) {
          if (it) tally.reason = kFileChanged;  // a planned file that changed kind
          else tally.added++;
          if (mode == Mode::kVerify) exact = false;
        } else if (haveStat && st.st_dev != dev) {
          tally.reason = kOtherDevice;
          if (mode == Mode::kVerify) exact = false;
        } else if (mode == Mode::kVerify) {
          tally.seen++;
          tally.bytes += it->Size;
          met[static_cast<size_t>(it - planned->Entries.data())] = true;
        } else if (mode == Mode::kDelete) {
          int err = ::unlinkat(dfd, name, 0) == 0 ? 0 : errno;
          if ((err == EACCES || err == EPERM) && !openedUp) {
            openedUp = true;
            openUpFd(dfd);
            err = ::unlinkat(dfd, name, 0) == 0 ? 0 : errno;
          }
          if (err == 0) {
            tally.removed++;
            tally.bytes += it->Size;
          } else if (err == EISDIR) {
            tally.reason = kFileIsDir;
          } else if (err != ENOENT) {
            tally.fail(Error::Wrap("remove " + path, FromErrno(err)));
          }
        } else {
          const std::string entry(name);
          if (Status s = trash().Move(dfd, entry, path, st, before(path, 1, it->Size)); s) {
            tally.removed++;
            tally.bytes += it->Size;
          } else if (!s.error().IsNotFound()) {
            tally.fail(s.error());
          }
        }
      }
      path.resize(base);
      if (mode == Mode::kVerify && !exact) break;
    }
    ::closedir(d);
    if (exact && planned)
      for (size_t i = 0; i < met.size(); ++i)
        if (!met[i]) tally.gone.push_back(planned->PathOf(planned->Entries[i]));
    return exact;
  }

  const bool permanent_;
  const ItemIndex& items_;
  const std::string journalDir_;
  const AnchorHooks& hooks_;
  std::vector<Root> roots_;
  std::vector<std::string> rootPaths_;
  std::unique_ptr<trash::FdTrash> trash_;
  WriteAhead ahead_;
  UniqueFd cached_;  // the parent folder of the target at hand
};

}  // namespace

std::unique_ptr<Anchor> OpenAnchor(const RuleBatch& batch, const PlanResult& plan,
                                   const std::string& journalDir, const AnchorHooks& hooks) {
  return std::make_unique<PosixAnchor>(batch, plan, journalDir, hooks);
}

void RecoverInterruptedMoves(const std::string& journalDir) { trash::FdTrash::RecoverOrphans(journalDir); }

}  // namespace tidyhawk::cleaner
