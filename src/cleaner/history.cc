/*
 * Turns session logs, one JSON object per line, into checked lines, pages of entries and a summary
 * for each session. Lines come either from bytes in memory or from a chunked read of the file, and
 * both ways judge a line with the same helper. Sound lines feed a tally whose Finish gives the
 * summary. Loading a summary tries its summary file first and falls back to tallying the log when
 * the file does not match the log's size and modification time. The history then walks all
 * summaries from newest to oldest, since undone and freed marks depend on other sessions.
 */
#include "cleaner/history.h"

#include <algorithm>
#include <map>
#include <utility>

namespace tidyhawk::cleaner {

namespace {

// The leading whole number of s ("3 errors, 0 skipped" -> 3), or -1.
int64_t leadingNumber(std::string_view s) {
  int64_t n = 0;
  size_t i = 0;
  // At most 18 digits are read: 18 nines still fit an int64_t, so n cannot overflow. Further
  // digits are dropped.
  for (; i < s.size() && i < 18 && s[i] >= '0' && s[i] <= '9'; i++) n = n * 10 + (s[i] - '0');
  return i == 0 ? -1 : n;
}

// "YYYYMMDD-HHMMSS..." -> "YYYY-MM-DDTHH:MM:SS" (local time, no zone known);
// other ids give nothing.
std::string timeFromId(std::string_view id) {
  // This check must come first: the fixed offsets below rely on the id's shape, and substr throws
  // when its start lies past the end. A suffix is ignored, so "20250305-060000-2" gives
  // "2025-03-05T06:00:00".
  if (!IsSessionLogName(std::string(id) + ".jsonl")) return {};
  return std::string(id.substr(0, 4)) + "-" + std::string(id.substr(4, 2)) + "-" + std::string(id.substr(6, 2)) +
         "T" + std::string(id.substr(9, 2)) + ":" + std::string(id.substr(11, 2)) + ":" +
         std::string(id.substr(13, 2));
}

int64_t whole(const Json& j, const char* key) {
  auto it = j.find(key);
  // A missing or non-integer value counts as 0, so it adds nothing to a sum.
  return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

// A string field of j without a copy; empty when missing or not a string.
std::string_view textView(const Json& j, const char* key) {
  auto it = j.find(key);
  // The view points into j's own string, so j must outlive it unchanged.
  return it != j.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : std::string_view();
}

// Line number-th of a log as ReadLogLines marks it; nullopt for an empty one.
std::optional<LogLine> classifyLine(int number, std::string_view line) {
  // A lone "\r" is an empty line of a CR LF file. After an entry, the "\r" needs no trimming, as
  // JSON takes it for whitespace.
  if (line.empty() || line == "\r") return std::nullopt;
  // With exceptions turned off, a bad line comes back as a discarded value instead of throwing.
  Json j = Json::parse(line, nullptr, false);
  if (j.is_discarded() || !WellFormedEntry(j)) return LogLine{number, true, Json()};
  return LogLine{number, false, std::move(j)};
}

}  // namespace

bool WellFormedEntry(const Json& j) {
  if (!j.is_object()) return false;
  auto isText = [&](const char* key, bool required) {
    auto it = j.find(key);
    return it == j.end() ? !required : it->is_string();
  };
  auto isWhole = [&](const char* key) {
    auto it = j.find(key);
    return it == j.end() || it->is_number_integer();
  };
  // Keys not listed here are ignored, so a line with extra fields still counts as well formed.
  // contains must be asked before j["scheduled"], because operator[] on a const object needs the
  // key to be there.
  return isText("action", true) && isText("timestamp", false) && isText("path", false) &&
         isText("rule", false) && isText("error", false) && isText("session", false) && isWhole("files") &&
         isWhole("size") && isText("trash", false) && isText("entry", false) && (!j.contains("scheduled") || j["scheduled"].is_boolean());
}

std::string LoggedName(const Json& entry, std::string_view key) {
  // An owned copy, both to append "Bytes" and to give textView a null-terminated key, which a
  // string_view does not promise.
  const std::string k(key);
  if (auto hex = entry.find(k + "Bytes"); hex != entry.end() && hex->is_string()) {
    const std::string& h = hex->get_ref<const std::string&>();
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      // Upper-case hex digits are refused too, which sends the whole name back to the plain field.
      return -1;
    };
    std::string out;
    // An odd or zero length is not taken as hex. One bad digit later also clears ok, so a
    // half-decoded name is not returned.
    bool ok = h.size() % 2 == 0 && !h.empty();
    for (size_t i = 0; ok && i < h.size(); i += 2) {
      const int hi = nibble(h[i]), lo = nibble(h[i + 1]);
      ok = hi >= 0 && lo >= 0;
      // Two digits make one byte: "2f" gives 2 * 16 + 15 = 47, the character '/'.
      if (ok) out.push_back(static_cast<char>(hi << 4 | lo));
    }
    if (ok) return out;
  }
  return std::string(textView(entry, k.c_str()));
}

std::vector<LogLine> ReadLogLines(std::string_view bytes) {
  std::vector<LogLine> out;
  int number = 0;
  while (!bytes.empty()) {
    const size_t nl = bytes.find('\n');
    const std::string_view line = bytes.substr(0, nl);
    // Without the npos case, nl + 1 would wrap to 0, nothing would be removed and the loop would
    // not end. A log ending in a line feed leaves bytes empty here, so no extra line is counted
    // after it.
    bytes.remove_prefix(nl == std::string_view::npos ? bytes.size() : nl + 1);
    // Counted before the line is judged, so empty lines keep their place: in "a\n\nb" the last
    // line is number 3.
    number++;
    if (auto l = classifyLine(number, line)) out.push_back(std::move(*l));
  }
  return out;
}

bool ShownEntry(const Json& entry) {
  auto it = entry.find("action");
  // An entry without a text action counts as shown, though WellFormedEntry lets none through.
  return it == entry.end() || !it->is_string() || *it != "trashing";
}

Result<LogFileState> ForEachLogLine(const Logger& logger, const std::string& id,
                                    const std::function<bool(LogLine&)>& fn) {
  std::string partial;     // the line begun in an earlier chunk
  bool tooLong = false;    // the current line outgrew kMaxLogLine: only its end is looked for
  // Remembers across chunks that fn returned false, so an unfinished last line is not handed over
  // afterwards.
  bool stopped = false;
  int number = 0;
  // Ends the current line (its text in partial, or line when partial is empty).
  auto finish = [&](std::string_view line) {
    // Empty and overlong lines are numbered too, which keeps the numbers equal to those of
    // ReadLogLines.
    number++;
    std::optional<LogLine> l;
    if (tooLong)
      l = LogLine{number, true, Json()};
    else
      l = classifyLine(number, line);
    // Cleared at the end of the overlong line, so the next one is read normally.
    tooLong = false;
    // An empty line leaves l unset and does not reach fn.
    if (l && !fn(*l)) stopped = true;
  };
  auto read = logger.ReadChunks(id, [&](std::string_view chunk) {
    while (!chunk.empty() && !stopped) {
      const size_t nl = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, nl);
      // Tested before anything is appended, so partial stays within the bound. A line of exactly
      // kMaxLogLine bytes (4 << 20 = 4194304) is kept; one byte more makes it damaged.
      if (!tooLong && partial.size() + piece.size() > kMaxLogLine) {
        tooLong = true;
        // Swapping with a temporary gives the memory back, where clear() could keep the capacity.
        std::string().swap(partial);
      }
      // The line goes on in the next chunk: keep its start, unless it is already too long, and ask
      // for more.
      if (nl == std::string_view::npos) {
        if (!tooLong) partial.append(piece);
        return true;
      }
      chunk.remove_prefix(nl + 1);
      // A line lying whole within the chunk is parsed in place, without a copy. An overlong line
      // comes this way too, as its partial was emptied; finish then ignores the text.
      if (partial.empty()) {
        finish(piece);
      } else {
        partial.append(piece);
        finish(partial);
        // Must follow finish, whose argument is a view of partial.
        partial.clear();
      }
    }
    return !stopped;
  });
  // When the read fails, fn may already have had earlier lines; the unfinished one in partial is
  // dropped.
  if (!read) return read;
  // A last line without its line feed.
  if (!stopped && (!partial.empty() || tooLong)) finish(partial);
  return read;
}

