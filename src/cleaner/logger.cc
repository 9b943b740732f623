/*
 * Keeps a log of cleaning sessions, one file of JSON lines per session, and lists, reads and
 * prunes those files. Logger::Start creates the file and returns a Session, whose event methods
 * turn a call into one line that passes through a buffer and then put to disk. The same events
 * feed a tally, and Close turns that into a summary file beside the log, so that the history need
 * not read the whole log again. One mutex guards the buffer, file, tally and stored error of a
 * session. The first write error sticks: later data is dropped and no summary is written.
 */
#include "cleaner/logger.h"

#include "cleaner/logger_os.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/civil_date.h"
#include "base/utf8.h"
#include "cleaner/history.h"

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

struct LocalTime {
  std::tm tm{};
  int64_t offset = 0;  // seconds east of UTC
};

// Finds the zone offset by reading the local fields as if they were UTC and subtracting the real
// time. In a zone one hour east, t = 0 gives 01:00:00 on 1970-01-01, which counts as 3600, so
// offset is 3600.
LocalTime ToLocal(std::time_t t) {
  LocalTime lt;
  localtime_r(&t, &lt.tm);
  // tm_year counts from 1900 and tm_mon from 0, so both are shifted before the days are counted.
  const int64_t asUtc =
      DaysFromCivil(lt.tm.tm_year + 1900, static_cast<unsigned>(lt.tm.tm_mon + 1),
                    static_cast<unsigned>(lt.tm.tm_mday)) * 86400 +
      lt.tm.tm_hour * 3600 + lt.tm.tm_min * 60 + lt.tm.tm_sec;
  lt.offset = asUtc - static_cast<int64_t>(t);
  return lt;
}


}  // namespace

// Appends s as a quoted JSON string. Line breaks inside s come out escaped, which is what lets the
// log hold one event per line.
void AppendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      char32_t cp;
      const size_t len = DecodeUtf8(s, i, cp);
      // Only one byte is given up, so decoding can pick up again at the next: "a", 0xFF, "b" keeps
      // both letters around one replacement character.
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
  // The sign is taken off first, because division of a negative offset would put a minus on the
  // minutes too. An offset of -12600 gives a = 12600, hours 3 and minutes 210 % 60 = 30, written
  // "-03:30".
  const int64_t a = lt.offset < 0 ? -lt.offset : lt.offset;
  return s + fmt::format("{}{:02d}:{:02d}", lt.offset < 0 ? '-' : '+', a / 3600, a / 60 % 60);
}

// Fields have a fixed width and run from year to second, so comparing two such ids as text
// compares their local times. NewerSession relies on this.
std::string FormatSessionID(std::time_t t) {
  const LocalTime lt = ToLocal(t);
  return fmt::format("{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}", lt.tm.tm_year + 1900,
                     lt.tm.tm_mon + 1, lt.tm.tm_mday, lt.tm.tm_hour, lt.tm.tm_min, lt.tm.tm_sec);
}

// --- session names ---------------------------------------------------------------

namespace {

constexpr std::string_view kExt = ".jsonl";

// An empty string does not count as digits; sessionKey needs that before it looks at the first
// character of a suffix.
bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYYMMDD-HHMMSS" and the suffix number (0 when there is none), or nullopt
// when id has neither session form.
struct SessionKey {
  // A view into the id that was parsed, so a key must not outlive that text.
  std::string_view base;
  uint64_t n = 0;
};
// "20240305-140709-2" gives base "20240305-140709" and n = 2. Only the shape is checked: the
// digits need not form a real date.
std::optional<SessionKey> sessionKey(std::string_view id) {
  // The length test comes first and keeps the fixed positions after it within the string.
  if (id.size() < 15 || !allDigits(id.substr(0, 8)) || id[8] != '-' || !allDigits(id.substr(9, 6)))
    return std::nullopt;
  if (id.size() == 15) return SessionKey{id, 0};
  const std::string_view suffix = id.substr(16);
  // allDigits has ruled out an empty suffix by the time suffix[0] is read. Nine digits at most
  // keep n far from overflow, and refusing a leading zero leaves one spelling per number.
  if (id[15] != '-' || !allDigits(suffix) || suffix.size() > 9 || suffix[0] == '0') return std::nullopt;
  uint64_t n = 0;
  for (char c : suffix) n = n * 10 + static_cast<uint64_t>(c - '0');
  // Start gives the second session of a second the suffix 2, so a suffix of 1 is not a name it
  // makes.
  if (n < 2) return std::nullopt;
  return SessionKey{id.substr(0, 15), n};
}

// Beyond this many cleans in one second, Start gives up.
constexpr int kMaxSameSecond = 1000;

}  // namespace

