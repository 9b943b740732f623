// The freedesktop.org trash, written through descriptors (see fd_trash.h).
//
// Layout: a trash folder holds files/ (the items, under their trash names)
// and info/ (one "<trash name>.trashinfo" restore record per item). The home
// trash is $XDG_DATA_HOME/Trash; an item on another mount (a bind mount of
// the same disk included) goes to the top of its own mount: $topdir/.Trash/$uid
// when the administrator made a sticky $topdir/.Trash, else $topdir/.Trash-$uid.
#include "platform/unique_fd.h"
#include "trash/fd_trash.h"
#include "trash/fd_trash_internal.h"
#include "trash/fd_trash_layout.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/random.h"
#include "platform/write_all.h"
#include "trash/trash.h"

namespace tidyhawk::trash {

namespace {

constexpr std::string_view kInfoSuffix = kTrashInfoSuffix;
constexpr std::string_view kPendingPrefix = "trash-pending-";
constexpr std::string_view kNewPrefix = "trash-new-";
constexpr std::string_view kNoteMagic = "tidyhawk trash note 1\n";
constexpr std::string_view kNoteEnd = "end\n";
constexpr std::string_view kDiskFull =
    "the trash could not write the item's restore record (is the disk full?); the item was left in place";

// A descriptor closed when it goes out of scope.
using Fd = platform::UniqueFd;

std::unexpected<Error> failErrno(std::string_view context, int err) { return FailWrap(context, FromErrno(err)); }

// The run's trash folders are named by the real user id, as other programs
// name them.
std::string uidText() { return std::to_string(::getuid()); }

std::string randomToken() { return fmt::format("{:016x}", platform::RandomNumber()); }

// Trash names: "<stem>" for number 0, "<stem>.<n>" for 0 < n < kNameLimit
// (the room TrashBase leaves for the number).
constexpr unsigned kNameLimit = 100000;
// How many names one item tries before it gives up.
constexpr unsigned kMaxTries = 256;
// Clashes after which the step between tried numbers starts to double.
constexpr unsigned kSteadyClashes = 8;

std::string trashName(const std::string& stem, unsigned n) { return n == 0 ? stem : fmt::format("{}.{}", stem, n); }

// The number to try after n was found taken, the clashes-th time for this
// item: the next few numbers in turn, then steps that double, so that a run
// of names left by an earlier clean (or another program) is crossed in a
// few tries; past the last number, random ones.
unsigned afterClash(unsigned n, unsigned clashes) {
  const unsigned step = clashes <= kSteadyClashes ? 1u : 1u << std::min(clashes - kSteadyClashes, 20u);
  if (n < kNameLimit - 1 && step < kNameLimit - 1 - n) return n + step;
  return 1 + static_cast<unsigned>(platform::RandomNumber() % (kNameLimit - 1));
}

// Up to limit bytes of the file open at fd; nullopt on a read error.
std::optional<std::string> readUpTo(int fd, size_t limit) {
  std::string out;
  char buf[8192];
  while (out.size() <= limit) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Opens (making it first when missing, with mode 0700) the folder `name` in
// the folder open at `at`, without following a link, and checks that it is a
// folder on the item's mount (MountKeyOf; and, when mustOwn, owned by this
// user). shown: the folder's path for messages.
Result<Fd> openTrashFolder(int at, const char* name, const std::string& shown, uint64_t mount, bool mustOwn) {
  if (::mkdirat(at, name, 0700) != 0 && errno != EEXIST)
    return failErrno(fmt::format("could not create the trash folder {}", shown), errno);
  Fd fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) {
    const int err = errno;
    struct stat st;
    if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return Fail(fmt::format("the trash folder {} is a symbolic link; refused", shown));
      if (!S_ISDIR(st.st_mode)) return Fail(fmt::format("the trash folder {} is not a folder", shown));
    }
    return failErrno(fmt::format("could not open the trash folder {}", shown), err);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return failErrno(fmt::format("could not read the trash folder {}", shown), errno);
  if (MountKeyOf(fd.get()) != mount)
    return Fail(fmt::format("the trash folder {} is on another mount than the item", shown));
  if (mustOwn && st.st_uid != ::getuid())
    return Fail(fmt::format("the trash folder {} belongs to another user; refused", shown));
  return fd;
}

// The restore record's name for trash name `entry`.
std::string infoName(const std::string& entry) { return entry + std::string(kInfoSuffix); }

// A journal note: the trash folder's path, the trash name and the record's
// full text, each as "<length>:<bytes>".
std::string encodeNote(const std::string& dir, const std::string& entry, const std::string& record) {
  std::string out(kNoteMagic);
  for (const std::string* f : {&dir, &entry, &record}) out += fmt::format("{}:{}", f->size(), *f);
  out += kNoteEnd;
  return out;
}

struct Note {
  std::string dir, entry, record;
};

std::optional<Note> decodeNote(std::string_view text) {
  if (!text.starts_with(kNoteMagic)) return std::nullopt;
  text.remove_prefix(kNoteMagic.size());
  Note n;
  for (std::string* f : {&n.dir, &n.entry, &n.record}) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 9) return std::nullopt;
    size_t len = 0;
    for (char c : text.substr(0, colon)) {
      if (c < '0' || c > '9') return std::nullopt;
      len = len * 10 + static_cast<size_t>(c - '0');
    }
    text.remove_prefix(colon + 1);
    if (text.size() < len) return std::nullopt;
    *f = std::string(text.substr(0, len));
    text.remove_prefix(len);
  }
  if (!text.starts_with(kNoteEnd)) return std::nullopt;
  if (n.dir.empty() || n.dir[0] != '/' || n.entry.empty() || n.entry.find('/') != std::string::npos ||
      n.entry == "." || n.entry == "..")
    return std::nullopt;
  return n;
}

