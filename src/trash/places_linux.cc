// Places on Linux: the freedesktop.org trash's own rules, by mount as FdTrash
// moves (a bind mount of the home trash's disk is a mount of its own: the
// home trash cannot take its files). The home trash's mount always has a
// trash; any other mount has none when GLib calls it system-internal, or when
// its top holds no usable .Trash/$uid and .Trash-$uid cannot be made there
// (the checks FdTrash makes before moving).
#include "trash/places.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include <fmt/format.h>

#include "platform/unique_fd.h"
#include "trash/fd_trash_layout.h"

namespace tidyhawk::trash {

namespace {

using platform::UniqueFd;

bool canWriteIn(int at, const char* name) { return ::faccessat(at, name, W_OK | X_OK, AT_EACCESS) == 0; }

// Whether the entry name of the folder open at `at` is on the mount (itself
// no mount point; a link is not followed).
bool onMount(int at, const char* name, uint64_t mount) {
  UniqueFd fd(::openat(at, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  return fd.ok() && MountKeyOf(fd.get()) == mount;
}

// A folder of this user (real uid, as the trash names it) on the mount, not
// a link.
bool ownFolder(int at, const char* name, uint64_t mount) {
  struct stat st;
  return ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         onMount(at, name, mount);
}

bool missing(int at, const char* name) {
  struct stat st;
  return ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

// Whether the top of a mount holds, or lets this user make, a trash that
// FdTrash would use: $top/.Trash/$uid under a sticky .Trash, else
// $top/.Trash-$uid.
bool topHasTrash(const std::string& top, uint64_t mount) {
  UniqueFd fd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok() || MountKeyOf(fd.get()) != mount) return false;
  const std::string uid = std::to_string(::getuid());
  struct stat st;
  if (::fstatat(fd.get(), ".Trash", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) &&
      onMount(fd.get(), ".Trash", mount)) {
    UniqueFd shared(::openat(fd.get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (shared.ok() && (ownFolder(shared.get(), uid.c_str(), mount) ||
                        (missing(shared.get(), uid.c_str()) && canWriteIn(fd.get(), ".Trash"))))
      return true;
  }
  const std::string mine = ".Trash-" + uid;
  if (ownFolder(fd.get(), mine.c_str(), mount)) return true;
  return missing(fd.get(), mine.c_str()) && canWriteIn(fd.get(), ".");
}

}  // namespace

struct Places::Impl {
  bool homeRead = false;
  std::optional<uint64_t> homeMount;  // the home trash's (MountKeyOfPath)
  std::map<uint64_t, Place> known;    // by mount key (MountKeyOf)
};

Places::Places() : impl_(std::make_unique<Impl>()) {}
Places::~Places() = default;

Result<Place> Places::Of(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const auto mount = fd.ok() ? MountKeyOf(fd.get()) : std::nullopt;
  if (!mount) return FailWrap(fmt::format("could not read the folder {}", folder), FromErrno(errno));
  const uint64_t key = *mount;
  if (auto it = impl_->known.find(key); it != impl_->known.end()) return it->second;

  Place p;
  p.Mount = key;
  const auto entry = MountOf(fd.get(), folder);
  p.Drive = entry ? entry->MountPoint : folder;
  if (entry) {
    const std::string base = entry->MountPoint == "/" ? "" : entry->MountPoint;
    p.TopTrashes = {base + "/.Trash", base + "/.Trash-" + std::to_string(::getuid())};
  }
  struct statvfs vs;
  if (::fstatvfs(fd.get(), &vs) == 0) {
    p.ReadOnly = (vs.f_flag & ST_RDONLY) != 0;
    p.Space.FreeBytes = static_cast<int64_t>(vs.f_bavail) * static_cast<int64_t>(vs.f_frsize);
    p.Space.TotalBytes = static_cast<int64_t>(vs.f_blocks) * static_cast<int64_t>(vs.f_frsize);
  }
  if (!impl_->homeRead) {
    impl_->homeRead = true;
    if (auto home = HomeTrashPath()) impl_->homeMount = MountKeyOfPath(*home);
  }
  if (impl_->homeMount == key) {
    // The home trash takes it.
  } else if (!entry) {
    p.NoTrash = kNoTrashFolder;
  } else if (SystemInternal(*entry)) {
    p.NoTrash = kSystemMount;
  } else if (!topHasTrash(entry->MountPoint, key)) {
    p.NoTrash = kNoTrashFolder;
  }
  impl_->known.emplace(key, p);
  return p;
}

Result<Place> Places::OfMount(uint64_t mount, const std::string& folder) {
  if (auto it = impl_->known.find(mount); it != impl_->known.end()) return it->second;
  auto place = Of(folder);
  if (place && place->Mount != mount) return Fail(fmt::format("the folder {} moved to another mount", folder));
  return place;
}

}  // namespace tidyhawk::trash