// Stricter than the extension test in List. Prune removes a log only if it passes here, so other
// .jsonl files in the folder are left alone.
bool IsSessionLogName(std::string_view name) {
  if (!name.ends_with(kExt)) return false;
  return sessionKey(name.substr(0, name.size() - kExt.size())).has_value();
}

namespace {

constexpr std::string_view kSummaryExt = ".summary.json";

// A summary's temporary file: "." + SummaryFileName(id) + "." + nonce + ".tmp".
bool isSummaryTempName(std::string_view name) {
  // For ".20240305-140709.summary.json.5f-0.tmp" the extension is found at 16, and the 15
  // characters from position 1 are the id.
  if (!name.starts_with('.') || !name.ends_with(".tmp")) return false;
  const size_t at = name.find(kSummaryExt);
  if (at == std::string_view::npos || name.size() <= at + kSummaryExt.size() ||
      name[at + kSummaryExt.size()] != '.')
    return false;
  return sessionKey(name.substr(1, at - 1)).has_value();
}

// Writes a session's summary file whole: a new file of its own, then renamed
// over the old one.
Status writeSummaryFile(const logos::Folder& dir, std::string_view id, std::string_view text) {
  // Shared by all threads of the process, so two writers that read the same clock value still get
  // different temporary names.
  static std::atomic<uint64_t> counter{0};
  const std::string name = SummaryFileName(id);
  for (int attempt = 0; attempt < 16; attempt++) {
    const std::string temp =
        fmt::format(".{}.{:x}-{}.tmp", name,
                    static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()), counter++);
    auto created = logos::CreateNew(dir, temp);
    if (!created) return Fail(created.error());
    if (!*created) continue;  // another writer's name
    Status st = logos::WriteAll(**created, text);
    // The file is closed even when the write failed, and the earlier error is the one kept.
    if (Status closed = logos::CloseFile(**created); st && !closed) st = closed;
    // The rename waits for a complete write and close, so a failure before it leaves the old
    // summary as it was.
    if (st) st = logos::Rename(dir, temp, name);
    // The largest possible cutoff makes the age of the file no bar to removing it.
    if (!st) (void)logos::RemoveIfOld(dir, temp, INT64_MAX);
    return st;
  }
  return Fail(fmt::format("write the summary of {}: no free temporary name", id));
}

// The session files' ids are one name inside the folder, never a way out of it.
Status checkID(const std::string& id) {
  // The length is given because the set contains a NUL, at which a plain literal would end.
  // Refusing a leading dot rules out "." and ".." as well as the temporary summary names. The
  // session form is not required, since List returns other .jsonl names too.
  if (id.empty() || id.front() == '.' || id.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
    return Fail("not a session id: " + id);
  return Ok();
}

// s as a JSON reader gets it back from AppendJsonString: every byte that does
// not start a valid UTF-8 sequence replaced by U+FFFD. Unchanged (and not
// copied) when s is plain ASCII.
std::string_view asWritten(std::string_view s, std::string& storage) {
  // The result points into either s or storage, so both must live as long as it is used.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return s;
  storage.clear();
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    // This replaces the same bytes as AppendJsonString and must change together with it; otherwise
    // a tally kept during the session would differ from one made by reading the log.
    const size_t len = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : DecodeUtf8(s, i, cp);
    if (len == 0) {
      storage += "\xEF\xBF\xBD";
      i++;
    } else {
      storage.append(s.substr(i, len));
      i += len;
    }
  }
  return storage;
}

}  // namespace

