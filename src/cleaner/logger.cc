#include "cleaner/logger.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

namespace tidyhawk::cleaner {

namespace fs = std::filesystem;

namespace {

// Paths are UTF-8 text; going through char8_t keeps them so on Windows too.
fs::path FsPath(std::string_view p) {
  return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(p.data()), p.size()));
}

std::string PathText(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// days_from_civil); lets the zone offset be derived without tm_gmtoff.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct LocalTime {
  std::tm tm{};
  int64_t offset = 0;  // seconds east of UTC
};

LocalTime ToLocal(std::time_t t) {
  LocalTime lt;
  localtime_r(&t, &lt.tm);
  const int64_t asUtc =
      DaysFromCivil(lt.tm.tm_year + 1900, static_cast<unsigned>(lt.tm.tm_mon + 1),
                    static_cast<unsigned>(lt.tm.tm_mday)) * 86400 +
      lt.tm.tm_hour * 3600 + lt.tm.tm_min * 60 + lt.tm.tm_sec;
  lt.offset = asUtc - static_cast<int64_t>(t);
  return lt;
}

// Length of the valid UTF-8 sequence that starts at s[i] (a byte >= 0x80),
// or 0 when it is not one (bad lead, bad continuation, overlong form,
// surrogate, beyond U+10FFFF, or cut short).
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = at(i);
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; k++)
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  return len;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const size_t len = Utf8SequenceLength(s, i);
      if (len == 0) {
        out += "\xEF\xBF\xBD";
        i++;
      } else {
        out.append(s.substr(i, len));
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '<': case '>': case '&':
        // Keeps the log safe to paste into HTML.
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    i++;
  }
  out.push_back('"');
}

std::string FormatLocalTimestamp(std::time_t t) {
  const LocalTime lt = ToLocal(t);
  std::string s = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", lt.tm.tm_year + 1900,
                              lt.tm.tm_mon + 1, lt.tm.tm_mday, lt.tm.tm_hour, lt.tm.tm_min,
                              lt.tm.tm_sec);
  if (lt.offset == 0) return s + "Z";
  const int64_t a = lt.offset < 0 ? -lt.offset : lt.offset;
  return s + fmt::format("{}{:02d}:{:02d}", lt.offset < 0 ? '-' : '+', a / 3600, a / 60 % 60);
}

std::string FormatSessionID(std::time_t t) {
  const LocalTime lt = ToLocal(t);
  return fmt::format("{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}", lt.tm.tm_year + 1900,
                     lt.tm.tm_mon + 1, lt.tm.tm_mday, lt.tm.tm_hour, lt.tm.tm_min, lt.tm.tm_sec);
}

// --- Session -------------------------------------------------------------------

Session::Session(std::string id, std::string path) : id_(std::move(id)), path_(std::move(path)) {
  buf_.reserve(Logger::kBufferSize);
}

Session::~Session() { (void)Close(); }

void Session::Removed(std::string_view path, int64_t files, int64_t size) {
  write("trashed", path, files, size, {});
}

void Session::Failed(std::string_view path, std::string_view error) {
  write("error", path, 0, 0, error);
}

void Session::Skipped(std::string_view path, int64_t files, std::string_view reason) {
  write("skipped", path, files, 0, reason);
}

void Session::End(const Result& r) {
  write(r.Cancelled ? "session_cancelled" : "session_end", {}, r.FilesRemoved, r.BytesFreed,
        fmt::format("{} errors, {} skipped", r.Errors, r.Skipped));
}

void Session::write(std::string_view action, std::string_view path, int64_t files, int64_t size,
                    std::string_view error) {
  std::lock_guard lock(mu_);
  if (!open_) return;
  std::string line;
  line.reserve(96 + path.size() + error.size());
  line += "{\"timestamp\":";
  AppendJsonString(line, FormatLocalTimestamp(std::time(nullptr)));
  line += ",\"action\":";
  AppendJsonString(line, action);
  if (!path.empty()) {
    std::string slashed(path);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    line += ",\"path\":";
    AppendJsonString(line, slashed);
  }
  if (files != 0) line += fmt::format(",\"files\":{}", files);
  if (size != 0) line += fmt::format(",\"size\":{}", size);
  if (!error.empty()) {
    line += ",\"error\":";
    AppendJsonString(line, error);
  }
  line += "}\n";
  append(line);
}