Result<LogPage> ReadLogPage(const Logger& logger, const std::string& id, int64_t offset, int64_t limit) {
  LogPage page;
  page.Offset = offset;
  int64_t seen = 0;  // well-formed entries so far
  bool end = true;   // whether the reading went to the end of the log
  auto read = ForEachLogLine(logger, id, [&](LogLine& l) {
    // Damaged and "trashing" lines do not move seen, so offset and limit count shown entries
    // rather than lines of the file.
    if (l.Damaged || !ShownEntry(l.Entry)) return true;
    if (seen >= offset) page.Entries.push_back(std::move(l.Entry));
    seen++;
    // With offset 2 and limit 3, entries 0 and 1 are passed over, 2 to 4 are kept, and the reading
    // stops once seen is 5.
    if (seen - offset >= limit && seen > offset) {
      // Also set when the page's last entry happens to be the log's last: the reading stops before
      // it can tell.
      end = false;
      return false;
    }
    return true;
  });
  if (!read) return Fail(read.error());
  // Exact when the log was read to its end. An offset past the end thus gives an empty page with
  // the true total.
  page.Total = seen;
  if (!end) {
    // More may follow: the summary knows how many.
    int64_t entries = 0;
    const SessionSummary s = LoadSessionSummary(logger, id, &entries);
    // The total is kept from falling below what this reading saw. If the summary cannot be had, it
    // stays at seen, a lower bound.
    if (s.ReadError.empty()) page.Total = std::max(entries, seen);
  }
  return page;
}

