// Putting a clean's targets back from the freedesktop.org trash (see
// restore.h). The trashes are found by the trash module (trash/lookup.h),
// each one's info/ folder read once; every move is
// a rename from the trash's open files/ folder to the original folder,
// reached from "/" one component at a time without following a link, and
// never replaces anything.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include <fmt/format.h>

#include "cleaner/remove.h"
#include "platform/files.h"
#include "platform/unique_fd.h"
#include "restore/restore_internal.h"
#include "trash/fd_trash_layout.h"
#include "trash/lookup.h"

namespace tidyhawk::restore {

namespace {

using Fd = platform::UniqueFd;

using trash::FoundRecord;
using trash::TrashFolder;

std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string errnoText(int err) { return FromErrno(err).message(); }

// The original folder of an item opened below its rule's root: the root as
// the clean opens it (a link in the root's own path is followed, the root
// made again when missing), then one component at a time, never through a
// link; missing folders are made. The open folder, or the failure's outcome.
struct ParentWalk {
  Fd fd;
  std::optional<ItemOutcome> failure;
};
ParentWalk openParent(const std::string& root, const std::string& folder) {
  ParentWalk w;
  w.fd = Fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  if (!w.fd.ok() && errno == ENOENT && platform::MakeFolders(root))
    w.fd = Fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  if (!w.fd.ok()) {
    w.failure = ItemOutcome{Outcome::kFailed, fmt::format("could not open the rule's folder {}: {}", root, errnoText(errno))};
    return w;
  }
  if (folder != root && !folder.starts_with(root == "/" ? root : root + "/")) {
    w.failure = ItemOutcome{Outcome::kFailed, "the original path lies outside the rule's folder"};
    return w;
  }
  std::string reached = root;
  size_t i = root.size() + (root == "/" ? 0 : 1);
  while (i < folder.size()) {
    size_t j = folder.find('/', i);
    if (j == std::string::npos) j = folder.size();
    const std::string comp = folder.substr(i, j - i);
    i = j + 1;
    if (comp.empty()) continue;
    reached += (reached == "/" ? "" : "/") + comp;
    if (comp == "." || comp == "..") {
      w.failure = ItemOutcome{Outcome::kFailed, "the original path is not a plain absolute path"};
      return w;
    }
    for (int attempt = 0;; attempt++) {
      Fd next(::openat(w.fd.get(), comp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.ok()) {
        w.fd = std::move(next);
        break;
      }
      const int err = errno;
      if (err == ENOENT && attempt < 2) {
        if (::mkdirat(w.fd.get(), comp.c_str(), 0777) != 0 && errno != EEXIST) {
          w.failure = ItemOutcome{Outcome::kFailed,
                                  fmt::format("could not re-create the folder {}: {}", reached, errnoText(errno))};
          return w;
        }
        continue;
      }
      struct stat st;
      if ((err == ELOOP || err == ENOTDIR) && ::fstatat(w.fd.get(), comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        w.failure = ItemOutcome{
            Outcome::kFailed,
            S_ISLNK(st.st_mode)
                ? fmt::format("the folder {} is now a symbolic link; refused, the item was left in the trash", reached)
                : fmt::format("{} is no longer a folder; the item was left in the trash", reached)};
        return w;
      }
      w.failure = ItemOutcome{Outcome::kFailed, fmt::format("could not open the folder {}: {}", reached, errnoText(err))};
      return w;
    }
  }
  return w;
}

// renameat2 without replacing anything; on a file system without
// RENAME_NOREPLACE a check just before the plain rename is the best left.
int moveNoReplace(int fromDir, const char* from, int toDir, const char* to) {
  int rc = ::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE);
  if (rc != 0 && errno == EINVAL) {
    struct stat st;
    if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
      errno = EEXIST;
      return -1;
    }
    rc = ::renameat(fromDir, from, toDir, to);
  }
  return rc;
}

// The regular files below the folder open at fd (taken over), and their bytes.
void countFiles(int fd, int64_t& files, int64_t& bytes) {
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  while (const dirent* e = ::readdir(d)) {
    if (std::string_view n = e->d_name; n == "." || n == "..") continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) countFiles(sub, files, bytes);
    } else {
      files++;
      bytes += S_ISREG(st.st_mode) ? st.st_size : 0;
    }
  }
  ::closedir(d);
}

