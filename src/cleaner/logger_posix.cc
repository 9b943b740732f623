// The session log's folder and files on POSIX systems: everything is reached
// from a descriptor of the log folder opened with O_NOFOLLOW.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "cleaner/logger_os.h"
#include "platform/write_all.h"

namespace tidyhawk::cleaner::logos {

// On POSIX a backslash is an ordinary byte of a name, so rewriting it as "/" would lose which name
// was meant.
const bool kBackslashSeparates = false;

namespace {

// Takes the error number as an argument because cleanup such as close can overwrite errno; callers
// that clean up first save it.
std::unexpected<Error> failErrno(std::string_view what, std::string_view path, int err) {
  return FailWrap(fmt::format("{} {}", what, path), FromErrno(err));
}

// Builds the full path for messages only; the files themselves are reached through the folder's
// handle.
std::string join(const Folder& dir, std::string_view name) { return fmt::format("{}/{}", dir.path(), name); }

}  // namespace

// A moved-from Folder holds kNoHandle, so the descriptor is closed once, by the last owner.
Folder::~Folder() {
  if (h_ != kNoHandle) ::close(static_cast<int>(h_));
}

Result<Folder> OpenFolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return Folder(fd, path);
  const int err = errno;
  // O_NOFOLLOW with O_DIRECTORY gives ELOOP or ENOTDIR for a final link.
  if (err == ELOOP || err == ENOTDIR) {
    // The open has already refused the path; this lstat only picks the message. A plain file in
    // the folder's place also gives ENOTDIR, but is no link and gets the general error below.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return Fail(fmt::format("the log folder {} is a symbolic link; refused (make it a real folder)", path));
  }
  return failErrno("open log folder", path, err);
}

// O_EXCL makes any existing entry count as taken, even a dangling link, so nothing is created at a
// link's target and the caller can try another name.
Result<std::optional<Handle>> CreateNew(const Folder& dir, const std::string& name) {
  const int fd = ::openat(static_cast<int>(dir.handle()), name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) return std::optional<Handle>(fd);
  if (errno == EEXIST) return std::optional<Handle>();
  return failErrno("create", join(dir, name), errno);
}

Status WriteAll(Handle file, std::string_view data) {
  if (const int err = platform::WriteAll(static_cast<int>(file), data)) return Fail(FromErrno(err));
  return Ok();
}

Status CloseFile(Handle file) {
  // EINTR counts as closed and is not retried: on Linux the descriptor is already released, and a
  // second close could hit one that another thread has just been given.
  if (::close(static_cast<int>(file)) != 0 && errno != EINTR) return Fail(FromErrno(errno));
  return Ok();
}

Result<std::vector<Entry>> ListFiles(const Folder& dir) {
  // fdopendir takes the descriptor it is given: list from a duplicate.
  const int fd = ::openat(static_cast<int>(dir.handle()), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failErrno("list", dir.path(), errno);
  DIR* d = ::fdopendir(fd);
  if (!d) {
    const int err = errno;
    ::close(fd);
    return failErrno("list", dir.path(), err);
  }
  std::vector<Entry> out;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared on every pass because the fstatat below may have set it.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      const int err = errno;
      ::closedir(d);
      if (err != 0) return failErrno("list", dir.path(), err);
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // An entry that vanished since readdir is skipped rather than failing the whole list. Links
    // are examined as themselves, so the next test drops them.
    if (::fstatat(static_cast<int>(dir.handle()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    out.push_back({std::string(name), static_cast<int64_t>(st.st_mtime)});
  }
  return out;
}

Result<std::string> ReadFile(const Folder& dir, const std::string& name) {
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the fstat below
  // then refuses it.
  const int fd = ::openat(static_cast<int>(dir.handle()), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) return Fail(fmt::format("{} is a symbolic link; refused", join(dir, name)));
    return failErrno("open", join(dir, name), err);
  }
  struct stat st {};
  // Checks the opened descriptor, not the name, so the file examined is the one read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(fmt::format("{} is not a regular file", join(dir, name)));
  }
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return failErrno("read", join(dir, name), err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status RemoveIfOld(const Folder& dir, const std::string& name, int64_t cutoff) {
  const int dfd = static_cast<int>(dir.handle());
  struct stat st {};
  if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failErrno("stat", join(dir, name), errno);
  // The cutoff is inclusive: with cutoff 1000, a file modified at 1000 goes and one at 1001 stays.
  // Leaving a file in place is also Ok.
  if (!S_ISREG(st.st_mode) || static_cast<int64_t>(st.st_mtime) > cutoff) return Ok();
  if (::unlinkat(dfd, name.c_str(), 0) != 0) return failErrno("remove", join(dir, name), errno);
  return Ok();
}

Result<FileState> StatFile(const Folder& dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(static_cast<int>(dir.handle()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return failErrno("stat", join(dir, name), errno);
  if (S_ISLNK(st.st_mode)) return Fail(fmt::format("{} is a symbolic link; refused", join(dir, name)));
  if (!S_ISREG(st.st_mode)) return Fail(fmt::format("{} is not a regular file", join(dir, name)));
  return FileState{static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtime)};
}

Result<FileState> StreamFile(const Folder& dir, const std::string& name,
                             const std::function<bool(std::string_view)>& chunk) {
  const int fd = ::openat(static_cast<int>(dir.handle()), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) return Fail(fmt::format("{} is a symbolic link; refused", join(dir, name)));
    return failErrno("open", join(dir, name), err);
  }
  // Closed on every way out, a throwing chunk included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fail(fmt::format("{} is not a regular file", join(dir, name)));
  // One buffer serves every read, so a view passed to chunk is valid only during that call.
  const auto buf = std::make_unique<char[]>(kChunkSize);
  FileState state;
  for (;;) {
    const ssize_t n = ::read(fd, buf.get(), kChunkSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failErrno("read", join(dir, name), errno);
    }
    if (n == 0) break;
    // Counted before the call, so the chunk at which the callback stops is included: stopping at a
    // second full chunk gives 131072.
    state.Size += n;
    if (!chunk(std::string_view(buf.get(), static_cast<size_t>(n)))) break;
  }
  // Taken again after the last read, so a change made while reading shows in the time returned.
  if (::fstat(fd, &st) == 0) state.Mtime = static_cast<int64_t>(st.st_mtime);
  return state;
}

Status Rename(const Folder& dir, const std::string& from, const std::string& to) {
  const int dfd = static_cast<int>(dir.handle());
  // renameat replaces an existing target in one step, so a reader opening that name finds the old
  // file or the new one.
  if (::renameat(dfd, from.c_str(), dfd, to.c_str()) != 0) return failErrno("rename", join(dir, from), errno);
  return Ok();
}

}  // namespace tidyhawk::cleaner::logos
