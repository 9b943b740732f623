#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "updater/replace.h"

namespace tidyhawk::updater {

namespace {

Error opError(std::string_view op, std::string_view path, int err) {
  return Error::Wrap(fmt::format("{} {}", op, path), FromErrno(err));
}

Status writeFile(const std::string& path, std::string_view data, const std::string& like) {
  struct stat st;
  if (::stat(like.c_str(), &st) != 0) return Fail(opError("stat", like, errno));
  const mode_t mode = st.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
  // O_NOFOLLOW: a link planted under the side file's name is refused, not
  // written through.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(opError("open", path, errno));
  auto fail = [&](std::string_view op) {
    int err = errno;
    ::close(fd);
    return Fail(opError(op, path, err));
  };
  // The new executable must be runnable by whoever could run the old one.
  if (::fchmod(fd, mode) != 0) return fail("chmod");
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  // On disk before the rename, so a crash cannot leave an empty executable.
  if (::fsync(fd) != 0) return fail("sync");
  if (::close(fd) != 0 && errno != EINTR) return Fail(opError("close", path, errno));
  return Ok();
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return Ok();
  return Fail(opError("remove", path, errno));
}

Status renameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return Ok();
  return Fail(opError("rename", fmt::format("{} {}", from, to), errno));
}

}  // namespace

ReplaceOps DefaultReplaceOps() {
  return ReplaceOps{
      .WriteFile = writeFile,
      .Remove = removeFile,
      .Rename = renameFile,
      // The side files' names start with ".", which is what hides a file here.
      .Hide = [](const std::string&) { return Ok(); },
  };
}

}  // namespace tidyhawk::updater