// What merging a trashed folder back into the folder now in its place did.
struct Merge {
  int64_t files = 0, bytes = 0;  // put back
  int64_t left = 0;              // entries whose places were taken, left in the trash
  int err = 0;                   // the first failure other than a taken place
};

// Moves each entry of the folder open at src into the folder open at dst,
// never replacing anything: a folder present on both sides is merged in
// turn (and removed from the trash once empty); an entry whose place is
// taken by anything else stays where it is.
void mergeInto(int src, int dst, Merge& m) {
  DIR* d = ::fdopendir(::fcntl(src, F_DUPFD_CLOEXEC, 0));
  if (!d) {
    m.err = m.err ? m.err : errno;
    return;
  }
  (void)::lseek(::dirfd(d), 0, SEEK_SET);
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d))
    if (std::string_view n = e->d_name; n != "." && n != "..") names.emplace_back(n);
  ::closedir(d);
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(src, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    int64_t files = 0, bytes = 0;
    if (S_ISDIR(st.st_mode)) {
      const int fd = ::openat(src, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) countFiles(fd, files, bytes);
    } else {
      files = 1;
      bytes = S_ISREG(st.st_mode) ? st.st_size : 0;
    }
    if (moveNoReplace(src, name.c_str(), dst, name.c_str()) == 0) {
      m.files += files;
      m.bytes += bytes;
      continue;
    }
    const int err = errno;
    if (err == ENOENT) continue;
    if (err != EEXIST && err != ENOTEMPTY) {
      m.err = m.err ? m.err : err;
      m.left++;
      continue;
    }
    struct stat there;
    if (S_ISDIR(st.st_mode) && ::fstatat(dst, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(there.st_mode)) {
      Fd from(::openat(src, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      Fd to(::openat(dst, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (from.ok() && to.ok()) {
        const int64_t before = m.left;
        mergeInto(from.get(), to.get(), m);
        if (m.left == before) (void)::unlinkat(src, name.c_str(), AT_REMOVEDIR);
        continue;
      }
    }
    m.left++;
  }
}

// The trash entries a log names, each found and checked: the trash folders
// opened once each, an item's entry taken only while its record still names
// the item's path and a time within the clean.
class ItemFinder {
 public:
  explicit ItemFinder(const CleanSessionLog& log)
      : log_(log), from_(log.Start - kWindowSlackSeconds), to_(log.End + kWindowSlackSeconds) {}

  struct Found {
    TrashFolder* trash = nullptr;
    std::string record;  // the entry's record in info/
    struct stat st {};   // the entry, not followed
  };
  // The entry of log.Trashed[i], or the outcome that stands for it (what:
  // "moved" or "removed", for the messages).
  std::variant<Found, ItemOutcome> find(size_t i, std::string_view what) {
    const TrashedTarget& t = log_.Trashed[i];
    const ItemOutcome notThere = log_.Confirmed[i] ? ItemOutcome{Outcome::kGone, std::string(kGoneReason)}
                                                   : ItemOutcome{Outcome::kNotMoved, {}};
    if (t.Path.size() < 2 || t.Path[0] != '/' || t.Path.back() == '/')
      return ItemOutcome{Outcome::kFailed, "the logged path is not an absolute path"};
    auto found = trashes_.find(t.Trash);
    if (found == trashes_.end()) {
      bool missing = false;
      auto opened = trash::OpenNamedTrash(t.Trash, &missing);
      if (!opened && missing) missing_.insert(t.Trash);
      found = trashes_.emplace(t.Trash, std::move(opened)).first;
    }
    TrashFolder* trash = found->second.get();
    if (!trash && missing_.contains(t.Trash)) return notThere;
    if (!trash)
      return ItemOutcome{Outcome::kFailed,
                         fmt::format("{} is not a trash folder of this user; refused, nothing was {}", t.Trash, what)};
    if (t.Entry.empty() || t.Entry == "." || t.Entry == ".." || t.Entry.find('/') != std::string::npos)
      return ItemOutcome{Outcome::kFailed,
                         fmt::format("the logged trash entry is not a plain name; refused, nothing was {}", what)};
    // The entry must still be the item: its record names the item's path and
    // a time within the clean.
    Found f;
    f.trash = trash;
    f.record = t.Entry + std::string(trash::kTrashInfoSuffix);
    auto text = trash::ReadRecord(trash->Info.get(), f.record);
    std::optional<trash::TrashInfo> info;
    if (text) info = trash::ParseTrashInfo(*text);
    const std::string recorded = info ? trash->Absolute(info->Path) : std::string();
    const bool present = ::fstatat(trash->Files.get(), t.Entry.c_str(), &f.st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!info || !present) return notThere;
    if (recorded != t.Path || info->DeletionDate < from_ || info->DeletionDate > to_)
      return log_.Confirmed[i]
                 ? ItemOutcome{Outcome::kGone,
                               fmt::format("the trash entry it went to now holds something else; nothing was {}", what)}
                 : ItemOutcome{Outcome::kNotMoved, {}};
    return f;
  }

 private:
  const CleanSessionLog& log_;
  const std::time_t from_, to_;
  std::unordered_map<std::string, std::unique_ptr<TrashFolder>> trashes_;
  std::unordered_set<std::string> missing_;
};

// Puts back the items of a log that names each item's trash entry.
std::vector<ItemOutcome> putBackItems(const CleanSessionLog& log, const std::vector<std::string>& roots) {
  std::vector<ItemOutcome> out(log.Trashed.size());
  ItemFinder finder(log);
  for (size_t i : ShallowFirst(log.Trashed)) {
    const TrashedTarget& t = log.Trashed[i];
    ItemOutcome& o = out[i];
    const ItemOutcome notThere = log.Confirmed[i] ? ItemOutcome{Outcome::kGone, std::string(kGoneReason)}
                                                  : ItemOutcome{Outcome::kNotMoved, {}};
    auto located = finder.find(i, "moved");
    if (auto* outcome = std::get_if<ItemOutcome>(&located)) {
      o = std::move(*outcome);
      continue;
    }
    ItemFinder::Found& f = std::get<ItemFinder::Found>(located);
    TrashFolder* trash = f.trash;
    const std::string& recordName = f.record;
    const struct stat& st = f.st;
    ParentWalk w = openParent(roots[i], parentOf(t.Path));
    if (w.failure) {
      o = std::move(*w.failure);
      continue;
    }
    const std::string base = baseOf(t.Path);
    if (moveNoReplace(trash->Files.get(), t.Entry.c_str(), w.fd.get(), base.c_str()) == 0) {
      ::unlinkat(trash->Info.get(), recordName.c_str(), 0);
      o = {Outcome::kRestored, {}};
      continue;
    }
    const int err = errno;
    struct stat there;
    if ((err == EEXIST || err == ENOTEMPTY) && S_ISDIR(st.st_mode) &&
        ::fstatat(w.fd.get(), base.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(there.st_mode)) {
      // A folder stands in its place again (an application made its cache
      // folder anew): what it held goes back into it, entry by entry.
      Fd src(::openat(trash->Files.get(), t.Entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      Fd dst(::openat(w.fd.get(), base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (src.ok() && dst.ok()) {
        Merge m;
        mergeInto(src.get(), dst.get(), m);
        if (m.left == 0 && m.err == 0 && ::unlinkat(trash->Files.get(), t.Entry.c_str(), AT_REMOVEDIR) == 0) {
          ::unlinkat(trash->Info.get(), recordName.c_str(), 0);
          o = {Outcome::kRestored, {}, m.files, m.bytes};
        } else {
          o = {Outcome::kTaken,
               m.err ? fmt::format("merged back into the folder now in its place, but for {} entries: {}; they were "
                                   "left in the trash",
                                   m.left, errnoText(m.err))
                     : fmt::format("merged back into the folder now in its place; {} entries found their places "
                                   "taken and were left in the trash, which can still restore them",
                                   m.left),
               m.files, m.bytes};
        }
        continue;
      }
    }
    if (err == ENOENT)
      o = notThere;
    else if (err == EEXIST || err == ENOTEMPTY)
      o = {Outcome::kTaken, std::string(kTakenReason)};
    else if (err == EXDEV)
      o = {Outcome::kFailed, fmt::format("the folder {} is now on another file system than the trash {}; the item "
                                         "was left in the trash",
                                         parentOf(t.Path), trash->Path)};
    else
      o = {Outcome::kFailed, fmt::format("could not move the item back from the trash {}: {}; it was left there",
                                         trash->Path, errnoText(err))};
  }
  return out;
}

std::vector<std::string> pathsOf(const std::vector<TrashedTarget>& targets) {
  std::vector<std::string> out;
  out.reserve(targets.size());
  for (const auto& t : targets) out.push_back(t.Path);
  return out;
}

// For a log that names paths only: the records of the trashes its items may
// be in (trash::TrashesFor) within the clean's window, by the path they name.
struct RecordIndex {
  explicit RecordIndex(const CleanSessionLog& log) : trashes(trash::TrashesFor(pathsOf(log.Trashed))) {
    const std::time_t from = log.Start - kWindowSlackSeconds, to = log.End + kWindowSlackSeconds;
    std::unordered_set<std::string> stems;
    for (const auto& t : log.Trashed)
      if (!t.Path.empty()) stems.insert(trash::TrashBase(baseOf(t.Path)));
    for (auto& t : trashes) trash::FindRecords(*t, stems, from, to, byPath);
  }
  std::vector<std::unique_ptr<TrashFolder>> trashes;
  std::unordered_map<std::string, std::vector<FoundRecord>> byPath;
};

// Removes the entry `entry` of trash for good (a folder with everything in
// it, never through a link nor onto another device), then its record.
ItemOutcome dropEntry(TrashFolder& trash, const std::string& entry, const std::string& record, bool folder) {
  if (folder) {
    if (Status st = cleaner::RemoveAllAt(trash.Files.get(), entry, trash.Path + "/files/" + entry); !st)
      return {Outcome::kFailed, fmt::format("could not remove it from the trash: {}; what is left stays there",
                                            st.error().message())};
  } else if (::unlinkat(trash.Files.get(), entry.c_str(), 0) != 0) {
    const int err = errno;
    if (err == ENOENT) return {Outcome::kGone, std::string(kGoneReason)};
    if (err == EISDIR) return dropEntry(trash, entry, record, true);  // a folder in its place since
    return {Outcome::kFailed, fmt::format("could not remove it from the trash {}: {}", trash.Path, errnoText(err))};
  }
  ::unlinkat(trash.Info.get(), record.c_str(), 0);  // left behind, it names nothing: tidied at the next start
  return {Outcome::kFreed, {}};
}

}  // namespace

std::vector<ItemOutcome> DropFromTrash(const CleanSessionLog& log) {
  std::vector<ItemOutcome> out(log.Trashed.size());
  if (log.ItemLines) {
    ItemFinder finder(log);
    for (size_t i = 0; i < log.Trashed.size(); i++) {
      auto located = finder.find(i, "removed");
      if (auto* outcome = std::get_if<ItemOutcome>(&located)) {
        out[i] = std::move(*outcome);
        continue;
      }
      auto& f = std::get<ItemFinder::Found>(located);
      out[i] = dropEntry(*f.trash, log.Trashed[i].Entry, f.record, S_ISDIR(f.st.st_mode));
    }
    return out;
  }
  // An older log names paths only: each goes by the newest record of the
  // clean's window that names it and still has its item.
  RecordIndex index(log);
  auto& byPath = index.byPath;
  for (size_t i = 0; i < log.Trashed.size(); i++) {
    out[i] = {Outcome::kGone, std::string(kGoneReason)};
    auto found = byPath.find(log.Trashed[i].Path);
    if (found == byPath.end()) continue;
    auto& cands = found->second;
    std::stable_sort(cands.begin(), cands.end(),
                     [](const FoundRecord& a, const FoundRecord& b) { return a.Deleted > b.Deleted; });
    for (auto c = cands.begin(); c != cands.end(); ++c) {
      struct stat st;
      if (::fstatat(c->Trash->Files.get(), c->Entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      out[i] = dropEntry(*c->Trash, c->Entry, c->Entry + std::string(trash::kTrashInfoSuffix), S_ISDIR(st.st_mode));
      cands.erase(c);
      break;
    }
  }
  return out;
}

LogFolderLock::LogFolderLock(const std::string& logDir) {
  const int fd = ::open(logDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return;
    }
  }
  handle_ = fd;
}

LogFolderLock::~LogFolderLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));  // closing lets the lock go
}

std::vector<ItemOutcome> PutBack(const CleanSessionLog& log, const std::vector<std::string>& roots) {
  if (log.ItemLines) return putBackItems(log, roots);
  std::vector<ItemOutcome> out(log.Trashed.size());
  RecordIndex index(log);
  auto& byPath = index.byPath;

  std::string lastFolder;
  Fd lastParent;
  for (size_t i : ShallowFirst(log.Trashed)) {
    const std::string& path = log.Trashed[i].Path;
    ItemOutcome& o = out[i];
    o = {Outcome::kGone, std::string(kGoneReason)};
    if (path.size() < 2 || path[0] != '/' || path.back() == '/') {
      o = {Outcome::kFailed, "the logged path is not an absolute path"};
      continue;
    }
    auto found = byPath.find(path);
    if (found == byPath.end()) continue;
    auto& cands = found->second;
    std::stable_sort(cands.begin(), cands.end(),
                     [](const FoundRecord& a, const FoundRecord& b) { return a.Deleted > b.Deleted; });
    const std::string folder = parentOf(path), base = baseOf(path);
    for (auto c = cands.begin(); c != cands.end();) {
      struct stat st;
      if (::fstatat(c->Trash->Files.get(), c->Entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ++c;  // a record without its item: not ours to tidy
        continue;
      }
      if (folder != lastFolder || !lastParent.ok()) {
        ParentWalk w = openParent(roots[i], folder);
        lastFolder.clear();
        lastParent.reset();
        if (w.failure) {
          o = std::move(*w.failure);
          break;
        }
        lastFolder = folder;
        lastParent = std::move(w.fd);
      }
      const int rc = moveNoReplace(c->Trash->Files.get(), c->Entry.c_str(), lastParent.get(), base.c_str());
      if (rc == 0) {
        const std::string record = c->Entry + std::string(trash::kTrashInfoSuffix);
        ::unlinkat(c->Trash->Info.get(), record.c_str(), 0);  // left behind, it names nothing: harmless
        o = {Outcome::kRestored, {}};
        cands.erase(c);
        break;
      }
      const int err = errno;
      if (err == ENOENT) {  // taken from the trash meanwhile
        c = cands.erase(c);
        continue;
      }
      if (err == EEXIST || err == ENOTEMPTY)
        o = {Outcome::kTaken, std::string(kTakenReason)};
      else if (err == EXDEV)
        o = {Outcome::kFailed, fmt::format("the folder {} is now on another file system than the trash {}; the item "
                                           "was left in the trash",
                                           folder, c->Trash->Path)};
      else
        o = {Outcome::kFailed, fmt::format("could not move the item back from the trash {}: {}; it was left there",
                                           c->Trash->Path, errnoText(err))};
      break;
    }
  }
  return out;
}

}  // namespace tidyhawk::restore
