// Finding items in the freedesktop.org trash again (see lookup.h). Each
// trash folder is opened without following a link at the trash folder
// itself, its files/ or its info/.
#include "trash/lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "trash/fd_trash_layout.h"

namespace tidyhawk::trash {

namespace {

using Fd = platform::UniqueFd;

constexpr size_t kMaxRecordSize = 64 * 1024;

std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Opens files/ and info/ of the trash folder `name` in the folder open at
// `at`, none of them through a link. With mustOwn, a trash of another user
// (or on another device than dev) does not count.
std::unique_ptr<TrashFolder> openTrash(int at, const std::string& name, const std::string& shown, bool mustOwn,
                                       dev_t dev) {
  Fd trash(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!trash.ok()) return nullptr;
  auto dir = std::make_unique<TrashFolder>();
  for (auto [sub, fd] : {std::pair{"files", &dir->Files}, std::pair{"info", &dir->Info}}) {
    *fd = Fd(::openat(trash.get(), sub, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd->ok() || ::fstat(fd->get(), &st) != 0) return nullptr;
    if (mustOwn && (st.st_uid != ::getuid() || st.st_dev != dev)) return nullptr;
  }
  dir->Path = shown;
  return dir;
}

// Whether an entry of info/ may be the record of an item whose stem is one
// of stems: our writer names an item's entry by its name (shortened, see
// TrashBase), then ".<n>" for later ones of the same name.
bool wanted(std::string_view record, const std::unordered_set<std::string>& stems) {
  if (!record.ends_with(kTrashInfoSuffix)) return false;
  std::string_view entry = record.substr(0, record.size() - kTrashInfoSuffix.size());
  if (stems.contains(std::string(entry))) return true;
  const size_t dot = entry.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == entry.size()) return false;
  if (!std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(dot) + 1, entry.end(),
                   [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  return stems.contains(std::string(entry.substr(0, dot)));
}

}  // namespace

std::string TrashFolder::Absolute(const std::string& recorded) const {
  if (recorded.empty() || recorded[0] == '/') return recorded;
  if (Topdir.empty()) return {};
  return (Topdir == "/" ? "/" : Topdir + "/") + recorded;
}

std::vector<std::unique_ptr<TrashFolder>> TrashesFor(const std::vector<std::string>& paths) {
  std::vector<std::unique_ptr<TrashFolder>> out;
  std::optional<uint64_t> homeMount;
  if (auto home = HomeTrashPath()) {
    homeMount = MountKeyOfPath(*home);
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
  for (const std::string& path : paths) {
    if (path.empty() || path[0] != '/') continue;
    std::string folder = parentOf(path);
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
    const auto mount = MountKeyOf(fd.get());
    if (!mount || !seen.insert(*mount).second) continue;
    auto top = FindMountTop(fd.get(), folder);
    if (!top) continue;
    const std::string base = top->Path == "/" ? "" : top->Path;
    struct stat sh;
    Fd shared(::openat(top->Fd.get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (shared.ok() && ::fstat(shared.get(), &sh) == 0 && (sh.st_mode & S_ISVTX) && sh.st_dev == st.st_dev)
      if (auto t = openTrash(shared.get(), uid, fmt::format("{}/.Trash/{}", base, uid), true, st.st_dev)) {
        t->Topdir = top->Path;
        out.push_back(std::move(t));
      }
    if (auto t = openTrash(top->Fd.get(), ".Trash-" + uid, fmt::format("{}/.Trash-{}", base, uid), true, st.st_dev)) {
      t->Topdir = top->Path;
      out.push_back(std::move(t));
    }
  }
  return out;
}

std::optional<std::string> ReadRecord(int infoFd, const std::string& name) {
  Fd fd(::openat(infoFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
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

void FindRecords(TrashFolder& t, const std::unordered_set<std::string>& stems, std::time_t from, std::time_t to,
                 std::unordered_map<std::string, std::vector<FoundRecord>>& byPath) {
  DIR* d = ::fdopendir(::fcntl(t.Info.get(), F_DUPFD_CLOEXEC, 0));
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    if (!wanted(e->d_name, stems)) continue;
    auto text = ReadRecord(t.Info.get(), e->d_name);
    if (!text) continue;
    auto info = ParseTrashInfo(*text);
    if (!info || info->DeletionDate < from || info->DeletionDate > to) continue;
    std::string path = t.Absolute(info->Path);
    if (path.empty()) continue;  // the home trash holds absolute paths only
    std::string_view name = e->d_name;
    name.remove_suffix(kTrashInfoSuffix.size());
    byPath[std::move(path)].push_back({&t, std::string(name), info->DeletionDate});
  }
  ::closedir(d);
}

std::unique_ptr<TrashFolder> OpenNamedTrash(const std::string& path, bool* missing) {
  *missing = false;
  if (path.size() < 2 || path[0] != '/' || path.back() == '/') return nullptr;
  const std::string uid = std::to_string(::getuid());
  const std::string parent = parentOf(path), name = baseOf(path);
  std::string topdir;
  auto home = HomeTrashPath();
  if (home && *home == path) {
    // topdir stays empty: records there hold absolute paths
  } else if (name == ".Trash-" + uid) {
    topdir = parent;
  } else if (name == uid && baseOf(parent) == ".Trash") {
    topdir = parentOf(parent);
  } else {
    return nullptr;
  }
  if (name == "." || name == ".." || path.find("/./") != std::string::npos || path.find("/../") != std::string::npos)
    return nullptr;
  Fd at(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at.ok()) {
    *missing = errno == ENOENT;
    return nullptr;
  }
  Fd trash(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!trash.ok()) *missing = errno == ENOENT;
  struct stat st;
  if (!trash.ok() || ::fstat(trash.get(), &st) != 0 || st.st_uid != ::getuid()) return nullptr;
  auto dir = openTrash(trash.get(), ".", path, true, st.st_dev);
  if (!dir) {
    // files/ or info/ gone with everything in them: emptied.
    *missing = ::faccessat(trash.get(), "files", F_OK, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    return nullptr;
  }
  dir->Topdir = topdir;
  return dir;
}

}  // namespace tidyhawk::trash
