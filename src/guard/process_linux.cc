// The process list from the proc file system.
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "guard/process.h"
#include "guard/process_internal.h"
#include "platform/unique_fd.h"

namespace tidyhawk::guard {
namespace {

using platform::UniqueFd;

std::optional<int64_t> pidOf(std::string_view name) {
  if (name.empty() || name.size() > 18) return std::nullopt;
  int64_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

// True when err means the process is gone.
bool vanished(int err) { return err == ENOENT || err == ESRCH; }

// Reads a small file of the process folder; returns the errno on failure.
std::expected<std::string, int> readSmall(int dirFd, const char* name, size_t limit) {
  UniqueFd fd(::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.ok()) return std::unexpected(errno);
  std::string out;
  char buf[4096];
  while (out.size() < limit) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::expected<std::string, int> readLink(int dirFd, const char* name) {
  std::string buf(4096, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dirFd, name, buf.data(), buf.size());
    if (n < 0) return std::unexpected(errno);
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    if (buf.size() >= (1u << 20)) return std::unexpected(ENAMETOOLONG);
    buf.resize(buf.size() * 2);
  }
}

// The state letter of /proc/PID/stat ("123 (name) S ..."); the name may hold
// blanks and parentheses, so the last ')' ends it.
char stateOf(std::string_view stat) {
  size_t close = stat.rfind(')');
  if (close == std::string_view::npos || close + 2 >= stat.size()) return '?';
  return stat[close + 2];
}

// The real user id of the process whose folder is dirFd: the first field of
// the "Uid:" line of its status file, else the owner of the folder itself
// (the kernel gives a process folder its effective uid; a made-up tree its
// maker). nullopt when neither can be read.
std::optional<int64_t> realUid(int dirFd) {
  if (auto status = readSmall(dirFd, "status", 16384)) {
    std::string_view s = *status;
    for (size_t at = 0; at < s.size();) {
      size_t end = s.find('\n', at);
      if (end == std::string_view::npos) end = s.size();
      std::string_view line = s.substr(at, end - at);
      at = end + 1;
      if (!line.starts_with("Uid:")) continue;
      line.remove_prefix(4);
      while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
      int64_t uid = -1;
      auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), uid);
      if (ec == std::errc() && p != line.data() && uid >= 0) return uid;
      break;
    }
  }
  struct stat st{};
  if (::fstat(dirFd, &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_uid);
}

// Reads one process; nullopt when it ended meanwhile, or when owner is given
// and the process runs as another user (or its user cannot be told).
std::optional<ProcessInfo> readProcess(int procFd, std::string_view entry, int64_t pid,
                                       std::optional<int64_t> owner) {
  UniqueFd dir(::openat(procFd, std::string(entry).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!dir.ok()) return std::nullopt;  // gone, or not a process folder
  if (owner && realUid(dir.get()) != *owner) return std::nullopt;

  ProcessInfo p;
  p.Pid = pid;
  auto comm = readSmall(dir.get(), "comm", 256);
  if (!comm) {
    if (vanished(comm.error())) return std::nullopt;
  } else {
    p.Name = std::move(*comm);
    if (!p.Name.empty() && p.Name.back() == '\n') p.Name.pop_back();
  }
  if (auto stat = readSmall(dir.get(), "stat", 1024)) {
    char state = stateOf(*stat);
    if (state == 'Z' || state == 'X') return std::nullopt;
  } else if (vanished(stat.error())) {
    return std::nullopt;
  }
  if (auto exe = readLink(dir.get(), "exe")) {
    std::string path = std::move(*exe);
    // The program file was replaced or removed (an update) while it runs.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    p.ExePath = std::move(path);
  } else if (exe.error() == ESRCH) {
    return std::nullopt;
  }
  // EACCES (another user's process), ENOENT (a kernel thread, or gone):
  // ExePath stays empty and argv[0] and comm speak for the process.
  auto cmdline = readSmall(dir.get(), "cmdline", 8192);
  if (cmdline) {
    std::string_view c = *cmdline;
    p.Argv0 = std::string(c.substr(0, c.find('\0')));
  } else if (vanished(cmdline.error())) {
    return std::nullopt;
  }
  if (p.Name.empty() && p.ExePath.empty() && p.Argv0.empty()) return std::nullopt;
  return p;
}

}  // namespace

Result<std::vector<ProcessInfo>> ListProcFs(const std::string& procRoot, std::optional<int64_t> ownerUid) {
  UniqueFd procFd(::open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!procFd.ok()) return FailWrap(fmt::format("cannot list the running programs in {}", procRoot), FromErrno(errno));
  int dupFd = ::dup(procFd.get());
  if (dupFd < 0) return FailWrap("cannot list the running programs", FromErrno(errno));
  DIR* dir = ::fdopendir(dupFd);
  if (!dir) {
    int err = errno;
    ::close(dupFd);
    return FailWrap("cannot list the running programs", FromErrno(err));
  }
  std::vector<ProcessInfo> out;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(dir);
    if (!e) {
      int err = errno;
      ::closedir(dir);
      if (err != 0) return FailWrap(fmt::format("cannot list the running programs in {}", procRoot), FromErrno(err));
      break;
    }
    auto pid = pidOf(e->d_name);
    if (!pid) continue;
    if (auto p = readProcess(procFd.get(), e->d_name, *pid, ownerUid)) out.push_back(std::move(*p));
  }
  return out;
}

// Only this user's programs: another user's program does not use this
// user's profile.
Result<std::vector<ProcessInfo>> ListProcesses() { return ListProcFs("/proc", static_cast<int64_t>(::getuid())); }

}  // namespace tidyhawk::guard