std::string SummaryFileName(std::string_view id) { return std::string(id) + std::string(kSummaryExt); }

bool IsSummaryFileName(std::string_view name) {
  if (!name.ends_with(kSummaryExt)) return false;
  return sessionKey(name.substr(0, name.size() - kSummaryExt.size())).has_value();
}

bool NewerSession(std::string_view a, std::string_view b) {
  const auto ka = sessionKey(a), kb = sessionKey(b);
  if (ka && kb) {
    // Bases are compared as text, suffixes as numbers: "-10" is newer than "-9", which a text
    // comparison would turn round.
    if (ka->base != kb->base) return ka->base > kb->base;
    return ka->n > kb->n;
  }
  return a > b;
}

// --- Session -------------------------------------------------------------------

Session::Session(std::string id, std::string path, intptr_t file, bool scheduled)
    : id_(std::move(id)), path_(std::move(path)), scheduled_(scheduled), file_(file) {
  // append keeps the buffer within this size; only Trashing may exceed it, just before it empties
  // it.
  buf_.reserve(Logger::kBufferSize);
}

// Closes a session its owner left open. The status is lost here, so a caller that wants to know of
// a failed write must call Close itself.
Session::~Session() { (void)Close(); }

// Records a finished move to the trash; Trashing writes the line that announces it.
void Session::Removed(std::string_view path, int64_t files, int64_t size, std::string_view rule) {
  write("trashed", path, rule, files, size, {});
}

void Session::Deleted(std::string_view path, int64_t files, int64_t size, std::string_view rule) {
  write("deleted", path, rule, files, size, {});
}

void Session::DeletedPartly(std::string_view path, int64_t files, int64_t size, std::string_view rule) {
  write("deleted_partly", path, rule, files, size, {});
}

void Session::Failed(std::string_view path, std::string_view error, std::string_view rule) {
  write("error", path, rule, 0, 0, error);
}

// The reason goes into the line's "error" field, and the action tells it apart from a real
// failure.
void Session::Skipped(std::string_view path, int64_t files, std::string_view reason, std::string_view rule) {
  write("skipped", path, rule, files, 0, reason);
}

// The line has no path; it carries the id of the other session in its "session" field.
void Session::UndoOf(std::string_view sessionId) { write("undo", {}, {}, 0, 0, {}, sessionId); }

void Session::Restored(std::string_view path, int64_t files, int64_t size, std::string_view rule) {
  write("restored", path, rule, files, size, {});
}

void Session::FreeOf(std::string_view sessionId) { write("free", {}, {}, 0, 0, {}, sessionId); }

void Session::Freed(std::string_view path, int64_t files, int64_t size, std::string_view rule) {
  write("freed", path, rule, files, size, {});
}

// The counts of errors and skipped items have no fields of their own, so they go as text into
// "error", even as "0 errors, 0 skipped". This only adds a line; the session stays open until
// Close.
void Session::End(const CleanResult& r) {
  write(r.Cancelled ? "session_cancelled" : "session_end", {}, {}, r.FilesRemoved, r.BytesFreed,
        fmt::format("{} errors, {} skipped", r.Errors, r.Skipped));
}

