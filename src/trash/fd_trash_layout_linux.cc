// The freedesktop.org trash's layout (see fd_trash_layout.h).
#include "trash/fd_trash_layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <fmt/format.h>
#include <gio/gunixmounts.h>

namespace tidyhawk::trash {

namespace {

// '/' counts as unreserved here, so an escaped path keeps its separators readable. A '%' does not,
// so it becomes %25 and the text decodes back to the same bytes.
bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

// Takes either letter case, though EscapeTrashPath writes capitals only. The -1 for a non-digit
// lets UnescapeTrashPath reject the escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "YYYY-MM-DDTHH:MM:SS" as local time.
std::optional<std::time_t> parseLocalDate(std::string_view s) {
  // Checks length and separators first, so the fixed offsets below stay in bounds. Text after the
  // 19th character is ignored.
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  // Gives -1 at the first non-digit. That stays negative after the subtractions for year and
  // month, so the one range check below catches a bad digit in any field.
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
  // Lets mktime work out whether summer time applied on that date; the zero left by the
  // initializer would claim standard time.
  tm.tm_isdst = -1;
  const std::time_t t = ::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

// A mountinfo field with its octal escapes (\040 for a space) undone.
std::string unescapeMountField(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    // The first digit stops at 3 so that the value fits a byte (\377 is 255). A backslash not
    // followed by three such digits is kept as it stands.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
        s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      // For \040: 0 * 64 + 4 * 8 + 0 = 32, a space.
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

struct MountLine {
  uint64_t id = 0;
  dev_t dev = 0;
  MountEntry entry;
};

// The lines of /proc/self/mountinfo: "id parent major:minor root mountpoint
// options [optional fields...] - fstype source superoptions".
std::vector<MountLine> readMountInfo() {
  std::vector<MountLine> out;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    // These views point into line and die with the next getline, so whatever goes into a MountLine
    // is copied.
    std::vector<std::string_view> f;
    std::string_view rest = line;
    while (!rest.empty()) {
      const size_t sp = rest.find(' ');
      f.push_back(rest.substr(0, sp));
      if (sp == std::string_view::npos) break;
      rest.remove_prefix(sp + 1);
    }
    // Fields 0 to 5 are fixed and the number of optional ones varies, so the search for "-" starts
    // at 6. In "36 35 98:0 / /mnt rw master:1 - ext4 /dev/sda1 rw" the dash is field 8 - 1 = 7 and
    // the type is field 8.
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") dash++;
    if (f.size() < 5 || dash + 1 >= f.size()) continue;
    MountLine m;
    m.id = std::strtoull(std::string(f[0]).c_str(), nullptr, 10);
    unsigned maj = 0, min = 0;
    if (std::sscanf(std::string(f[2]).c_str(), "%u:%u", &maj, &min) != 2) continue;
    m.dev = makedev(maj, min);
    m.entry.MountPoint = unescapeMountField(f[4]);
    m.entry.FsType = unescapeMountField(f[dash + 1]);
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace

std::optional<uint64_t> MountIdOf(int fd) {
  struct statx sx {};
  // The empty path with AT_EMPTY_PATH asks about fd itself. A kernel that does not know
  // STATX_MNT_ID can still return 0, so the returned mask must be checked before stx_mnt_id is
  // used.
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID))
    return sx.stx_mnt_id;
  return FdInfoMountId(fd);
}

std::optional<uint64_t> FdInfoMountId(int fd) {
  std::ifstream in(fmt::format("/proc/self/fdinfo/{}", fd));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("mnt_id:")) continue;
    // 7 is the length of "mnt_id:".
    const char* p = line.c_str() + 7;
    while (*p == ' ' || *p == '\t') p++;
    char* end = nullptr;
    // strtoull reports overflow through errno alone, so it has to be cleared first; end == p means
    // there were no digits.
    errno = 0;
    const unsigned long long id = std::strtoull(p, &end, 10);
    if (end == p || errno != 0) return std::nullopt;
    return static_cast<uint64_t>(id);
  }
  return std::nullopt;
}

std::optional<uint64_t> MountKeyOf(int fd) {
  if (auto id = MountIdOf(fd)) return *id;
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  // The top bit keeps device keys apart from mount ids, which are small numbers, so the two kinds
  // do not collide in a cache.
  return (uint64_t{1} << 63) | static_cast<uint64_t>(st.st_dev);
}

std::optional<uint64_t> MountKeyOfPath(std::string path) {
  for (;;) {
    // O_PATH needs no read permission on the entry, and with O_NOFOLLOW a link at the end of the
    // path is opened itself.
    platform::UniqueFd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd.ok()) return MountKeyOf(fd.get());
    // Only a missing entry, or a parent that is no folder, sends the search upwards. Other errors,
    // such as EACCES, end it, since the parent might be on a different mount.
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || path == "/") return std::nullopt;
    // Each round drops one component, so the loop ends at "/" at the latest:
    // /home/u/.local/share/Trash, then /home/u/.local/share, and so on.
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

std::optional<MountEntry> MountOf(int fd, const std::string& path) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) != 0) return std::nullopt;
  const std::vector<MountLine> mounts = readMountInfo();
  // An id that is not in the table also falls through to the device search.
  if (const auto id = MountIdOf(fd)) {
    for (const MountLine& m : mounts)
      if (m.id == *id) return m.entry;
  }
  // No mount id: the innermost mount point of that device above the path
  // (the last one listed wins between equals: it is the one on top).
  const dev_t dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  const MountEntry* best = nullptr;
  for (const MountLine& m : mounts) {
    if (m.dev != dev) continue;
    const std::string& mp = m.entry.MountPoint;
    // The character after the prefix must be '/', or /mnt/a would pass for a parent of /mnt/ab/x.
    const bool above = mp == "/" || path == mp || (path.starts_with(mp) && path.size() > mp.size() && path[mp.size()] == '/');
    if (above && (!best || mp.size() >= best->MountPoint.size())) best = &m.entry;
  }
  if (!best) return std::nullopt;
  return *best;
}