Json LogEntries(std::string_view bytes) {
  Json entries = Json::array();
  for (auto& l : ReadLogLines(bytes))
    if (!l.Damaged && ShownEntry(l.Entry)) entries.push_back(std::move(l.Entry));
  return entries;
}

// The JSON library finds this overload by argument type, which is what lets Json(s) work on a
// summary. SummaryFileText builds on it as well, so a key added here also lands in the summary
// files unless dependsOnOthers names it.
void to_json(Json& j, const SessionSummary& s) {
  j = Json::object();
  j["sessionId"] = s.SessionID;
  j["startedAt"] = s.StartedAt;
  j["rules"] = s.Rules;
  j["files"] = s.Files;
  j["bytes"] = s.Bytes;
  j["trashed"] = s.Trashed;
  j["deleted"] = s.Deleted;
  j["errors"] = s.Errors;
  j["cancelled"] = s.Cancelled;
  j["undone"] = s.Undone;
  j["undoable"] = s.Undoable;
  j["kind"] = s.Kind == SessionKind::kUndo ? "undo" : s.Kind == SessionKind::kFree ? "free" : "clean";
  j["scheduled"] = s.Scheduled;
  j["undoOf"] = s.UndoOf.empty() ? Json(nullptr) : Json(s.UndoOf);
  j["ended"] = s.Ended;
  j["damaged"] = s.Damaged;
  auto orNull = [](const std::string& v) { return v.empty() ? Json(nullptr) : Json(v); };
  j["freeOf"] = orNull(s.FreeOf);
  j["freed"] = !s.FreedBy.empty();
  j["freedBy"] = orNull(s.FreedBy);
  j["freedAt"] = orNull(s.FreedAt);
  j["trashUntil"] = orNull(s.TrashUntil);
  j["freeable"] = s.Undoable;
  if (!s.ReadError.empty()) j["readError"] = s.ReadError;
}

void SessionTally::Add(const Json& e) {
  auto scheduled = e.find("scheduled");
  // The views point into e and last for this call; the other Add copies the strings it keeps.
  Add(EntryFields{.Action = textView(e, "action"),
                  .Timestamp = textView(e, "timestamp"),
                  .Rule = textView(e, "rule"),
                  .Error = textView(e, "error"),
                  .Session = textView(e, "session"),
                  .Files = whole(e, "files"),
                  .Size = whole(e, "size"),
                  .Scheduled = scheduled != e.end() && scheduled->is_boolean() && scheduled->get<bool>()});
}

