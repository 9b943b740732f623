// Putting a clean's targets back from the freedesktop.org trash (see
// restore.h). Each candidate trash's info/ folder is read once; every move is
// a rename from the trash's open files/ folder to the original folder,
// reached from "/" one component at a time without following a link, and
// never replaces anything.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/unique_fd.h"
#include "restore/restore_internal.h"
#include "trash/fd_trash_layout.h"

namespace tidyhawk::restore {

namespace {

using Fd = platform::UniqueFd;

constexpr size_t kMaxRecordSize = 64 * 1024;

struct TrashDir {
  Fd files, info;
  std::string path;    // the trash folder, for messages
  std::string topdir;  // the mount's top for a trash there; empty for the home trash
};

struct Candidate {
  TrashDir* trash;
  std::string entry;  // the name in files/
  std::time_t deleted;
};

std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string errnoText(int err) { return FromErrno(err).message(); }

// Opens files/ and info/ of the trash folder `name` in the folder open at
// `at`, none of them through a link. With mustOwn, a trash of another user
// (or on another device than dev) does not count.
std::unique_ptr<TrashDir> openTrash(int at, const std::string& name, const std::string& shown, bool mustOwn,
                                    dev_t dev) {
  Fd trash(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!trash.ok()) return nullptr;
  auto dir = std::make_unique<TrashDir>();
  for (auto [sub, fd] : {std::pair{"files", &dir->files}, std::pair{"info", &dir->info}}) {
    *fd = Fd(::openat(trash.get(), sub, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd->ok() || ::fstat(fd->get(), &st) != 0) return nullptr;
    if (mustOwn && (st.st_uid != ::getuid() || st.st_dev != dev)) return nullptr;
  }
  dir->path = shown;
  return dir;
}

// The trashes an undo looks in: the home trash and the top-dir trashes of
// the mounts the targets' folders are on.
std::vector<std::unique_ptr<TrashDir>> candidateTrashes(const std::vector<TrashedTarget>& targets) {
  std::vector<std::unique_ptr<TrashDir>> out;
  std::optional<uint64_t> homeMount;
  if (auto home = trash::HomeTrashPath()) {
    homeMount = trash::MountKeyOfPath(*home);
    const std::string dataHome = parentOf(*home);
    Fd data(::open(dataHome.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (data.ok())
      if (auto t = openTrash(data.get(), "Trash", *home, false, 0)) out.push_back(std::move(t));
  }
  const std::string uid = std::to_string(::getuid());
  // By mount, as the writer chose: a bind mount of the home trash's disk has
  // a trash of its own.
  std::set<uint64_t> seen;
  if (homeMount) seen.insert(*homeMount);
  std::unordered_set<std::string> folders;
  for (const auto& t : targets) {
    if (t.Path.empty() || t.Path[0] != '/') continue;
    std::string folder = parentOf(t.Path);
    if (!folders.insert(folder).second) continue;
    // The nearest folder of the path that still exists, and its mount.
    struct stat st;
    while (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      if (folder == "/") break;
      folder = parentOf(folder);
    }
    if (::lstat(folder.c_str(), &st) != 0) continue;
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) continue;
    const auto mount = trash::MountKeyOf(fd.get());
    if (!mount || !seen.insert(*mount).second) continue;
    auto top = trash::FindMountTop(fd.get(), folder);
    if (!top) continue;
    const std::string base = top->Path == "/" ? "" : top->Path;
    struct stat sh;
    Fd shared(::openat(top->Fd.get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (shared.ok() && ::fstat(shared.get(), &sh) == 0 && (sh.st_mode & S_ISVTX) && sh.st_dev == st.st_dev)
      if (auto t = openTrash(shared.get(), uid, fmt::format("{}/.Trash/{}", base, uid), true, st.st_dev)) {
        t->topdir = top->Path;
        out.push_back(std::move(t));
      }
    if (auto t = openTrash(top->Fd.get(), ".Trash-" + uid, fmt::format("{}/.Trash-{}", base, uid), true, st.st_dev)) {
      t->topdir = top->Path;
      out.push_back(std::move(t));
    }
  }
  return out;
}

// Whether an entry of info/ may be the record of one of the targets: our
// writer names an item's entry by its name (shortened, see TrashBase), then
// ".<n>" for later ones of the same name.
bool wanted(std::string_view record, const std::unordered_set<std::string>& stems) {
  if (!record.ends_with(trash::kTrashInfoSuffix)) return false;
  std::string_view entry = record.substr(0, record.size() - trash::kTrashInfoSuffix.size());
  if (stems.contains(std::string(entry))) return true;
  const size_t dot = entry.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == entry.size()) return false;
  if (!std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(dot) + 1, entry.end(),
                   [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  return stems.contains(std::string(entry.substr(0, dot)));
}

std::optional<std::string> readRecord(int infoFd, const char* name) {
  Fd fd(::openat(infoFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<size_t>(st.st_size) > kMaxRecordSize)
    return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > kMaxRecordSize) return std::nullopt;
  }
  return out;
}

// Reads the wanted records of one trash, within the window, into byPath.
void readTrash(TrashDir& t, const std::unordered_set<std::string>& stems, std::time_t from, std::time_t to,
               std::unordered_map<std::string, std::vector<Candidate>>& byPath) {
  DIR* d = ::fdopendir(::fcntl(t.info.get(), F_DUPFD_CLOEXEC, 0));
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    if (!wanted(e->d_name, stems)) continue;
    auto text = readRecord(t.info.get(), e->d_name);
    if (!text) continue;
    auto info = trash::ParseTrashInfo(*text);
    if (!info || info->DeletionDate < from || info->DeletionDate > to) continue;
    std::string path = info->Path;
    if (path[0] != '/') {
      if (t.topdir.empty()) continue;  // the home trash holds absolute paths only
      path = (t.topdir == "/" ? "/" : t.topdir + "/") + path;
    }
    std::string_view name = e->d_name;
    name.remove_suffix(trash::kTrashInfoSuffix.size());
    byPath[std::move(path)].push_back({&t, std::string(name), info->DeletionDate});
  }
  ::closedir(d);
}

// The original folder of path opened from "/", one component at a time,
// never through a link; missing folders are made. The open folder, or the
// failure's outcome.
struct ParentWalk {
  Fd fd;
  std::optional<ItemOutcome> failure;
};
ParentWalk openParent(const std::string& folder) {
  ParentWalk w;
  w.fd = Fd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!w.fd.ok()) {
    w.failure = ItemOutcome{Outcome::kFailed, "could not open /: " + errnoText(errno)};
    return w;
  }
  std::string reached;
  size_t i = 1;
  while (i < folder.size()) {
    size_t j = folder.find('/', i);
    if (j == std::string::npos) j = folder.size();
    const std::string comp = folder.substr(i, j - i);
    i = j + 1;
    if (comp.empty()) continue;
    reached += "/" + comp;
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

}  // namespace

std::vector<ItemOutcome> PutBack(const CleanSessionLog& log) {
  std::vector<ItemOutcome> out(log.Trashed.size());
  const std::time_t from = log.Start - kWindowSlackSeconds, to = log.End + kWindowSlackSeconds;
  std::unordered_set<std::string> stems;
  for (const auto& t : log.Trashed)
    if (!t.Path.empty()) stems.insert(trash::TrashBase(baseOf(t.Path)));
  auto trashes = candidateTrashes(log.Trashed);
  std::unordered_map<std::string, std::vector<Candidate>> byPath;
  for (auto& t : trashes) readTrash(*t, stems, from, to, byPath);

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
                     [](const Candidate& a, const Candidate& b) { return a.deleted > b.deleted; });
    const std::string folder = parentOf(path), base = baseOf(path);
    for (auto c = cands.begin(); c != cands.end();) {
      struct stat st;
      if (::fstatat(c->trash->files.get(), c->entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ++c;  // a record without its item: not ours to tidy
        continue;
      }
      if (folder != lastFolder || !lastParent.ok()) {
        ParentWalk w = openParent(folder);
        lastFolder.clear();
        lastParent.reset();
        if (w.failure) {
          o = std::move(*w.failure);
          break;
        }
        lastFolder = folder;
        lastParent = std::move(w.fd);
      }
      int rc = ::renameat2(c->trash->files.get(), c->entry.c_str(), lastParent.get(), base.c_str(), RENAME_NOREPLACE);
      if (rc != 0 && errno == EINVAL) {
        // A file system without RENAME_NOREPLACE: a check just before the
        // plain rename is the best left.
        if (::fstatat(lastParent.get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
          errno = EEXIST;
        else
          rc = ::renameat(c->trash->files.get(), c->entry.c_str(), lastParent.get(), base.c_str());
      }
      if (rc == 0) {
        const std::string record = c->entry + std::string(trash::kTrashInfoSuffix);
        ::unlinkat(c->trash->info.get(), record.c_str(), 0);  // left behind, it names nothing: harmless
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
                                           folder, c->trash->path)};
      else
        o = {Outcome::kFailed, fmt::format("could not move the item back from the trash {}: {}; it was left there",
                                           c->trash->path, errnoText(err))};
      break;
    }
  }
  return out;
}

}  // namespace tidyhawk::restore
