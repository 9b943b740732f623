/*
 * Reads and replaces whole files and makes folders with POSIX calls. A replacement keeps a fixed
 * order: resolve a link, write a temporary file beside the target, sync and close it, rename it,
 * then sync the folder. The old content therefore stays in place until the new is complete.
 * Failures become errors that name the step and the path, built from an errno taken before any
 * clean-up can change it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/files.h"
#include "platform/random.h"
#include "platform/write_all.h"

namespace tidyhawk::platform {

namespace {

std::unexpected<Error> failErrno(std::string_view what, const std::string& path, int err) {
  return FailWrap(fmt::format("{} {}", what, path), FromErrno(err));
}

// The folder part of a path ("." when there is none) and the last component.
std::pair<std::string, std::string> splitPath(const std::string& path) {
  // Trailing slashes are left out: "/a/b/" gives "/a" and "b", "/a" gives "/" and "a". For "/" the
  // folder is "/" again and the name is empty.
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') end--;
  size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return {".", path.substr(0, end)};
  std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  return {dir, path.substr(slash + 1, end - slash - 1)};
}

}  // namespace

// Returns 0 or the errno of the failure. A short write is normal: the loop goes on with the bytes
// that are left.
int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // No progress and no error would otherwise loop forever, so it is reported as a full disk.
    if (n == 0) return ENOSPC;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

Result<std::string> ReadWholeFile(const std::string& path) {
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return failErrno("open", path, errno);
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so it is kept first.
      int err = errno;
      ::close(fd);
      return failErrno("read", path, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status MakeFolders(const std::string& path) { return MakeFolders(path, 0755); }

Status MakeFolders(const std::string& path, unsigned mode, std::vector<std::string>* made) {
  if (path.empty()) return Ok();
  const auto madeOne = [&] {
    if (made) made->push_back(path);
    return Ok();
  };
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return madeOne();
  int err = errno;
  if (err == ENOENT) {
    auto [parent, base] = splitPath(path);
    // A parent equal to the path, as for "/", would recurse without end. With only /a there,
    // /a/b/c first makes /a/b, then tries again, so made receives /a/b before /a/b/c.
    if (parent != path && parent != ".") {
      if (auto st = MakeFolders(parent, mode, made); !st) return st;
      if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return madeOne();
      err = errno;
    }
  }
  struct stat st;
  // The folder may have been there before or been made by another process meanwhile; both are
  // success. stat follows links, so a link to a folder passes too, while a file in the way becomes
  // ENOTDIR.
  if (err == EEXIST && ::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    err = ENOTDIR;
  }
  return failErrno("create folder", path, err);
}

Status WriteFileAtomic(const std::string& path, std::string_view data) {
  std::string target = path;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Replacing the link itself would cut it from the file it points to.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  auto [dir, base] = splitPath(target);
  bool keepMode = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);

  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
    // In the target's own folder, since rename cannot cross file systems.
    tmp = fmt::format("{}/.{}.tmp-{}", dir, base, UniqueSuffix());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // A name already taken or an interrupted call gets another try with a new suffix; other errors
    // end it at once.
    if (fd < 0 && errno != EEXIST && errno != EINTR) return failErrno("create", tmp, errno);
  }
  if (fd < 0) return failErrno("create", tmp, EEXIST);

  auto fail = [&](std::string_view what, const std::string& p, int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return failErrno(what, p, err);
  };
  if (keepMode) ::fchmod(fd, st.st_mode & 07777);
  if (int werr = WriteAll(fd, data)) {
    auto e = FailWrap(fmt::format("write {}", tmp), FromErrno(werr));
    ::close(fd);
    ::unlink(tmp.c_str());
    return e;
  }
  if (::fsync(fd) != 0) return fail("sync", tmp, errno);
  int rc = ::close(fd);
  // The descriptor is gone even when close fails, so fail must not close it again.
  fd = -1;
  if (rc != 0) return fail("close", tmp, errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail("replace", target, errno);
  // The rename is durable only once the folder itself is on the disk; a
  // failure here leaves a complete file either way, so it is not reported.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Ok();
}

}  // namespace tidyhawk::platform