void SessionTally::Add(const EntryFields& e) {
  if (e.Action != "trashing") entries_++;  // entries as shown (ShownEntry)
  // One marked line is enough, and later lines without the mark do not clear it.
  if (e.Scheduled) s_.Scheduled = true;
  // The first non-empty timestamp stays, even if a later line bears an earlier time.
  if (s_.StartedAt.empty()) s_.StartedAt = std::string(e.Timestamp);
  // Rules are gathered whatever the action and kept in order of first mention: logs, cache, logs
  // gives logs, cache.
  if (!e.Rule.empty() && std::find(s_.Rules.begin(), s_.Rules.end(), e.Rule) == s_.Rules.end())
    s_.Rules.emplace_back(e.Rule);
  if (e.Action == "trashing") {
    intents_++;  // the item's own "trashed" line counts it, once it moved
  } else if (e.Action == "trashed") {
    s_.Trashed += e.Files;
    s_.Files += e.Files;
    s_.Bytes += e.Size;
  } else if (e.Action == "deleted" || e.Action == "deleted_partly") {
    s_.Deleted += e.Files;
    s_.Files += e.Files;
    s_.Bytes += e.Size;
  } else if (e.Action == "restored" || e.Action == "freed") {
    // Trashed and Deleted stay untouched here, so an undo or a freeing shows its items under Files
    // and Bytes alone.
    s_.Files += e.Files;
    s_.Bytes += e.Size;
  } else if (e.Action == "error") {
    errorLines_++;
  } else if (e.Action == "undo") {
    s_.Kind = SessionKind::kUndo;
    s_.UndoOf = std::string(e.Session);
  } else if (e.Action == "free") {
    s_.Kind = SessionKind::kFree;
    s_.FreeOf = std::string(e.Session);
  } else if (e.Action == "session_end" || e.Action == "session_cancelled") {
    s_.Ended = true;
    s_.Cancelled = e.Action == "session_cancelled";
    // "4 errors, 0 skipped" gives 4. Text without a leading number gives -1, which makes Finish
    // use the counted error lines.
    closingErrors_ = leadingNumber(e.Error);
  }
}

SessionSummary SessionTally::Finish(std::string_view sessionId) const {
  // Works on a copy, so the tally can take more lines and be finished again.
  SessionSummary s = s_;
  s.SessionID = std::string(sessionId);
  s.Damaged = damaged_;
  // Tests for >= 0 because a closing count of 0 is a real answer and wins over the counted error
  // lines.
  s.Errors = closingErrors_ >= 0 ? closingErrors_ : errorLines_;
  if (s.StartedAt.empty()) s.StartedAt = timeFromId(sessionId);
  // A clean cut off mid-way may have moved items whose "trashed" lines never
  // reached the file; their "trashing" lines did.
  s.Undoable = s.Kind == SessionKind::kClean && (s.Trashed > 0 || intents_ > 0);
  return s;
}

SessionSummary SummarizeSession(std::string_view sessionId, std::string_view bytes) {
  SessionTally tally;
  for (const LogLine& l : ReadLogLines(bytes)) {
    if (l.Damaged)
      tally.AddDamaged();
    else
      tally.Add(l.Entry);
  }
  return tally.Finish(sessionId);
}

namespace {

// Written into each summary file and compared on reading. Raising it makes files with the old
// number be refused and drawn from their logs again, as a change in the meaning of the stored
// fields needs.
constexpr int kSummaryVersion = 1;

// The keys of a summary's JSON that depend on the other sessions, the
// settings or this reading: never in a summary file.
bool dependsOnOthers(std::string_view key) {
  for (std::string_view k : {"undone", "undoable", "readError", "freed", "freedBy", "freedAt", "trashUntil", "freeable"})
    if (key == k) return true;
  return false;
}

}  // namespace

std::string SummaryFileText(const SessionSummary& s, int64_t entries, const LogFileState& log) {
  Json j = Json::object();
  j["version"] = kSummaryVersion;
  j["logSize"] = log.Size;
  j["logMtime"] = log.Mtime;
  j["entries"] = entries;
  Json full;
  to_json(full, s);
  // Copies what to_json gives rather than listing fields, so names and value forms stay the same
  // in both. A field that must survive the file also has to be read back in ParseSummaryFile.
  for (auto it = full.begin(); it != full.end(); ++it)
    if (!dependsOnOthers(it.key())) j[it.key()] = *it;
  // Items logged as about to move (a clean cut off before its "trashed"
  // lines reached the file still has something to undo).
  if (s.Undoable && s.Trashed == 0) j["movesLogged"] = true;
  return DumpJson(j) + "\n";
}