bool SystemInternal(const MountEntry& mount) {
  // Either test is enough: the type catches a tmpfs wherever it is mounted, the path catches
  // places like /var/log on an ordinary disk.
  return g_unix_is_system_fs_type(mount.FsType.c_str()) || g_unix_is_mount_path_system_internal(mount.MountPoint.c_str());
}

Result<std::string> HomeTrashPath() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An empty XDG_DATA_HOME fails this test too and falls back to HOME. The folder is only named
  // here, not made or checked.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/Trash";
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/')
    return Fail("there is no home trash: HOME is not set to an absolute path; the item was left in place");
  return std::string(home) + "/.local/share/Trash";
}

Result<MountTop> FindMountTop(int dirFd, const std::string& dirPath) {
  struct stat cur;
  if (::fstat(dirFd, &cur) != 0) return FailWrap("could not read the item's folder", FromErrno(errno));
  const dev_t dev = cur.st_dev;
  const auto mount = MountKeyOf(dirFd);
  if (!mount) return FailWrap("could not read the item's folder", FromErrno(errno));
  // Climbs on a duplicate, so the caller's dirFd stays open and the result owns its own
  // descriptor.
  platform::UniqueFd top(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
  if (!top.ok()) return FailWrap("could not open the item's folder", FromErrno(errno));
  size_t levels = 0;
  for (; levels < PATH_MAX; levels++) {
    platform::UniqueFd up(::openat(top.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    // ".." of "/" is "/" itself, so an unchanged inode ends the climb there. The mount key is
    // compared as well because a bind mount can share the device of the mount below it.
    if (!up.ok() || ::fstat(up.get(), &st) != 0 || st.st_dev != dev || st.st_ino == cur.st_ino ||
        MountKeyOf(up.get()) != mount)
      break;
    top = std::move(up);
    cur = st;
  }
  // Its path: the folder's path less the levels climbed.
  std::string path = dirPath;
  // Works on the text alone, so dirPath must have one component per level, without a trailing
  // slash. With 2 levels, /mnt/disk/a/b gives /mnt/disk; a path with too few components is cleared
  // and reported as an error below.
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
  // With NAME_MAX 255 and the ten bytes of ".trashinfo" this leaves 255 - 10 - 6 = 239 bytes for
  // the stem.
  constexpr size_t kRoom = NAME_MAX - kTrashInfoSuffix.size() - 6;  // ".99999"
  if (name.size() <= kRoom) return name;
  // name[len] is the first byte dropped. While it is a UTF-8 continuation byte the cut moves back,
  // so a two-byte character at 238 and 239 is dropped whole and 238 bytes remain.
  size_t len = kRoom;
  while (len > 0 && (static_cast<unsigned char>(name[len]) & 0xC0) == 0x80) len--;
  return name.substr(0, len);
}

std::string EscapeTrashPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  // The bytes must be unsigned, or one above 0x7F could be formatted as a negative number. "a b"
  // becomes "a%20b".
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
    // Both digits must be present: "%4" at the end of the text is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// Walks the text line by line. The first Path= and DeletionDate= in the group count and later ones
// are ignored, as are unknown keys; a malformed first value fails the whole record.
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
      // Any other group header switches the reading off again, so a Path= of another group is not
      // taken.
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