namespace {

// Whether text is valid UTF-8 throughout.
bool validUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    const size_t len = DecodeUtf8(text, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Appends ,"key":"<readable>" and, where the readable text is not the
// name's exact bytes, ,"keyBytes":"<hex>". slashes: the name is a path
// whose separators are written "/" (a Windows path's "\\").
void appendName(std::string& line, std::string_view key, std::string_view name, bool slashes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string readable(name);
  if (slashes) std::replace(readable.begin(), readable.end(), '\\', '/');
  line += ",\"";
  line += key;
  line += "\":";
  AppendJsonString(line, readable);
  // Where a backslash is an ordinary character, turning it into "/" loses information: the name
  // a\b reads "a/b" and gets the bytes 615c62 as well. Where it is a separator the change loses
  // nothing, and only invalid UTF-8 calls for the bytes.
  const bool exact = validUtf8(name) && (readable == name || logos::kBackslashSeparates);
  if (exact) return;
  line += ",\"";
  line += key;
  line += "Bytes\":\"";
  // The bytes are taken as unsigned, since a negative char shifted right would index outside kHex.
  for (unsigned char c : name) {
    line.push_back(kHex[c >> 4]);
    line.push_back(kHex[c & 0xF]);
  }
  line += "\"";
}

// Leaves the object open: the caller adds its fields and the closing brace with the newline. The
// timestamp is passed in so that the tally receives the very same text.
std::string lineStart(std::string_view action, std::string_view timestamp) {
  std::string line;
  line.reserve(160);
  line += "{\"timestamp\":";
  AppendJsonString(line, timestamp);
  line += ",\"action\":";
  AppendJsonString(line, action);
  return line;
}

}  // namespace

// Unlike the other event methods this one reports a status, so the caller can hold back the move
// when the line could not be written. An error from an earlier write fails it too.
Status Session::Trashing(const TrashIntent& item) {
  const std::string timestamp = FormatLocalTimestamp(std::time(nullptr));
  std::string line = lineStart("trashing", timestamp);
  appendName(line, "path", item.Path, true);
  if (item.Files != 0) line += fmt::format(",\"files\":{}", item.Files);
  if (item.Size != 0) line += fmt::format(",\"size\":{}", item.Size);
  appendName(line, "trash", item.Trash, true);
  appendName(line, "entry", item.Entry, false);
  if (!item.Rule.empty()) {
    line += ",\"rule\":";
    AppendJsonString(line, item.Rule);
  }
  if (scheduled_) line += ",\"scheduled\":true";
  line += "}\n";
  std::lock_guard lock(mu_);
  // Tested under the lock, because Close may run on another thread while the line is being built.
  if (!open_) return Fail(fmt::format("the session log {} is closed", path_));
  tally("trashing", timestamp, item.Rule, item.Files, item.Size, {}, {});
  // Through to the file with everything before it, so the line is on disk
  // before the item moves.
  buf_.append(line);
  put(buf_);
  buf_.clear();
  if (err_) return Fail(*err_);
  return Ok();
}

// A trashed item with 3 files, 2048 bytes and rule tmp gives
// {"timestamp":"2024-03-05T14:07:09Z","action":"trashed","path":"/tmp/a","files":3,"size":2048,"rule":"tmp"}.
// Empty texts and zero numbers are left out, so a reader must take a missing number as 0.
void Session::write(std::string_view action, std::string_view path, std::string_view rule, int64_t files,
                    int64_t size, std::string_view error, std::string_view session) {
  // Held from reading the clock to appending the line, so lines from this method stand in the
  // order in which their times were read, and the tally sees them in that order too.
  std::lock_guard lock(mu_);
  // An event after Close is dropped without notice, as there is no status to return.
  if (!open_) return;
  const std::string timestamp = FormatLocalTimestamp(std::time(nullptr));
  std::string line = lineStart(action, timestamp);
  line.reserve(96 + path.size() + rule.size() + error.size());
  if (!path.empty()) appendName(line, "path", path, true);
  if (files != 0) line += fmt::format(",\"files\":{}", files);
  if (size != 0) line += fmt::format(",\"size\":{}", size);
  if (!error.empty()) {
    line += ",\"error\":";
    AppendJsonString(line, error);
  }
  if (!session.empty()) {
    line += ",\"session\":";
    AppendJsonString(line, session);
  }
  // Last, so that a line keeps the shape it had before lines named rules.
  if (!rule.empty()) {
    line += ",\"rule\":";
    AppendJsonString(line, rule);
  }
  // Last of all: lines of attended cleans keep their earlier shape.
  if (scheduled_) line += ",\"scheduled\":true";
  line += "}\n";
  tally(action, timestamp, rule, files, size, error, session);
  append(line);
}

void Session::tally(std::string_view action, std::string_view timestamp, std::string_view rule, int64_t files,
                    int64_t size, std::string_view error, std::string_view session) {
  if (!tally_) return;
  // Room for the converted texts; the fields given to Add may point into these strings, so they
  // must live until it returns.
  std::string ruleText, sessionText;
  tally_->Add(EntryFields{.Action = action,
                          .Timestamp = timestamp,
                          .Rule = asWritten(rule, ruleText),
                          .Error = error,
                          .Session = asWritten(session, sessionText),
                          .Files = files,
                          .Size = size,
                          .Scheduled = scheduled_});
}

// Called with mu_ held. After the first failure it does nothing, and written_ grows only by data
// written in full; writeSummary later compares that count with the size of the file.
void Session::put(std::string_view data) {
  if (err_) return;  // the file holds a whole prefix of the session; keep it so
  if (auto st = logos::WriteAll(file_, data); !st)
    err_ = Error::Wrap(fmt::format("write {}", path_), st.error());
  else
    written_ += static_cast<int64_t>(data.size());
}

// Called with mu_ held. What is already buffered goes out first, so lines keep their order. With a
// buffer of 100 bytes holding 90, a line of 20 sends the 90 to the file and starts the buffer
// anew.
void Session::append(std::string_view data) {
  if (buf_.size() + data.size() > Logger::kBufferSize) {
    if (!buf_.empty()) {
      put(buf_);
      buf_.clear();
    }
    // A line that would fill the whole buffer gains nothing from being copied there and goes
    // straight to the file.
    if (data.size() >= Logger::kBufferSize) {
      put(data);
      return;
    }
  }
  buf_.append(data);
}

// Tells of writes already tried; lines still in the buffer may yet fail, which only Close can
// show.
Status Session::WriteStatus() const {
  std::lock_guard lock(mu_);
  if (err_) return Fail(*err_);
  return Ok();
}

// May be called again: the second call skips the work and returns the same status. The rest of the
// buffer is written and the file closed before the summary, which needs the final size and time of
// the log.
Status Session::Close() {
  std::lock_guard lock(mu_);
  if (open_) {
    if (!buf_.empty()) put(buf_);
    buf_.clear();
    buf_.shrink_to_fit();
    open_ = false;
    // A close error is recorded only when no earlier error is held, so the first cause is the one
    // reported.
    if (auto st = logos::CloseFile(file_); !st && !err_)
      err_ = Error::Wrap(fmt::format("close {}", path_), st.error());
    file_ = logos::kNoHandle;
    if (!err_) writeSummary();
    tally_.reset();
    dir_.reset();
  }
  if (err_) return Fail(*err_);
  return Ok();
}

void Session::writeSummary() {
  if (!dir_ || !tally_) return;
  // The destructor reaches this through Close, and an exception leaving a destructor would end the
  // program.
  try {
    // Only for the file as this session wrote it.
    auto state = logos::StatFile(*dir_, id_ + std::string(kExt));
    // A different size means that something else changed the log, and the tally no longer
    // describes it.
    if (!state || state->Size != written_) return;
    (void)writeSummaryFile(*dir_, id_,
                           SummaryFileText(tally_->Finish(id_), tally_->Entries(), {state->Size, state->Mtime}));
  } catch (...) {
    // Best effort: without a summary the history reads the log itself.
  }
}

// --- Logger --------------------------------------------------------------------

namespace {

// The log folder, made when missing. Folders are made one by one so that
// each new one loses group and other write permission (0755 under the usual
// umask).
Status makeFolder(const std::string& logDir) {
  const fs::path dir = FsPath(logDir);
  std::error_code ec;
  std::vector<fs::path> missing;
  // Walks up to the nearest path that exists, collecting the deepest first. With only /a present,
  // /a/b/c collects c and then b, and the loop below goes backwards to make b before c.
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    // The link itself is looked at, not its target, so a dangling link counts as present.
    if (fs::exists(fs::symlink_status(p, ec))) break;
    missing.push_back(p);
    // The parent of a root is the root itself; without this stop the walk would not end.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Returns false without an error when the folder has appeared in the meantime. Permissions are
    // changed only on folders made here, and a failure to change them is not reported.
    if (fs::create_directory(*it, ec)) {
      fs::permissions(*it, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove, ec);
    } else if (ec && !fs::is_directory(*it)) {
      return FailWrap(fmt::format("mkdir {}", PathText(*it)), FromErrorCode(ec));
    }
  }
  return Ok();
}

}  // namespace