std::optional<SessionSummary> ParseSummaryFile(std::string_view text, std::string_view id, const LogFileState& log,
                                               int64_t* entries) {
  const Json j = Json::parse(text, nullptr, false);
  // Covers text that does not parse as well, since a discarded value is not an object.
  if (!j.is_object()) return std::nullopt;
  auto number = [&](const char* key) -> std::optional<int64_t> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int64_t>();
  };
  // Points into j, so the result is good only while j lives.
  auto str = [&](const char* key) -> const std::string* {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  auto flag = [&](const char* key) -> std::optional<bool> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  const auto version = number("version"), size = number("logSize"), mtime = number("logMtime"),
             count = number("entries");
  // An empty optional differs from any number, so a missing key fails like a wrong one. Size and
  // time must match exactly: a log of 500 bytes when summarized and 560 now is drawn afresh.
  if (version != kSummaryVersion || size != log.Size || mtime != log.Mtime || !count || *count < 0)
    return std::nullopt;
  const std::string *sessionId = str("sessionId"), *startedAt = str("startedAt"), *kind = str("kind");
  // The id inside must match the one asked for, so a summary copied under another session's name
  // is refused.
  if (!sessionId || *sessionId != id || !startedAt || !kind || (*kind != "clean" && *kind != "undo" && *kind != "free"))
    return std::nullopt;
  SessionSummary s;
  s.SessionID = *sessionId;
  s.StartedAt = *startedAt;
  s.Kind = *kind == "undo" ? SessionKind::kUndo : *kind == "free" ? SessionKind::kFree : SessionKind::kClean;
  if (const std::string* freeOf = str("freeOf")) s.FreeOf = *freeOf;
  // A freeing that does not name its clean could not mark it in ReadHistory.
  if (s.Kind == SessionKind::kFree && s.FreeOf.empty()) return std::nullopt;
  auto rules = j.find("rules");
  if (rules == j.end() || !rules->is_array()) return std::nullopt;
  for (const Json& r : *rules) {
    if (!r.is_string()) return std::nullopt;
    s.Rules.push_back(r.get<std::string>());
  }
  // Ties each key to the field it fills. One missing or mistyped number refuses the whole file, so
  // a partly filled summary is not returned.
  const std::pair<const char*, int64_t*> numbers[] = {{"files", &s.Files},     {"bytes", &s.Bytes},
                                                      {"trashed", &s.Trashed}, {"deleted", &s.Deleted},
                                                      {"errors", &s.Errors},   {"damaged", &s.Damaged}};
  for (const auto& [key, field] : numbers) {
    const auto v = number(key);
    if (!v) return std::nullopt;
    *field = *v;
  }
  const std::pair<const char*, bool*> flags[] = {
      {"cancelled", &s.Cancelled}, {"ended", &s.Ended}, {"scheduled", &s.Scheduled}};
  for (const auto& [key, field] : flags) {
    const auto v = flag(key);
    if (!v) return std::nullopt;
    *field = *v;
  }
  auto undoOf = j.find("undoOf");
  // The key must be present even when null, as to_json writes it for sessions that undid nothing.
  if (undoOf == j.end() || !(undoOf->is_null() || undoOf->is_string())) return std::nullopt;
  if (undoOf->is_string()) s.UndoOf = undoOf->get<std::string>();
  auto moves = j.find("movesLogged");
  const bool movesLogged = moves != j.end() && moves->is_boolean() && moves->get<bool>();
  // The same rule as in SessionTally::Finish, with movesLogged standing in for the "trashing"
  // count, which the file does not hold. Trashed 0 with movesLogged true is still undoable.
  s.Undoable = s.Kind == SessionKind::kClean && (s.Trashed > 0 || movesLogged);
  // Set only once everything has passed; on a refusal the caller's value stays as it was.
  if (entries) *entries = *count;
  return s;
}

