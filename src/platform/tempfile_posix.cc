/*
 * Creates new files under random names, reads files whole and deletes them through POSIX
 * descriptors. CreateTempFile and OpenInputFile open a descriptor and hand it to an object that
 * owns it from then on. Only a Close without error tells that the written data was flushed, as the
 * destructor neither flushes nor reports.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/random.h"
#include "platform/tempfile.h"

namespace tidyhawk::platform {

namespace {

// The error number comes in by value, so it is fixed before the formatting here can change errno.
Error pathError(std::string_view op, const std::string& path, int err) {
  return Error::Wrap(fmt::format("{} {}", op, path), FromErrno(err));
}

// fd_ is -1 once Close has run, whatever its result: the destructor then does nothing, and further
// calls to Write or Close fail with EBADF.
class PosixTempFile final : public TempFile {
 public:
  PosixTempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~PosixTempFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  const std::string& path() const override { return path_; }

  Status Write(std::string_view data) override {
    if (fd_ < 0) return Fail(Error::Wrap("write " + path_, FromErrno(EBADF)));
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(pathError("write", path_, errno));
      }
      // write may take less than it was given: if 4 of 10 bytes went out, the next round sends the
      // other 6.
      data.remove_prefix(static_cast<size_t>(n));
    }
    return Ok();
  }

  Status Close() override {
    if (fd_ < 0) return Fail(Error::Wrap("close " + path_, FromErrno(EBADF)));
    int fd = fd_;
    // Cleared before the descriptor is closed, because the system may reuse the number at once and
    // a second close would hit another file.
    fd_ = -1;
    int sync_err = ::fsync(fd) == 0 ? 0 : errno;
    // Closing goes ahead even after a failed sync, so that the descriptor is not leaked. The sync
    // error is saved first and takes precedence.
    int close_err = ::close(fd) == 0 ? 0 : errno;
    if (sync_err) return Fail(pathError("sync", path_, sync_err));
    // On Linux the descriptor is released even when close is interrupted, so EINTR is no failure
    // here and a retry would be wrong.
    if (close_err && close_err != EINTR) return Fail(pathError("close", path_, close_err));
    return Ok();
  }

 private:
  const std::string path_;
  int fd_;
};

class PosixInputFile final : public InputFile {
 public:
  PosixInputFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~PosixInputFile() override { ::close(fd_); }

  // Reads from the current position to the end, so a second call finds only what was added since.
  Result<std::string> ReadAll() override {
    std::string out;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(pathError("read", path_, errno));
      }
      if (n == 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  const std::string path_;
  const int fd_;
};

}  // namespace

std::string DefaultTempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

Result<std::unique_ptr<TempFile>> CreateTempFile(const std::string& dir, std::string_view prefix,
                                                 std::string_view suffix) {
  std::string base = dir;
  if (!base.empty() && base.back() != '/') base.push_back('/');
  // An embedded NUL would silently shorten the name the system sees.
  if (base.find('\0') != std::string::npos || prefix.find('\0') != std::string_view::npos ||
      suffix.find('\0') != std::string_view::npos)
    return Fail(pathError("open", base + std::string(prefix) + "*" + std::string(suffix), EINVAL));
  std::string path;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    path = fmt::format("{}{}{}{}", base, prefix, static_cast<uint32_t>(RandomNumber()), suffix);
    // O_EXCL makes the check for an existing name and the creation one step. O_CLOEXEC keeps the
    // descriptor out of programs started later.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::unique_ptr<TempFile>(new PosixTempFile(path, fd));
    if (errno != EEXIST) return Fail(pathError("open", path, errno));
  }
  return Fail(pathError("open", path, EEXIST));
}

Result<std::unique_ptr<InputFile>> OpenInputFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(pathError("open", path, errno));
  return std::unique_ptr<InputFile>(new PosixInputFile(path, fd));
}

Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return Ok();
  return Fail(pathError("remove", path, errno));
}

}  // namespace tidyhawk::platform
