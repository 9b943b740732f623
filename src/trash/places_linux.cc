// Places on Linux: the freedesktop.org trash's own rules. The home trash's
// device always has a trash; any other mount has none when GLib calls it
// system-internal, or when its top holds no usable .Trash/$uid and
// .Trash-$uid cannot be made there (the checks FdTrash makes before moving).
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

// A folder of this user (real uid, as the trash names it) on the device, not
// a link.
bool ownFolder(int at, const char* name, dev_t dev) {
  struct stat st;
  return ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) && st.st_dev == dev &&
         st.st_uid == ::getuid();
}

bool missing(int at, const char* name) {
  struct stat st;
  return ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

// Whether the top of a mount holds, or lets this user make, a trash that
// FdTrash would use: $top/.Trash/$uid under a sticky .Trash, else
// $top/.Trash-$uid.
bool topHasTrash(const std::string& top, dev_t dev) {
  UniqueFd fd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) return false;
  const std::string uid = std::to_string(::getuid());
  struct stat st;
  if (::fstatat(fd.get(), ".Trash", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) &&
      st.st_dev == dev) {
    UniqueFd shared(::openat(fd.get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (shared.ok() && (ownFolder(shared.get(), uid.c_str(), dev) ||
                        (missing(shared.get(), uid.c_str()) && canWriteIn(fd.get(), ".Trash"))))
      return true;
  }
  const std::string mine = ".Trash-" + uid;
  if (ownFolder(fd.get(), mine.c_str(), dev)) return true;
  return missing(fd.get(), mine.c_str()) && canWriteIn(fd.get(), ".");
}

}  // namespace

struct Places::Impl {
  bool homeRead = false;
  std::optional<dev_t> homeDev;
  std::map<uint64_t, Place> known;  // by mount id (by device, high bit set, without ids)
};

Places::Places() : impl_(std::make_unique<Impl>()) {}
Places::~Places() = default;

Result<Place> Places::Of(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct statx sx {};
  if (!fd.ok() || ::statx(fd.get(), "", AT_EMPTY_PATH, STATX_MNT_ID | STATX_BASIC_STATS, &sx) != 0)
    return FailWrap(fmt::format("could not read the folder {}", folder), FromErrno(errno));
  const dev_t dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  const uint64_t key = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : (uint64_t{1} << 63) | dev;
  if (auto it = impl_->known.find(key); it != impl_->known.end()) return it->second;

  Place p;
  const auto mount = MountOf(fd.get(), folder);
  p.Drive = mount ? mount->MountPoint : folder;
  struct statvfs vs;
  if (::fstatvfs(fd.get(), &vs) == 0) {
    p.ReadOnly = (vs.f_flag & ST_RDONLY) != 0;
    p.Space.FreeBytes = static_cast<int64_t>(vs.f_bavail) * static_cast<int64_t>(vs.f_frsize);
    p.Space.TotalBytes = static_cast<int64_t>(vs.f_blocks) * static_cast<int64_t>(vs.f_frsize);
  }
  if (!impl_->homeRead) {
    impl_->homeRead = true;
    if (auto home = HomeTrashPath()) impl_->homeDev = DeviceOf(*home);
  }
  if (impl_->homeDev && *impl_->homeDev == dev) {
    // The home trash takes it.
  } else if (!mount) {
    p.NoTrash = kNoTrashFolder;
  } else if (SystemInternal(*mount)) {
    p.NoTrash = kSystemMount;
  } else if (!topHasTrash(mount->MountPoint, dev)) {
    p.NoTrash = kNoTrashFolder;
  }
  impl_->known.emplace(key, p);
  return p;
}

std::optional<DriveSpace> SpaceOf(const std::string& drive) {
  struct statvfs vs;
  if (::statvfs(drive.c_str(), &vs) != 0) return std::nullopt;
  return DriveSpace{static_cast<int64_t>(vs.f_bavail) * static_cast<int64_t>(vs.f_frsize),
                    static_cast<int64_t>(vs.f_blocks) * static_cast<int64_t>(vs.f_frsize)};
}

}  // namespace tidyhawk::trash