// Creating the file is what claims the id: a taken name comes back empty and the next number is
// tried, so sessions starting together get separate logs.
Result<std::unique_ptr<Session>> Logger::Start(bool scheduled) const {
  if (auto st = makeFolder(logDir_); !st) return Fail(st.error());
  auto dir = logos::OpenFolder(logDir_);
  if (!dir) return Fail(dir.error());

  const std::string base = FormatSessionID(std::time(nullptr));
  for (int n = 1; n <= kMaxSameSecond; n++) {
    // The first session of a second has the bare id, the next ones "-2", "-3" and so on, matching
    // what sessionKey accepts.
    const std::string id = n == 1 ? base : fmt::format("{}-{}", base, n);
    auto created = logos::CreateNew(*dir, id + std::string(kExt));
    if (!created) return Fail(created.error());
    if (!*created) continue;  // another clean of this second has the name
    const std::string path = PathText(FsPath(logDir_) / FsPath(id + std::string(kExt)));
    std::unique_ptr<Session> s(new Session(id, path, **created, scheduled));
    s->open_ = true;
    // Kept open for the summary file written at Close.
    s->dir_ = std::make_unique<logos::Folder>(std::move(*dir));
    s->tally_ = std::make_unique<SessionTally>();
    return s;
  }
  return Fail(fmt::format("create a session log in {}: {} cleans started in one second", logDir_, kMaxSameSecond));
}

