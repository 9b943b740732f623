// Outright deletion on POSIX systems: every folder is opened relative to its
// parent's descriptor with O_NOFOLLOW, so a link met anywhere, or a folder
// swapped for a link while we work, is unlinked itself and never followed.
#include "cleaner/remove.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace tidyhawk::cleaner {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

bool isDot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

// Gives the owner full rights on the folder open at fd, so that its entries
// can be listed and deleted. Errors are ignored: the deletion reports them.
void openUpFd(int fd) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
    ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
}

// The same for a folder that cannot be opened for reading. It is pinned with
// an O_PATH descriptor first, so the change lands on that very folder even if
// the name is swapped for a link meanwhile.
void openUpName(int parentFd, const char* name) {
#ifdef O_PATH
  int fd = ::openat(parentFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    std::string proc = fmt::format("/proc/self/fd/{}", fd);
    ::chmod(proc.c_str(), (st.st_mode & 07777) | S_IRWXU);
  }
  ::close(fd);
#else
  (void)parentFd;
  (void)name;
#endif
}

class Remover {
 public:
  Status result() const {
    if (failed_) return Fail(first_);
    return Ok();
  }

  // Descends only into folders on this device (0: any).
  explicit Remover(dev_t dev = 0) : dev_(dev) {}

  // Deletes the name in the folder open at `at` (AT_FDCWD: a path) itself:
  // a file or link by one unlink, a folder with its contents. path names it
  // in messages.
  void removeTop(int at, const char* name, const std::string& path) {
    // Two rounds: a name that changes kind between the calls gets a second try.
    int unlinkErr = 0;
    for (int round = 0; round < 2; round++) {
      if (::unlinkat(at, name, 0) == 0) return;
      unlinkErr = errno;
      if (gone(unlinkErr)) return;
      // Linux answers EISDIR for a folder; other systems EPERM.
      if (unlinkErr != EISDIR && unlinkErr != EPERM) return note(path, unlinkErr);
      int fd = ::openat(at, name, kDirFlags);
      if (fd < 0 && errno == EACCES) {
        openUpName(at, name);
        fd = ::openat(at, name, kDirFlags);
      }
      if (fd < 0) {
        int err = errno;
        if (err == ENOENT) return;
        if (err == ELOOP || err == ENOTDIR) continue;  // not a folder (any more)
        return note(path, err);
      }
      if (!sameDevice(fd)) {
        ::close(fd);
        return note(path, EXDEV);
      }
      std::string p = path;
      clearDir(fd, p);
      if (::unlinkat(at, name, AT_REMOVEDIR) != 0 && !gone(errno)) note(path, errno);
      return;
    }
    note(path, unlinkErr);
  }

 private:
  static bool gone(int err) { return err == ENOENT || err == ENOTDIR; }

  // Whether the folder open at fd may be descended into: a mount of another
  // device met below the top is left whole.
  bool sameDevice(int fd) const {
    if (dev_ == 0) return true;
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_dev == dev_;
  }

  void note(const std::string& path, int err) {
    if (failed_) return;
    failed_ = true;
    first_ = Error::Wrap("remove " + path, FromErrno(err));
  }

  // Deletes every entry of the folder open at fd (closed here). path names
  // the folder for messages; it is restored before returning.
  void clearDir(int fd, std::string& path) {
    DIR* d = ::fdopendir(fd);
    if (!d) {
      note(path, errno);
      ::close(fd);
      return;
    }
    bool openedUp = false;
    // Unlinks one name; on a refusal the folder is opened up once and the
    // unlink tried again. Returns 0 or the errno of the last attempt.
    auto unlinkName = [&](const char* name, int flags) -> int {
      if (::unlinkat(fd, name, flags) == 0) return 0;
      int err = errno;
      if ((err == EACCES || err == EPERM) && !openedUp) {
        openedUp = true;
        openUpFd(fd);
        if (::unlinkat(fd, name, flags) == 0) return 0;
        err = errno;
      }
      return err;
    };
    const size_t base = path.size();
    for (;;) {
      errno = 0;
      dirent* e = ::readdir(d);
      if (!e) {
        if (errno != 0) note(path, errno);
        break;
      }
      const char* name = e->d_name;
      if (isDot(name)) continue;
      if (e->d_type != DT_DIR) {
        int err = unlinkName(name, 0);
        if (err == 0 || gone(err)) continue;
        // Linux answers EISDIR for a folder; other systems EPERM.
        if (err != EISDIR && !(err == EPERM && e->d_type == DT_UNKNOWN)) {
          path.append("/").append(name);
          note(path, err);
          path.resize(base);
          continue;
        }
      }
      path.append("/").append(name);
      int sub = ::openat(fd, name, kDirFlags);
      if (sub < 0 && errno == EACCES) {
        openUpName(fd, name);
        sub = ::openat(fd, name, kDirFlags);
      }
      if (sub < 0) {
        int err = errno;
        if (err == ELOOP || err == ENOTDIR) {
          // Swapped for a link or a file since the listing: unlink the name.
          err = unlinkName(name, 0);
        }
        if (err != 0 && !gone(err)) note(path, err);
      } else if (!sameDevice(sub)) {
        ::close(sub);
        note(path, EXDEV);
      } else {
        clearDir(sub, path);
        int err = unlinkName(name, AT_REMOVEDIR);
        if (err != 0 && !gone(err)) note(path, err);
      }
      path.resize(base);
    }
    ::closedir(d);
  }

  dev_t dev_ = 0;
  bool failed_ = false;
  Error first_;
};

}  // namespace

Status RemoveAll(const std::string& path) {
  Remover r;
  r.removeTop(AT_FDCWD, path.c_str(), path);
  return r.result();
}

Status RemoveAllAt(int dirFd, const std::string& name, const std::string& shown) {
  struct stat st;
  if (::fstat(dirFd, &st) != 0) return Fail(Error::Wrap("remove " + shown, FromErrno(errno)));
  Remover r(st.st_dev);
  r.removeTop(dirFd, name.c_str(), shown);
  return r.result();
}

}  // namespace tidyhawk::cleaner
