// The disk reads of planning on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cleaner/plan.h"

namespace tidyhawk::cleaner {

namespace {

Result<std::vector<std::string>> listDirNoFollow(const std::string& dir) {
  // O_NOFOLLOW: a folder replaced by a link must not be judged by the
  // listing of whatever the link points to.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return FailWrap("list " + dir, FromErrno(errno));
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int err = errno;
    ::close(fd);
    return FailWrap("list " + dir, FromErrno(err));
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) break;
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    names.emplace_back(n);
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return FailWrap("list " + dir, FromErrno(err));
  return names;
}

EntryKind kindNoFollow(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? EntryKind::kMissing : EntryKind::kUnknown;
  if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
  if (S_ISDIR(st.st_mode)) return EntryKind::kDir;
  return EntryKind::kFile;
}

FileId idNoFollow(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

const PlanDisk& SystemDisk() {
  static const PlanDisk disk{listDirNoFollow, kindNoFollow, idNoFollow};
  return disk;
}

}  // namespace tidyhawk::cleaner