// Newest first. A missing folder means no sessions yet and gives an empty list, while other errors
// are returned. Any .jsonl name is listed, whether or not it has the session form.
Result<std::vector<std::string>> Logger::List() const {
  std::vector<std::string> ids;
  auto dir = logos::OpenFolder(logDir_);
  if (!dir) {
    if (dir.error().IsNotFound()) return ids;
    return Fail(dir.error());
  }
  auto files = logos::ListFiles(*dir);
  if (!files) return Fail(files.error());
  for (auto& e : *files) {
    if (!e.Name.ends_with(kExt)) continue;
    e.Name.resize(e.Name.size() - kExt.size());
    ids.push_back(std::move(e.Name));
  }
  std::sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) { return NewerSession(a, b); });
  return ids;
}

// An error looks like an empty list here; callers that must tell them apart use List.
std::vector<std::string> Logger::Sessions() const { return List().value_or(std::vector<std::string>{}); }

Result<std::string> Logger::Read(const std::string& id) const {
  if (auto st = checkID(id); !st) return Fail(st.error());
  auto dir = logos::OpenFolder(logDir_);
  if (!dir) return Fail(dir.error());
  return logos::ReadFile(*dir, id + std::string(kExt));
}

// The size and time returned come from the read itself, so no separate Stat call is needed to
// learn them.
Result<LogFileState> Logger::ReadChunks(const std::string& id,
                                        const std::function<bool(std::string_view)>& chunk) const {
  if (auto st = checkID(id); !st) return Fail(st.error());
  auto dir = logos::OpenFolder(logDir_);
  if (!dir) return Fail(dir.error());
  auto read = logos::StreamFile(*dir, id + std::string(kExt), chunk);
  if (!read) return Fail(read.error());
  return LogFileState{read->Size, read->Mtime};
}

Result<LogFileState> Logger::Stat(const std::string& id) const {
  if (auto st = checkID(id); !st) return Fail(st.error());
  auto dir = logos::OpenFolder(logDir_);
  if (!dir) return Fail(dir.error());
  auto state = logos::StatFile(*dir, id + std::string(kExt));
  if (!state) return Fail(state.error());
  return LogFileState{state->Size, state->Mtime};
}

