#include "cleaner/history.h"

#include <algorithm>
#include <set>

namespace tidyhawk::cleaner {

namespace {

// The leading whole number of s ("3 errors, 0 skipped" -> 3), or -1.
int64_t leadingNumber(std::string_view s) {
  int64_t n = 0;
  size_t i = 0;
  for (; i < s.size() && i < 18 && s[i] >= '0' && s[i] <= '9'; i++) n = n * 10 + (s[i] - '0');
  return i == 0 ? -1 : n;
}

// "YYYYMMDD-HHMMSS..." -> "YYYY-MM-DDTHH:MM:SS" (local time, no zone known);
// other ids give nothing.
std::string timeFromId(std::string_view id) {
  if (!IsSessionLogName(std::string(id) + ".jsonl")) return {};
  return std::string(id.substr(0, 4)) + "-" + std::string(id.substr(4, 2)) + "-" + std::string(id.substr(6, 2)) +
         "T" + std::string(id.substr(9, 2)) + ":" + std::string(id.substr(11, 2)) + ":" +
         std::string(id.substr(13, 2));
}

std::string text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int64_t whole(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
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
  return isText("action", true) && isText("timestamp", false) && isText("path", false) &&
         isText("rule", false) && isText("error", false) && isText("session", false) && isWhole("files") &&
         isWhole("size") && (!j.contains("scheduled") || j["scheduled"].is_boolean());
}

std::vector<LogLine> ReadLogLines(std::string_view bytes) {
  std::vector<LogLine> out;
  int number = 0;
  while (!bytes.empty()) {
    const size_t nl = bytes.find('\n');
    const std::string_view line = bytes.substr(0, nl);
    bytes.remove_prefix(nl == std::string_view::npos ? bytes.size() : nl + 1);
    number++;
    if (line.empty() || line == "\r") continue;
    Json j = Json::parse(line, nullptr, false);
    if (j.is_discarded() || !WellFormedEntry(j))
      out.push_back({number, true, Json()});
    else
      out.push_back({number, false, std::move(j)});
  }
  return out;
}

Json LogEntries(std::string_view bytes) {
  Json entries = Json::array();
  for (auto& l : ReadLogLines(bytes))
    if (!l.Damaged) entries.push_back(std::move(l.Entry));
  return entries;
}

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
  j["kind"] = s.Kind == SessionKind::kUndo ? "undo" : "clean";
  j["scheduled"] = s.Scheduled;
  j["undoOf"] = s.UndoOf.empty() ? Json(nullptr) : Json(s.UndoOf);
  j["ended"] = s.Ended;
  j["damaged"] = s.Damaged;
  if (!s.ReadError.empty()) j["readError"] = s.ReadError;
}

SessionSummary SummarizeSession(std::string_view sessionId, std::string_view bytes) {
  SessionSummary s;
  s.SessionID = std::string(sessionId);
  int64_t errorLines = 0, closingErrors = -1;
  for (const LogLine& l : ReadLogLines(bytes)) {
    if (l.Damaged) {
      s.Damaged++;
      continue;
    }
    const Json& e = l.Entry;
    const std::string action = text(e, "action");
    if (auto it = e.find("scheduled"); it != e.end() && it->is_boolean() && it->get<bool>()) s.Scheduled = true;
    if (s.StartedAt.empty()) s.StartedAt = text(e, "timestamp");
    if (const std::string rule = text(e, "rule");
        !rule.empty() && std::find(s.Rules.begin(), s.Rules.end(), rule) == s.Rules.end())
      s.Rules.push_back(rule);
    const int64_t files = whole(e, "files"), size = whole(e, "size");
    if (action == "trashed") {
      s.Trashed += files;
      s.Files += files;
      s.Bytes += size;
    } else if (action == "deleted" || action == "deleted_partly") {
      s.Deleted += files;
      s.Files += files;
      s.Bytes += size;
    } else if (action == "restored") {
      s.Files += files;
      s.Bytes += size;
    } else if (action == "error") {
      errorLines++;
    } else if (action == "undo") {
      s.Kind = SessionKind::kUndo;
      s.UndoOf = text(e, "session");
    } else if (action == "session_end" || action == "session_cancelled") {
      s.Ended = true;
      s.Cancelled = action == "session_cancelled";
      closingErrors = leadingNumber(text(e, "error"));
    }
  }
  s.Errors = closingErrors >= 0 ? closingErrors : errorLines;
  if (s.StartedAt.empty()) s.StartedAt = timeFromId(sessionId);
  s.Undoable = s.Kind == SessionKind::kClean && s.Trashed > 0;
  return s;
}

Result<std::vector<SessionSummary>> ReadHistory(const Logger& logger) {
  auto ids = logger.List();
  if (!ids) return Fail(ids.error());
  std::vector<SessionSummary> out;
  out.reserve(ids->size());
  for (const std::string& id : *ids) {
    auto bytes = logger.Read(id);
    if (!bytes) {
      SessionSummary s;
      s.SessionID = id;
      s.StartedAt = timeFromId(id);
      s.ReadError = bytes.error().message();
      out.push_back(std::move(s));
      continue;
    }
    out.push_back(SummarizeSession(id, *bytes));
  }
  // Newest first: an undo marks only the cleans listed after it (older ones).
  std::set<std::string, std::less<>> undone;
  for (auto& s : out) {
    if (undone.contains(s.SessionID)) {
      s.Undone = true;
      s.Undoable = false;
    }
    if (s.Kind == SessionKind::kUndo && !s.UndoOf.empty()) undone.insert(s.UndoOf);
  }
  return out;
}

}  // namespace tidyhawk::cleaner
