// The freedesktop.org trash for a list of paths, through FdTrash: each path's
// folder is opened (not followed when it is itself a link) and the item is
// moved from that descriptor, so that nothing is trashed through a folder
// swapped for a link. The journal for crash recovery lives in the
// configuration folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "platform/paths.h"
#include "trash/fd_trash.h"
#include "trash/trash.h"

namespace tidyhawk::trash {

namespace {

std::string journalDir() {
  static std::once_flag recovered;
  // Without a configuration folder there is no journal, and FdTrash refuses
  // to move anything (with that reason).
  auto found = platform::ConfigDir();
  std::string dir = found ? *found : std::string();
  // Records left by an earlier run that was killed mid-move go first.
  std::call_once(recovered, [&] {
    if (!dir.empty() && dir[0] == '/') FdTrash::RecoverOrphans(dir);
  });
  return dir;
}

Status trashOne(const std::string& path, FdTrash& trash) {
  if (path.empty()) return Fail("an empty path cannot be moved to the trash");
  std::string abs = path;
  if (abs[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return FailWrap("could not read the current folder", FromErrno(errno));
    abs = std::string(cwd) + (std::string_view(cwd) == "/" ? "" : "/") + abs;
  }
  while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
  const size_t slash = abs.rfind('/');
  const std::string parent = slash == 0 ? "/" : abs.substr(0, slash);
  const std::string name = abs.substr(slash + 1);
  if (name.empty() || name == "." || name == "..")
    return Fail(fmt::format("{} does not name an entry of a folder; it was left in place", path));

  const int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (parentFd < 0) {
    const int err = errno;
    struct stat st;
    if ((err == ELOOP || err == ENOTDIR) && ::lstat(parent.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return Fail(fmt::format("the item's folder {} is a symbolic link; the item was left in place", parent));
    return Fail(FromErrno(err));
  }
  struct stat item;
  Status s = ::fstatat(parentFd, name.c_str(), &item, AT_SYMLINK_NOFOLLOW) == 0
                 ? trash.Move(parentFd, name, abs, item)
                 : Fail(FromErrno(errno));
  ::close(parentFd);
  return s;
}

// One FdTrash per request: it holds descriptors of the trash folders and a
// journal only while the request lasts.
Status trashEach(std::span<const std::string> paths) {
  FdTrash trash(journalDir());
  Status first = Ok();
  for (const auto& p : paths)
    if (Status s = trashOne(p, trash); !s && first) first = std::move(s);
  return first;
}

bool PresentNoFollow(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

const Ops& SystemOps() {
  static const Ops ops{
      .Trash = trashEach,
      .Present = PresentNoFollow,
      .Prepare = nullptr,
      .BatchSize = 1,
      .StillThereMessage = "the trash reported success but the item is still on disk",
  };
  return ops;
}

}  // namespace tidyhawk::trash
