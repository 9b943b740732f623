// The freedesktop.org trash's layout (see fd_trash_layout.h).
#include "trash/fd_trash_layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

namespace tidyhawk::trash {

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "YYYY-MM-DDTHH:MM:SS" as local time.
std::optional<std::time_t> parseLocalDate(std::string_view s) {
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  auto num = [&](size_t at, size_t len) -> int {
    int v = 0;
    for (size_t i = at; i < at + len; i++) {
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  struct tm tm {};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(5, 2) - 1;
  tm.tm_mday = num(8, 2);
  tm.tm_hour = num(11, 2);
  tm.tm_min = num(14, 2);
  tm.tm_sec = num(17, 2);
  if (tm.tm_year < 0 || tm.tm_mon < 0 || tm.tm_mday < 1 || tm.tm_hour < 0 || tm.tm_min < 0 || tm.tm_sec < 0)
    return std::nullopt;
  tm.tm_isdst = -1;
  const std::time_t t = ::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

}  // namespace

Result<std::string> HomeTrashPath() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/Trash";
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/')
    return Fail("there is no home trash: HOME is not set to an absolute path; the item was left in place");
  return std::string(home) + "/.local/share/Trash";
}

std::optional<dev_t> DeviceOf(std::string path) {
  for (;;) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) return st.st_dev;
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || path == "/") return std::nullopt;
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

Result<MountTop> FindMountTop(int dirFd, const std::string& dirPath) {
  struct stat cur;
  if (::fstat(dirFd, &cur) != 0) return FailWrap("could not read the item's folder", FromErrno(errno));
  const dev_t dev = cur.st_dev;
  platform::UniqueFd top(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
  if (!top.ok()) return FailWrap("could not open the item's folder", FromErrno(errno));
  size_t levels = 0;
  for (; levels < PATH_MAX; levels++) {
    platform::UniqueFd up(::openat(top.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!up.ok() || ::fstat(up.get(), &st) != 0 || st.st_dev != dev || st.st_ino == cur.st_ino) break;
    top = std::move(up);
    cur = st;
  }
  // Its path: the folder's path less the levels climbed.
  std::string path = dirPath;
  for (size_t i = 0; i < levels; i++) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || path.size() <= 1) {
      path.clear();
      break;
    }
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  if (path.empty() || path[0] != '/')
    return Fail(fmt::format("could not tell the top of the mount holding {}", dirPath));
  return MountTop{std::move(top), std::move(path)};
}

std::string TrashBase(const std::string& name) {
  constexpr size_t kRoom = NAME_MAX - kTrashInfoSuffix.size() - 6;  // ".99999"
  if (name.size() <= kRoom) return name;
  size_t len = kRoom;
  while (len > 0 && (static_cast<unsigned char>(name[len]) & 0xC0) == 0x80) len--;
  return name.substr(0, len);
}

std::string EscapeTrashPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (isUnreserved(c))
      out.push_back(static_cast<char>(c));
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::optional<std::string> UnescapeTrashPath(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::optional<TrashInfo> ParseTrashInfo(std::string_view text) {
  bool inGroup = false, sawPath = false, sawDate = false;
  TrashInfo info;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      inGroup = line == "[Trash Info]";
      continue;
    }
    if (!inGroup) continue;
    if (line.starts_with("Path=") && !sawPath) {
      auto p = UnescapeTrashPath(line.substr(5));
      if (!p || p->empty()) return std::nullopt;
      info.Path = std::move(*p);
      sawPath = true;
    } else if (line.starts_with("DeletionDate=") && !sawDate) {
      auto t = parseLocalDate(line.substr(13));
      if (!t) return std::nullopt;
      info.DeletionDate = *t;
      sawDate = true;
    }
  }
  if (!sawPath || !sawDate) return std::nullopt;
  return info;
}

}  // namespace tidyhawk::trash
