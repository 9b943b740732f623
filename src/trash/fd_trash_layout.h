// The freedesktop.org trash's layout, shared by our writer (fd_trash_linux.cc)
// and the undo of a clean (src/restore): where the home trash is, the top of
// the mount holding an item, the trash names we give and the restore record's
// text. Linux only (fd_trash_layout_linux.cc).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/unique_fd.h"
#include "trash/record_path.h"

namespace tidyhawk::trash {

// The home trash's path: $XDG_DATA_HOME/Trash (an XDG_DATA_HOME that is not
// absolute does not count), else $HOME/.local/share/Trash.
Result<std::string> HomeTrashPath();

// The mount an open file or folder is on, by its mount id: statx's
// STATX_MNT_ID, else the "mnt_id:" of /proc/self/fdinfo/<fd>. nullopt when
// the system tells neither.
std::optional<uint64_t> MountIdOf(int fd);
// The second way alone (kernels before 5.8 have only it): the same id, as
// /proc/self/mountinfo numbers its lines.
std::optional<uint64_t> FdInfoMountId(int fd);

// Which mount an open file or folder is on, as a key to compare and to
// cache by: its mount id, or, on a system that gives none, its device with
// the top bit set (then bind mounts of one disk look alike). nullopt when
// its status cannot be read. A move between two keys fails (rename(2) gives
// EXDEV across mounts, even of the same device).
std::optional<uint64_t> MountKeyOf(int fd);

// The same for a path that is (or will be, once made) there: the path
// itself, else its nearest existing parent. Links are not followed.
std::optional<uint64_t> MountKeyOfPath(std::string path);

// The top of the mount holding the folder open at dirFd, whose path is
// dirPath: climbs ".." while the mount stays the same (".." of a mount's
// top leads out of it, into the mount below, which may be of the same
// device). The top's open descriptor and its path.
struct MountTop {
  platform::UniqueFd Fd;
  std::string Path;
};
Result<MountTop> FindMountTop(int dirFd, const std::string& dirPath);

// One mount as /proc/self/mountinfo lists it.
struct MountEntry {
  std::string MountPoint;  // unescaped
  std::string FsType;
};

// The mount holding the entry open at fd: found by its statx mount id, else
// (a kernel without mount ids) by its device and the longest mount point
// that is a prefix of path. nullopt when the table cannot be read.
std::optional<MountEntry> MountOf(int fd, const std::string& path);

// Whether the desktop's trash (GLib's g_unix_is_system_fs_type and
// g_unix_is_mount_path_system_internal) calls the mount system-internal and
// keeps no trash there: tmpfs, /tmp, /var/tmp, /var/log and the like.
bool SystemInternal(const MountEntry& mount);

// The trash name's stem for an item called name: the name shortened so that
// "<name>.<n>.trashinfo" still fits in one folder entry (cut on a UTF-8
// character boundary). Further items of that name get ".<n>" appended.
std::string TrashBase(const std::string& name);

// Path= escaping: every byte but unreserved ones and '/' as %XX.
std::string EscapeTrashPath(std::string_view path);
// The reverse; nullopt for a malformed escape or an escaped NUL.
std::optional<std::string> UnescapeTrashPath(std::string_view text);

// A restore record's fields. Path as written (decoded): absolute, or
// relative to the top of the mount for a trash there. DeletionDate as local
// time, read with mktime.
struct TrashInfo {
  std::string Path;
  std::time_t DeletionDate = 0;
};
// Parses a record's text: a "[Trash Info]" group with Path= and
// DeletionDate=; nullopt when either is missing or malformed.
std::optional<TrashInfo> ParseTrashInfo(std::string_view text);

}  // namespace tidyhawk::trash