void Session::append(std::string_view data) {
  auto put = [&](std::string_view d) {
    if (!file_.write(d.data(), static_cast<std::streamsize>(d.size())) && writeErr_ == 0)
      writeErr_ = errno != 0 ? errno : EIO;
  };
  if (buf_.size() + data.size() > Logger::kBufferSize) {
    if (!buf_.empty()) {
      put(buf_);
      buf_.clear();
    }
    if (data.size() >= Logger::kBufferSize) {
      put(data);
      return;
    }
  }
  buf_.append(data);
}

Status Session::Close() {
  std::lock_guard lock(mu_);
  if (!open_) return Ok();
  if (!buf_.empty()) {
    errno = 0;
    if (!file_.write(buf_.data(), static_cast<std::streamsize>(buf_.size())) && writeErr_ == 0)
      writeErr_ = errno != 0 ? errno : EIO;
    buf_.clear();
  }
  open_ = false;
  const int flushErr = writeErr_;
  errno = 0;
  file_.close();
  const int closeErr = file_.fail() ? (errno != 0 ? errno : EIO) : 0;
  if (flushErr != 0) return FailWrap(fmt::format("write {}", path_), FromErrno(flushErr));
  if (closeErr != 0) return FailWrap(fmt::format("close {}", path_), FromErrno(closeErr));
  return Ok();
}

// --- Logger --------------------------------------------------------------------

tidyhawk::Result<std::unique_ptr<Session>> Logger::Start() const {
  // Folders are made one by one so that each new one loses group and other
  // write permission (0755 under the usual umask).
  const fs::path dir = FsPath(logDir_);
  std::error_code ec;
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (fs::exists(fs::symlink_status(p, ec))) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (fs::create_directory(*it, ec)) {
      fs::permissions(*it, fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove, ec);
    } else if (ec && !fs::is_directory(*it)) {
      return FailWrap(fmt::format("mkdir {}", PathText(*it)), FromErrorCode(ec));
    }
  }
  if (!fs::is_directory(dir, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    return FailWrap(fmt::format("mkdir {}", logDir_), FromErrorCode(ec));
  }

  const std::string id = FormatSessionID(std::time(nullptr));
  const fs::path file = dir / FsPath(id + ".jsonl");
  const bool existed = fs::exists(fs::symlink_status(file, ec));
  std::unique_ptr<Session> s(new Session(id, PathText(file)));
  s->file_.rdbuf()->pubsetbuf(nullptr, 0);
  errno = 0;
  s->file_.open(file, std::ios::out | std::ios::app | std::ios::binary);
  if (!s->file_.is_open()) {
    const int err = errno != 0 ? errno : EIO;
    return FailWrap(fmt::format("open {}", s->path_), FromErrno(err));
  }
  if (!existed)  // 0644 under the usual umask
    fs::permissions(file, fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove, ec);
  s->open_ = true;
  return s;
}

std::vector<std::string> Logger::Sessions() const {
  std::vector<std::string> ids;
  std::error_code ec;
  fs::directory_iterator it(FsPath(logDir_), ec);
  if (ec) return ids;
  constexpr std::string_view kExt = ".jsonl";
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    if (it->symlink_status(sec).type() == fs::file_type::directory) continue;
    std::string name = PathText(it->path().filename());
    if (name.size() < kExt.size() || !name.ends_with(kExt)) continue;
    name.resize(name.size() - kExt.size());
    ids.push_back(std::move(name));
  }
  std::sort(ids.begin(), ids.end(), std::greater<>());
  return ids;
}

void Logger::Prune(std::chrono::seconds maxAge) const {
  std::error_code ec;
  fs::directory_iterator it(FsPath(logDir_), ec);
  if (ec) return;
  using FileTime = fs::file_time_type;
  if (maxAge < std::chrono::seconds::zero()) maxAge = std::chrono::seconds::zero();
  const FileTime now = FileTime::clock::now();
  const auto reach =
      std::chrono::duration_cast<std::chrono::seconds>(now - FileTime::min()) -
      std::chrono::seconds(1);
  if (maxAge >= reach) return;  // the cutoff lies before anything a file can carry
  const FileTime cutoff = now - maxAge;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    if (it->symlink_status(sec).type() == fs::file_type::directory) continue;
    const FileTime mtime = fs::last_write_time(it->path(), sec);
    if (sec || mtime > cutoff) continue;
    fs::remove(it->path(), sec);
  }
}

}  // namespace tidyhawk::cleaner