Result<std::string> Logger::ReadSummary(const std::string& id) const {
  if (auto st = checkID(id); !st) return Fail(st.error());
  auto dir = logos::OpenFolder(logDir_);
  if (!dir) return Fail(dir.error());
  std::string text;
  bool tooLarge = false;
  auto read = logos::StreamFile(*dir, SummaryFileName(id), [&](std::string_view chunk) {
    // Tested before the chunk is added, so text never grows past the limit however large the file
    // is. The flag then tells a refused summary from one read to its end.
    if (text.size() + chunk.size() > kMaxSummaryBytes) {
      tooLarge = true;
      return false;
    }
    text.append(chunk);
    return true;
  });
  if (!read) return Fail(read.error());
  if (tooLarge) return Fail(fmt::format("the summary of {} is larger than {} bytes; refused", id, kMaxSummaryBytes));
  return text;
}

// Replaces any summary already there. It does not look at whether the log exists or matches the
// bytes.
Status Logger::WriteSummary(const std::string& id, std::string_view bytes) const {
  if (auto st = checkID(id); !st) return st;
  auto dir = logos::OpenFolder(logDir_);
  if (!dir) return Fail(dir.error());
  return writeSummaryFile(*dir, id, bytes);
}

// Works in two passes over one listing: first the logs, then the summaries and temporary files,
// whose fate depends on which logs are gone. keep is asked only about session logs old enough to
// go, and true spares the log.
Status Logger::Prune(std::chrono::seconds maxAge, const std::function<bool(std::string_view id)>& keep) const {
  auto dir = logos::OpenFolder(logDir_);
  if (!dir) {
    if (dir.error().IsNotFound()) return Ok();
    return Fail(dir.error());
  }
  auto files = logos::ListFiles(*dir);
  if (!files) return Fail(files.error());
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // A negative age counts as 0, which puts the cutoff at the present moment.
  const int64_t age = std::max<int64_t>(maxAge.count(), 0);
  if (age > now) return Ok();  // the cutoff lies before 1970: nothing is that old
  // With now = 1000000 and an age of 86400 the cutoff is 913600: a log changed at 913600 goes, one
  // changed at 913601 stays.
  const int64_t cutoff = now - age;
  std::set<std::string, std::less<>> pruned;  // ids whose logs were old enough to go
  for (const auto& e : *files) {
    if (!IsSessionLogName(e.Name) || e.Mtime > cutoff) continue;
    if (keep && keep(std::string_view(e.Name).substr(0, e.Name.size() - kExt.size()))) continue;
    (void)logos::RemoveIfOld(*dir, e.Name, cutoff);  // what cannot go stays
    // Entered even if the removal failed; the second pass looks for the log again before it
    // touches the summary.
    pruned.insert(e.Name.substr(0, e.Name.size() - kExt.size()));
  }
  // A summary goes with its log, or once as old as a log that goes; the
  // temporary file of one that a crash cut off, once as old.
  for (const auto& e : *files) {
    if (IsSummaryFileName(e.Name)) {
      const std::string id = e.Name.substr(0, e.Name.size() - kSummaryExt.size());
      // A summary without a pruned log must itself be old. One whose log was pruned may be newer
      // than the cutoff.
      if (!pruned.contains(id) && e.Mtime > cutoff) continue;
      auto log = logos::StatFile(*dir, id + std::string(kExt));
      // Only a definite "not found" lets the summary go; when the log cannot be examined for
      // another reason, the summary is kept.
      if (log || !log.error().IsNotFound()) continue;  // its log stays
      (void)logos::RemoveIfOld(*dir, e.Name, INT64_MAX);
    } else if (isSummaryTempName(e.Name) && e.Mtime <= cutoff) {
      (void)logos::RemoveIfOld(*dir, e.Name, cutoff);
    }
  }
  return Ok();
}

}  // namespace tidyhawk::cleaner