// Removes the noted record when its item never arrived: files/<entry> is
// absent and the record holds what the run wrote, or a start of it (a run
// killed while writing it).
void recoverNote(const Note& n) {
  Fd trash(::open(n.dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!trash.ok()) return;
  Fd files(::openat(trash.get(), "files", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  Fd info(::openat(trash.get(), "info", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!files.ok() || !info.ok()) return;
  struct stat st;
  if (::fstatat(files.get(), n.entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return;
  const std::string record = infoName(n.entry);
  Fd rec(::openat(info.get(), record.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!rec.ok() || ::fstat(rec.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (static_cast<size_t>(st.st_size) > n.record.size()) return;
  auto text = readUpTo(rec.get(), n.record.size());
  if (!text || !std::string_view(n.record).starts_with(*text)) return;
  ::unlinkat(info.get(), record.c_str(), 0);
}

}  // namespace

struct FdTrash::Dir {
  Fd files, info;
  std::string path;    // the trash folder (the one holding files/ and info/)
  std::string topdir;  // the top of the mount for a trash there; empty for the home trash
  // Per trash name stem, the number to try first for the next item of that
  // name: one past the last one given. The k-th item called "index" tries
  // "index.k" first instead of every name before it.
  std::unordered_map<std::string, unsigned> next;
};

std::string TrashInfoText(const std::string& path, time_t when) {
  struct tm tm {};
  ::localtime_r(&when, &tm);
  char date[32];
  ::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  return fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", EscapeTrashPath(path), date);
}

FdTrash::FdTrash(std::string journalDir) : FdTrash(std::move(journalDir), FdTrashOps{}) {}

FdTrash::FdTrash(std::string journalDir, const FdTrashOps& ops)
    : journalDir_(std::move(journalDir)), ops_(std::make_unique<FdTrashOps>(ops)) {}

FdTrash::~FdTrash() {
  if (journalFd_ >= 0) {
    // Removed while still locked, so no recovery ever reads it half-gone.
    ::unlink(journalPath_.c_str());
    ::close(journalFd_);
  }
}

Status FdTrash::openJournal() {
  if (journalDir_.empty() || journalDir_[0] != '/')
    return Fail("the trash has no folder for its journal (the configuration folder is unknown); the item was left in place");
  if (Status s = platform::MakeFolders(journalDir_); !s)
    return Fail(fmt::format("could not create the folder for the trash journal ({}); the item was left in place",
                            s.error().message()));
  Fd dir(::open(journalDir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return failErrno(fmt::format("could not open the trash journal's folder {}", journalDir_), errno);
  // Made under a "new" name, which a recovery only ever deletes (and only
  // when it gets the lock first: then this run sees it gone and tries again),
  // and given its real name once locked: a recovery never reads a live run's
  // journal as a dead one's.
  for (int attempt = 0; attempt < 8; attempt++) {
    const std::string token = fmt::format("{}-{}", ::getpid(), randomToken());
    const std::string fresh = std::string(kNewPrefix) + token;
    Fd fd(::openat(dir.get(), fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok()) {
      if (errno == EEXIST) continue;
      return failErrno(fmt::format("could not create the trash journal in {}", journalDir_), errno);
    }
    while (::flock(fd.get(), LOCK_EX) != 0)
      if (errno != EINTR) return failErrno("could not lock the trash journal", errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || st.st_nlink == 0) continue;  // a recovery took it meanwhile
    const std::string name = std::string(kPendingPrefix) + token;
    if (::renameat(dir.get(), fresh.c_str(), dir.get(), name.c_str()) != 0) {
      const int err = errno;
      ::unlinkat(dir.get(), fresh.c_str(), 0);
      return failErrno("could not name the trash journal", err);
    }
    journalPath_ = journalDir_ + "/" + name;
    journalFd_ = fd.release();
    return Ok();
  }
  return Fail("could not create the trash journal; the item was left in place");
}

Status FdTrash::note(const Dir& dir, const std::string& entry, const std::string& record) {
  if (journalFd_ < 0)
    if (Status s = openJournal(); !s) return s;
  const std::string text = encodeNote(dir.path, entry, record);
  for (;;) {
    ssize_t n = ::pwrite(journalFd_, text.data(), text.size(), 0);
    if (n == static_cast<ssize_t>(text.size())) return Ok();
    if (n < 0 && errno == EINTR) continue;
    return Fail(fmt::format("could not note the move in the trash journal {}: {}; the item was left in place",
                            journalPath_, n < 0 ? FromErrno(errno).message() : "short write"));
  }
}

Result<FdTrash::Dir*> FdTrash::trashFor(int parentFd, const std::string& originalPath, const struct stat& item) {
  struct stat cur;
  if (::fstat(parentFd, &cur) != 0) return failErrno("could not read the item's folder", errno);
  if (cur.st_dev != item.st_dev)
    return Fail("the item is a mount point or on another file system than its folder; it was left in place");
  // The folder's mount decides: rename(2) moves nothing from one mount to
  // another, even between two mounts of one device.
  const auto mount = MountKeyOf(parentFd);
  if (!mount) return failErrno("could not read the item's folder", errno);
  if (auto it = dirs_.find(*mount); it != dirs_.end()) return it->second.get();
  if (auto it = refused_.find(*mount); it != refused_.end()) return Fail(it->second);
  auto opened = openTrashOf(parentFd, originalPath, *mount);
  if (!opened) {
    refused_.emplace(*mount, opened.error());
    return Fail(opened.error());
  }
  Dir* out = opened->get();
  dirs_.emplace(*mount, std::move(*opened));
  return out;
}

Result<std::unique_ptr<FdTrash::Dir>> FdTrash::openTrashOf(int parentFd, const std::string& originalPath,
                                                           uint64_t mount) {
  auto home = HomeTrashPath();
  if (!home) return Fail(home.error());

  const auto homeMount = MountKeyOfPath(*home);
  if (!homeMount) return failErrno(fmt::format("could not read the home trash folder {}", *home), errno);

  auto dir = std::make_unique<Dir>();
  if (*homeMount == mount) {
    const size_t slash = home->rfind('/');
    const std::string dataHome = slash == 0 ? "/" : home->substr(0, slash);
    (void)platform::MakeFolders(dataHome, 0700);  // the open below reports a failure
    Fd data(::open(dataHome.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!data.ok()) return failErrno(fmt::format("could not open the folder {} of the home trash", dataHome), errno);
    auto refused = [](const Error& cause) {
      return Fail(fmt::format("the home trash could not take the item ({}); it was left in place", cause.message()));
    };
    auto trash = openTrashFolder(data.get(), "Trash", *home, mount, false);
    if (!trash) return refused(trash.error());
    auto files = openTrashFolder(trash->get(), "files", *home + "/files", mount, false);
    if (!files) return refused(files.error());
    auto info = openTrashFolder(trash->get(), "info", *home + "/info", mount, false);
    if (!info) return refused(info.error());
    dir->files = std::move(*files);
    dir->info = std::move(*info);
    dir->path = *home;
    return dir;
  }

  // The top of the folder's mount: climb from it while the mount stays the
  // same (".." of a mount's top leads out of it).
  const size_t cut = originalPath.rfind('/');
  const std::string folder = cut == 0 || cut == std::string::npos ? "/" : originalPath.substr(0, cut);
  // The desktop's trash keeps nothing on system-internal mounts (tmpfs,
  // /tmp, /var/log, ...): a file there is not moved into a trash made
  // beside it.
  if (auto entry = MountOf(parentFd, folder); entry && SystemInternal(*entry))
    return Fail(fmt::format("{} is a system file system without a trash; the item was left in place",
                            entry->MountPoint));
  auto top = FindMountTop(parentFd, folder);
  if (!top) return Fail("could not tell the top of the mount holding the item; it was left in place");
  const std::string topdir = top->Path;
  const std::string base = topdir == "/" ? "" : topdir;
  const std::string uid = uidText();

  // $topdir/.Trash/$uid, only when .Trash is a real sticky folder on this
  // mount; any failure there falls back to $topdir/.Trash-$uid.
  auto tryShared = [&]() -> bool {
    struct stat st;
    if (::fstatat(top->Fd.get(), ".Trash", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        !(st.st_mode & S_ISVTX))
      return false;
    Fd shared(::openat(top->Fd.get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!shared.ok() || ::fstat(shared.get(), &st) != 0 || !S_ISDIR(st.st_mode) || !(st.st_mode & S_ISVTX) ||
        MountKeyOf(shared.get()) != mount)
      return false;
    const std::string path = fmt::format("{}/.Trash/{}", base, uid);
    auto mine = openTrashFolder(shared.get(), uid.c_str(), path, mount, true);
    if (!mine) return false;
    auto files = openTrashFolder(mine->get(), "files", path + "/files", mount, true);
    auto info = openTrashFolder(mine->get(), "info", path + "/info", mount, true);
    if (!files || !info) return false;
    dir->files = std::move(*files);
    dir->info = std::move(*info);
    dir->path = path;
    return true;
  };
  if (!tryShared()) {
    const std::string path = fmt::format("{}/.Trash-{}", base, uid);
    auto none = [](const Error& cause) {
      return Fail(fmt::format("no trash on this mount could take the item ({}); it was left in place",
                              cause.message()));
    };
    auto mine = openTrashFolder(top->Fd.get(), (".Trash-" + uid).c_str(), path, mount, true);
    if (!mine) return none(mine.error());
    auto files = openTrashFolder(mine->get(), "files", path + "/files", mount, true);
    if (!files) return none(files.error());
    auto info = openTrashFolder(mine->get(), "info", path + "/info", mount, true);
    if (!info) return none(info.error());
    dir->files = std::move(*files);
    dir->info = std::move(*info);
    dir->path = path;
  }
  dir->topdir = topdir;
  return dir;
}

Status FdTrash::Move(int parentFd, const std::string& name, const std::string& originalPath, const struct stat& item,
                     const BeforeMove& before) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return Fail(fmt::format("'{}' is not the name of an entry in a folder; the item was left in place", name));
  if (originalPath.empty() || originalPath[0] != '/')
    return Fail(fmt::format("the item's path {} is not absolute; the item was left in place", originalPath));
  auto found = trashFor(parentFd, originalPath, item);
  if (!found) return Fail(found.error());
  Dir& dir = **found;

  // The path the record gives: relative to the top of the mount for a trash
  // there (so the record stays right wherever the disk is mounted next).
  std::string recordPath = originalPath;
  if (!dir.topdir.empty()) {
    if (dir.topdir == "/")
      recordPath = originalPath.substr(1);
    else if (originalPath.starts_with(dir.topdir + "/"))
      recordPath = originalPath.substr(dir.topdir.size() + 1);
  }
  const std::string record = TrashInfoText(recordPath, ::time(nullptr));
  // The stem's next number is tried first: in the usual case (the names
  // this clean gave before, nothing else) it is free, and the item costs
  // one note, one record and one move, however many items share its name.
  const auto slot = dir.next.try_emplace(TrashBase(name), 0u).first;
  const std::string& base = slot->first;
  unsigned& next = slot->second;
  unsigned n = next;
  unsigned clashes = 0;
  auto taken = [&] {
    n = afterClash(n, ++clashes);
    next = n;
  };

  for (unsigned tries = 0; tries < kMaxTries; tries++) {
    const std::string entry = trashName(base, n);
    const std::string info = infoName(entry);
    // The note names the one record this try may create, so that a crash
    // leaves nothing RecoverOrphans would take for ours but that record.
    if (Status s = note(dir, entry, record); !s) return s;
    Fd rec(::openat(dir.info.get(), info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!rec.ok()) {
      const int err = errno;
      if (err == EEXIST) {
        taken();
        continue;
      }
      if (err == ENOSPC || err == EDQUOT) return Fail(std::string(kDiskFull));
      return Fail(fmt::format("the trash could not write the item's restore record {}/info/{}: {}; the item was left in place",
                              dir.path, info, FromErrno(err).message()));
    }
    if (ops_->AtStage) ops_->AtStage(MoveStage::kRecordCreated);
    int werr = platform::WriteAll(rec.get(), record);
    if (werr == 0 && ::close(rec.release()) != 0) werr = errno;  // a network disk may report it only here
    if (werr != 0) {
      ::unlinkat(dir.info.get(), info.c_str(), 0);
      if (werr == ENOSPC || werr == EDQUOT) return Fail(std::string(kDiskFull));
      return Fail(fmt::format("the trash could not write the item's restore record {}/info/{}: {}; the item was left in place",
                              dir.path, info, FromErrno(werr).message()));
    }
    if (ops_->AtStage) ops_->AtStage(MoveStage::kRecordWritten);
    if (before) {
      if (Status s = before(dir.path, entry); !s) {
        ::unlinkat(dir.info.get(), info.c_str(), 0);
        return Fail(fmt::format("the move could not be noted in the clean's log ({}); the item was left in place",
                                s.error().message()));
      }
    }

    int rc = ::renameat2(parentFd, name.c_str(), dir.files.get(), entry.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL) {
      // A file system without RENAME_NOREPLACE: the trash folder is this
      // user's own, so a check just before the plain rename is the best left.
      struct stat st;
      if (::fstatat(dir.files.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        errno = EEXIST;
      else
        rc = ::renameat(parentFd, name.c_str(), dir.files.get(), entry.c_str());
    }
    if (rc == 0) {
      next = n + 1 < kNameLimit ? n + 1 : 1;
      return Ok();
    }
    const int err = errno;
    ::unlinkat(dir.info.get(), info.c_str(), 0);
    if (err == EEXIST) {  // an item without a record holds this name
      taken();
      continue;
    }
    if (err == EXDEV) return Fail(std::string(kCrossMountMessage));
    return FailWrap("the trash could not take the item", FromErrno(err));
  }
  return Fail("the trash has no free name left for the item; it was left in place");
}

void FdTrash::RecoverOrphans(const std::string& journalDir) {
  Fd dir(::open(journalDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return;
  std::vector<std::string> names;
  {
    DIR* d = ::fdopendir(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0));
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n.starts_with(kPendingPrefix) || n.starts_with(kNewPrefix)) names.emplace_back(n);
    }
    ::closedir(d);
  }
  for (const std::string& name : names) {
    Fd fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a live run's
    // Another recovery may have finished with it between the open and the lock.
    if (::fstat(fd.get(), &st) != 0 || st.st_nlink == 0) continue;
    if (std::string_view(name).starts_with(kPendingPrefix)) {
      auto text = readUpTo(fd.get(), 1 << 20);
      if (!text) continue;
      if (auto n = decodeNote(*text)) recoverNote(*n);
    }
    ::unlinkat(dir.get(), name.c_str(), 0);
  }
}

}  // namespace tidyhawk::trash
