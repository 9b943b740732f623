// The disk reads of planning on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cleaner/plan.h"
#include "match/exclusions.h"

namespace tidyhawk::cleaner {

namespace {

// The names of the entries of dir ("." and ".." left out) that keep(name,
// type) accepts, type as the listing gives it (DT_*).
template <typename Keep>
Result<std::vector<std::string>> listNoFollow(const std::string& dir, const Keep& keep) {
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
    if (keep(n, e->d_type)) names.emplace_back(n);
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return FailWrap("list " + dir, FromErrno(err));
  return names;
}

Result<std::vector<std::string>> listDirNoFollow(const std::string& dir) {
  return listNoFollow(dir, [](const char*, unsigned char) { return true; });
}

EntryKind kindNoFollow(const std::string& path);

// The entries the listing calls neither file nor link; one it cannot tell
// is asked.
Result<std::vector<std::string>> listNonFilesNoFollow(const std::string& dir) {
  return listNoFollow(dir, [&dir](const char* name, unsigned char type) {
    if (type == DT_REG || type == DT_LNK) return false;
    if (type != DT_UNKNOWN) return true;
    const EntryKind kind = kindNoFollow(dir + "/" + name);
    return !(kind == EntryKind::kFile || kind == EntryKind::kLink || kind == EntryKind::kMissing);
  });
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

// Whether this (effective) user may take the entry out of its folder: the
// folder is writable and searchable, and, when it is sticky and someone
// else's, the entry is ours. Root may, on a writable mount.
bool canUnlink(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return true;
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  if (::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  struct stat pst, st;
  const uid_t me = ::geteuid();
  if (me == 0 || ::stat(parent.c_str(), &pst) != 0 || !(pst.st_mode & S_ISVTX) || pst.st_uid == me) return true;
  return ::lstat(path.c_str(), &st) == 0 && st.st_uid == me;
}

}  // namespace

const PlanDisk& SystemDisk() {
  static const PlanDisk disk{listDirNoFollow, kindNoFollow, idNoFollow, canUnlink,
                             match::Exclusions::NativeRealPath, listNonFilesNoFollow};
  return disk;
}

}  // namespace tidyhawk::cleaner