SessionSummary LoadSessionSummary(const Logger& logger, const std::string& id, int64_t* entries) {
  // A failure becomes a summary with its ReadError, so one unreadable log does not keep
  // ReadHistory from listing the others.
  auto unreadable = [&](const Error& e) {
    SessionSummary s;
    s.SessionID = id;
    s.StartedAt = timeFromId(id);
    s.ReadError = e.message();
    return s;
  };
  auto state = logger.Stat(id);
  if (!state) return unreadable(state.error());
  if (auto text = logger.ReadSummary(id)) {
    if (auto s = ParseSummaryFile(*text, id, *state, entries)) return std::move(*s);
  }
  // None, damaged, or drawn from an older state of the log (a log still
  // being written, or cut off by a crash before its session wrote one).
  SessionTally tally;
  auto read = ForEachLogLine(logger, id, [&](LogLine& l) {
    if (l.Damaged)
      tally.AddDamaged();
    else
      tally.Add(l.Entry);
    return true;
  });
  // What was tallied before the failure is thrown away, and no summary file is written from it.
  if (!read) return unreadable(read.error());
  // The file written next records the state this reading returned, not the one from Stat above, so
  // the counts are stored with the state that belongs to them.
  SessionSummary s = tally.Finish(id);
  (void)logger.WriteSummary(id, SummaryFileText(s, tally.Entries(), *read));
  if (entries) *entries = tally.Entries();
  return s;
}

Result<std::vector<SessionSummary>> ReadHistory(const Logger& logger) {
  auto ids = logger.List();
  if (!ids) return Fail(ids.error());
  std::vector<SessionSummary> out;
  out.reserve(ids->size());
  for (const std::string& id : *ids) out.push_back(LoadSessionSummary(logger, id));
  // Newest first: an undo or a freeing marks only the cleans listed after
  // it (older ones); of several freeings the oldest counts.
  std::map<std::string, std::string, std::less<>> undone;  // clean -> its undo
  // Holds pointers into out, which stay valid because out is complete by now and does not grow in
  // the loop below.
  std::map<std::string, const SessionSummary*, std::less<>> freed;
  // Each session is checked for marks before it adds its own, so it cannot mark itself. An undo
  // from 20250302 naming 20250301 is met first and marks it; one from 20250228 naming 20250304
  // comes too late and marks nothing.
  for (auto& s : out) {
    if (auto u = undone.find(s.SessionID); u != undone.end()) {
      s.Undone = true;
      s.UndoneBy = u->second;
      s.Undoable = false;
    }
    if (auto f = freed.find(s.SessionID); f != freed.end() && s.Kind == SessionKind::kClean) {
      s.FreedBy = f->second->SessionID;
      s.FreedAt = f->second->StartedAt;
      s.Undoable = false;
    }
    if (s.Kind == SessionKind::kUndo && !s.UndoOf.empty()) undone[s.UndoOf] = s.SessionID;
    // A freeing without its closing line is passed over, which leaves the clean undoable and
    // freeable. An undo needs no closing line to count.
    if (s.Kind == SessionKind::kFree && !s.FreeOf.empty() && s.Ended) freed[s.FreeOf] = &s;
  }
  return out;
}

}  // namespace tidyhawk::cleaner

namespace tidyhawk::cleaner {

// Loads the whole history on each call, because the marks on one session come from newer ones.
// Callers with several ids to look up do better with one ReadHistory.
std::optional<SessionSummary> FindSession(const Logger& logger, std::string_view sessionId) {
  auto history = ReadHistory(logger);
  if (!history) return std::nullopt;
  for (SessionSummary& s : *history)
    if (s.SessionID == sessionId) return std::move(s);
  return std::nullopt;
}

std::optional<std::string> FreedBy(const Logger& logger, std::string_view sessionId) {
  auto s = FindSession(logger, sessionId);
  // An unlistable folder, an unknown session and a clean not freed all give the same nullopt.
  if (!s || s->FreedBy.empty()) return std::nullopt;
  return s->FreedBy;
}

std::optional<std::string> UndoneBy(const Logger& logger, std::string_view sessionId) {
  auto s = FindSession(logger, sessionId);
  // An undo cut off before its closing line is reported here too, unlike a freeing in FreedBy.
  if (!s || s->UndoneBy.empty()) return std::nullopt;
  return s->UndoneBy;
}

}  // namespace tidyhawk::cleaner
