#include "cleaner/history.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cleaner/records.h"
#include "cleaner/testenv.h"

namespace tidyhawk::cleaner {
namespace {

// A summary's JSON as written before cleans could be freed, with the keys
// of freeing a clean that nothing freed has: none set, and "freeable" as
// "undoable".
Json withFreeing(Json j) {
  j["freeOf"] = nullptr;
  j["freed"] = false;
  j["freedBy"] = nullptr;
  j["freedAt"] = nullptr;
  j["trashUntil"] = nullptr;
  j["freeable"] = j["undoable"];
  return j;
}

namespace fs = std::filesystem;

void writeLog(const std::string& dir, const std::string& id, std::string_view text) {
  fs::create_directories(dir);
  std::ofstream(fs::path(dir) / (id + ".jsonl"), std::ios::binary) << text;
}

// Real log files in a fixture folder, read back as the history: each case is
// one session's log and the summary it must give.
TEST(HistoryTest, SummarizesEveryLogNewestFirst) {
  const std::string dir = testing::MakeTempDir("history") + "/logs";
  struct Case {
    std::string id;
    std::string log;
    Json want;
  };
  const Case cases[] = {
      // Written before lines named their rule: no rules, still counted; the
      // undo below names it, so it is undone.
      {"20250301-100000",
       R"({"timestamp":"2025-03-01T10:00:00+02:00","action":"trashed","path":"/h/cache","files":2,"size":100}
{"timestamp":"2025-03-01T10:00:01+02:00","action":"deleted","path":"/h/junk/j","files":1,"size":5}
{"timestamp":"2025-03-01T10:00:01+02:00","action":"error","path":"/h/x","error":"remove /h/x: permission denied"}
{"timestamp":"2025-03-01T10:00:02+02:00","action":"session_end","files":3,"size":105,"error":"4 errors, 0 skipped"}
)",
       {{"sessionId", "20250301-100000"}, {"startedAt", "2025-03-01T10:00:00+02:00"}, {"rules", Json::array()},
        {"files", 3}, {"bytes", 105}, {"trashed", 2}, {"deleted", 1}, {"errors", 4}, {"cancelled", false},
        {"undone", true}, {"undoable", false}, {"kind", "clean"}, {"scheduled", false}, {"undoOf", nullptr}, {"ended", true},
        {"damaged", 0}}},
      // The undo of the clean above.
      {"20250302-090000",
       R"({"timestamp":"2025-03-02T09:00:00+02:00","action":"undo","session":"20250301-100000"}
{"timestamp":"2025-03-02T09:00:00+02:00","action":"restored","path":"/h/cache","rule":"cache","files":2,"size":100}
{"timestamp":"2025-03-02T09:00:01+02:00","action":"session_end","files":2,"size":100,"error":"0 errors, 0 skipped"}
)",
       {{"sessionId", "20250302-090000"}, {"startedAt", "2025-03-02T09:00:00+02:00"}, {"rules", Json::array({"cache"})},
        {"files", 2}, {"bytes", 100}, {"trashed", 0}, {"deleted", 0}, {"errors", 0}, {"cancelled", false},
        {"undone", false}, {"undoable", false}, {"kind", "undo"}, {"scheduled", false}, {"undoOf", "20250301-100000"}, {"ended", true},
        {"damaged", 0}}},
      // Only deletions for good: nothing an undo could bring back.
      {"20250303-080000",
       R"({"timestamp":"2025-03-03T08:00:00Z","action":"deleted","path":"/h/junk/a","rule":"junk","files":4,"size":40}
{"timestamp":"2025-03-03T08:00:00Z","action":"skipped","path":"/h/junk/b","rule":"junk","files":1,"error":"changed since the scan"}
{"timestamp":"2025-03-03T08:00:00Z","action":"session_end","files":4,"size":40,"error":"0 errors, 1 skipped"}
)",
       {{"sessionId", "20250303-080000"}, {"startedAt", "2025-03-03T08:00:00Z"}, {"rules", Json::array({"junk"})},
        {"files", 4}, {"bytes", 40}, {"trashed", 0}, {"deleted", 4}, {"errors", 0}, {"cancelled", false},
        {"undone", false}, {"undoable", false}, {"kind", "clean"}, {"scheduled", false}, {"undoOf", nullptr}, {"ended", true},
        {"damaged", 0}}},
      // Cancelled, with a cut line and a line of the wrong shape passed over;
      // two rules in order of first mention.
      {"20250304-070000",
       R"({"timestamp":"2025-03-04T07:00:00Z","action":"trashed","path":"/h/logs/a.log","rule":"logs","files":1,"size":10}
{"timestamp":"2025-03-04T07:00:00Z","act
{"timestamp":"2025-03-04T07:00:00Z","action":"trashed","path":"/h/c","rule":"cache","files":"many"}
{"timestamp":"2025-03-04T07:00:00Z","action":"trashed","path":"/h/c/1","rule":"cache","files":1,"size":7}
{"timestamp":"2025-03-04T07:00:00Z","action":"trashed","path":"/h/logs/b.log","rule":"logs","files":1,"size":3}
{"timestamp":"2025-03-04T07:00:01Z","action":"session_cancelled","files":3,"size":20,"error":"0 errors, 0 skipped"}
)",
       {{"sessionId", "20250304-070000"}, {"startedAt", "2025-03-04T07:00:00Z"}, {"rules", Json::array({"logs", "cache"})},
        {"files", 3}, {"bytes", 20}, {"trashed", 3}, {"deleted", 0}, {"errors", 0}, {"cancelled", true},
        {"undone", false}, {"undoable", true}, {"kind", "clean"}, {"scheduled", false}, {"undoOf", nullptr}, {"ended", true},
        {"damaged", 2}}},
      // Cut off before its first line: the time comes from the id.
      {"20250305-060000-2", "",
       {{"sessionId", "20250305-060000-2"}, {"startedAt", "2025-03-05T06:00:00"}, {"rules", Json::array()},
        {"files", 0}, {"bytes", 0}, {"trashed", 0}, {"deleted", 0}, {"errors", 0}, {"cancelled", false},
        {"undone", false}, {"undoable", false}, {"kind", "clean"}, {"scheduled", false}, {"undoOf", nullptr}, {"ended", false},
        {"damaged", 0}}},
      // An undo older than the clean it names (a clock set back) undoes nothing
      // listed before it; an error line without a closing line is counted.
      {"20250228-000000",
       R"({"timestamp":"2025-02-28T00:00:00Z","action":"undo","session":"20250304-070000"}
{"timestamp":"2025-02-28T00:00:00Z","action":"error","path":"/h/c/1","rule":"cache","error":"no space"}
)",
       {{"sessionId", "20250228-000000"}, {"startedAt", "2025-02-28T00:00:00Z"}, {"rules", Json::array({"cache"})},
        {"files", 0}, {"bytes", 0}, {"trashed", 0}, {"deleted", 0}, {"errors", 1}, {"cancelled", false},
        {"undone", false}, {"undoable", false}, {"kind", "undo"}, {"scheduled", false}, {"undoOf", "20250304-070000"}, {"ended", false},
        {"damaged", 0}}},
  };
  for (const Case& c : cases) writeLog(dir, c.id, c.log);

  // A session written now by the logger itself names its rules.
  Logger logger(dir);
  auto started = logger.Start();
  ASSERT_TRUE(started) << started.error().message();
  (*started)->Removed("/h/new", 2, 30, "thumbnails");
  (*started)->Failed("/h/new2", "denied", "thumbnails");
  CleanResult end;
  end.FilesRemoved = 2;
  end.BytesFreed = 30;
  end.Errors = 1;
  (*started)->End(end);
  ASSERT_TRUE((*started)->Close());
  const std::string liveId = (*started)->ID();

  auto history = ReadHistory(logger);
  ASSERT_TRUE(history) << history.error().message();
  ASSERT_EQ(history->size(), std::size(cases) + 1);
  const SessionSummary& live = history->front();
  EXPECT_EQ(live.SessionID, liveId);
  EXPECT_THAT(live.Rules, ::testing::ElementsAre("thumbnails"));
  EXPECT_EQ(live.Files, 2);
  EXPECT_EQ(live.Errors, 1);
  EXPECT_TRUE(live.Undoable);

  const std::vector<std::string> order = {"20250305-060000-2", "20250304-070000", "20250303-080000",
                                          "20250302-090000", "20250301-100000", "20250228-000000"};
  for (size_t i = 0; i < order.size(); i++) {
    const SessionSummary& got = (*history)[i + 1];
    ASSERT_EQ(got.SessionID, order[i]);
    const auto c = std::find_if(std::begin(cases), std::end(cases), [&](const Case& k) { return k.id == order[i]; });
    EXPECT_EQ(Json(got), withFreeing(c->want)) << c->id << ": " << Json(got).dump();
  }
}

TEST(HistoryTest, LogLinesKeepOrderAndMarkDamage) {
  const std::string text =
      "{\"action\":\"trashed\",\"path\":\"/a\",\"rule\":\"r\",\"files\":1}\n"
      "\n"
      "not json\n"
      "{\"action\":\"trashed\",\"rule\":5}\n"
      "{\"action\":\"undo\",\"session\":\"20250101-000000\"}\r\n"
      "[1,2]";
  const auto lines = ReadLogLines(text);
  std::vector<std::pair<int, bool>> got;
  for (const auto& l : lines) got.emplace_back(l.Number, l.Damaged);
  EXPECT_THAT(got, ::testing::ElementsAre(std::pair{1, false}, std::pair{3, true}, std::pair{4, true},
                                          std::pair{5, false}, std::pair{6, true}));
  const Json entries = LogEntries(text);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["rule"], "r");
  EXPECT_EQ(entries[1]["session"], "20250101-000000");
}

// A scheduled clean marks every line as the last key; an attended one writes
// no such key, and the history tells the two apart.
TEST(HistoryTest, ScheduledSessionsAreMarkedOnEveryLine) {
  const std::string dir = testing::MakeTempDir("history-sched") + "/logs";
  Logger logger(dir);
  std::string ids[2];
  for (bool scheduled : {false, true}) {
    auto s = logger.Start(scheduled);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ((*s)->Scheduled(), scheduled);
    (*s)->Removed("/h/cache/a", 1, 10, "thumbnails");
    (*s)->Skipped("/h/cache/b", 1, "changed", "thumbnails");
    CleanResult end;
    end.FilesRemoved = 1;
    end.BytesFreed = 10;
    (*s)->End(end);
    ASSERT_TRUE((*s)->Close());
    ids[scheduled] = (*s)->ID();
    auto text = logger.Read((*s)->ID());
    ASSERT_TRUE(text);
    for (const auto& l : ReadLogLines(*text)) {
      ASSERT_FALSE(l.Damaged);
      std::string last;
      for (const auto& [k, v] : l.Entry.items()) last = k;
      if (scheduled) {
        EXPECT_EQ(last, "scheduled");
        EXPECT_EQ(l.Entry["scheduled"], true);
      } else {
        EXPECT_FALSE(l.Entry.contains("scheduled"));
      }
    }
  }
  auto history = ReadHistory(logger);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 2u);
  for (const auto& s : *history) {
    const bool want = s.SessionID == ids[1];
    EXPECT_EQ(s.Scheduled, want) << s.SessionID;
    EXPECT_EQ(Json(s)["scheduled"], want);
    EXPECT_TRUE(s.Undoable);
  }
  // A mark of the wrong type makes the line damaged, never a scheduled run.
  EXPECT_TRUE(ReadLogLines(R"({"action":"trashed","scheduled":"yes"})")[0].Damaged);
}

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The summary file of a session as ParseSummaryFile reads it against the log
// as it is now; nullopt when it is missing or not fresh.
std::optional<Json> summaryOnFile(const Logger& logger, const std::string& id, int64_t* entries = nullptr) {
  auto state = logger.Stat(id);
  auto text = logger.ReadSummary(id);
  if (!state || !text) return std::nullopt;
  auto s = ParseSummaryFile(*text, id, *state, entries);
  if (!s) return std::nullopt;
  return Json(*s);
}

// Sessions written by the logger leave, as they close, a summary beside
// their log that says what the log says, and the history reads that file
// rather than the log.
TEST(HistoryTest, SessionsLeaveASummaryTheHistoryReads) {
  const std::string dir = testing::MakeTempDir("history-summary") + "/logs";
  Logger logger(dir);
  std::vector<std::string> ids;
  auto run = [&](bool scheduled, const std::function<void(Session&)>& lines) {
    auto s = logger.Start(scheduled);
    ASSERT_TRUE(s) << s.error().message();
    lines(**s);
    ASSERT_TRUE((*s)->Close());
    ids.push_back((*s)->ID());
  };
  // A clean of two rules with every kind of line; a rule id that is not
  // UTF-8 reads back with U+FFFD, in the summary as in the log.
  run(false, [](Session& s) {
    s.Removed("/h/cache/a", 3, 300, "cache");
    s.Deleted("/h/junk/b", 2, 20, "junk\xff");
    s.Failed("/h/cache/c", "permission denied", "cache");
    s.Skipped("/h/cache/d", 1, "changed since the scan", "cache");
    CleanResult end;
    end.FilesRemoved = 5;
    end.BytesFreed = 320;
    end.Errors = 1;
    end.Skipped = 1;
    s.End(end);
  });
  // A cancelled scheduled clean, and an undo of the first.
  run(true, [](Session& s) {
    s.Removed("/h/cache/e", 1, 10, "cache");
    CleanResult end;
    end.Cancelled = true;
    s.End(end);
  });
  const std::string first = ids[0];
  run(false, [&](Session& s) {
    s.UndoOf(first);
    s.Restored("/h/cache/a", 3, 300, "cache");
    s.End(CleanResult{});
  });
  // Closed without a closing line (its caller gave up): not ended.
  run(false, [](Session& s) { s.Removed("/h/cache/f", 1, 1, "cache"); });

  for (const std::string& id : ids) {
    auto bytes = logger.Read(id);
    ASSERT_TRUE(bytes);
    int64_t entries = -1;
    const auto onFile = summaryOnFile(logger, id, &entries);
    ASSERT_TRUE(onFile) << id << ": no fresh summary after Close";
    EXPECT_EQ(*onFile, Json(SummarizeSession(id, *bytes))) << id;
    EXPECT_EQ(entries, static_cast<int64_t>(LogEntries(*bytes).size())) << id;
  }
  EXPECT_EQ(Json(SummarizeSession(ids[0], *logger.Read(ids[0])))["rules"], Json::array({"cache", "junk\xEF\xBF\xBD"}));
  // The summaries are no sessions of their own.
  EXPECT_EQ(logger.List()->size(), ids.size());

  // The history takes what the summary says: an edit of it (the log's state
  // left as recorded) shows.
  const fs::path file = fs::path(dir) / SummaryFileName(ids[0]);
  Json edited = Json::parse(readText(file));
  edited["files"] = 4242;
  std::ofstream(file, std::ios::binary | std::ios::trunc) << edited.dump();
  auto history = ReadHistory(logger);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 4u);
  const SessionSummary& clean = history->back();
  ASSERT_EQ(clean.SessionID, ids[0]);
  EXPECT_EQ(clean.Files, 4242);
  EXPECT_TRUE(clean.Undone);  // across sessions, as before
  EXPECT_FALSE(clean.Undoable);
}

// A summary that is missing, damaged or drawn from an older state of the log
// is drawn from the log again, as SummarizeSession reads it, and written
// afresh. The log is one cut off by a crash: no closing line, a torn last
// line, and lines of a newer version (an unknown action, unknown keys) that
// count as entries but not as removals.
TEST(HistoryTest, SummaryMissingDamagedOrStaleIsRebuiltFromTheLog) {
  const std::string dir = testing::MakeTempDir("history-rebuild") + "/logs";
  const std::string id = "20250401-120000";
  const std::string log =
      R"({"timestamp":"2025-04-01T12:00:00Z","action":"trashing","path":"/h/a","rule":"cache","trash":"/t","entry":"a.2","pathBytes":"L2gvYQ=="})" "\n"
      R"({"timestamp":"2025-04-01T12:00:00Z","action":"trashed","path":"/h/a","rule":"cache","files":2,"size":64,"trash":"/t","entry":"a.2","entryBytes":"YS4y"})" "\n"
      R"({"timestamp":"2025-04-01T12:00:01Z","action":"trashing","path":"/h/b","rule":"logs","trash":"/t","entry":"b"})" "\n"
      R"({"timestamp":"2025-04-01T12:00:01Z","action":"tras)";
  writeLog(dir, id, log);
  Logger logger(dir);
  const Json want = withFreeing({{"sessionId", id}, {"startedAt", "2025-04-01T12:00:00Z"}, {"rules", Json::array({"cache", "logs"})},
                     {"files", 2}, {"bytes", 64}, {"trashed", 2}, {"deleted", 0}, {"errors", 0},
                     {"cancelled", false}, {"undone", false}, {"undoable", true}, {"kind", "clean"},
                     {"scheduled", false}, {"undoOf", nullptr}, {"ended", false}, {"damaged", 1}});
  ASSERT_EQ(Json(SummarizeSession(id, log)), want);

  const fs::path file = fs::path(dir) / SummaryFileName(id);
  auto fresh = [&] {
    auto state = logger.Stat(id);
    return SummaryFileText(SummarizeSession(id, *logger.Read(id)), 3, *state);
  };
  // A summary that says 999 files, with one key changed: were it read, the
  // history would show 999.
  auto withKey = [&](const char* key, const Json& value) {
    Json j = Json::parse(fresh());
    j["files"] = 999;
    j[key] = value;
    return j.dump();
  };
  struct Case {
    const char* what;
    std::function<std::string()> summary;  // nullptr: no file
  };
  const Case cases[] = {
      {"missing", nullptr},
      {"empty", [] { return std::string(); }},
      {"cut short", [&] { return fresh().substr(0, 40); }},
      {"not an object", [] { return std::string("[1,2]"); }},
      {"a field of the wrong type", [&] { return withKey("files", "2"); }},
      {"another session's", [&] { return withKey("sessionId", "20250401-120001"); }},
      {"of another version", [&] { return withKey("version", 2); }},
      {"of a shorter log", [&] { return withKey("logSize", static_cast<int64_t>(log.size()) - 1); }},
      {"of an older log", [&] { return withKey("logMtime", 0); }},
      {"larger than a summary can be", [] { return std::string(Logger::kMaxSummaryBytes + 1, ' '); }},
  };
  for (const Case& c : cases) {
    fs::remove(file);
    if (c.summary) std::ofstream(file, std::ios::binary) << c.summary();
    auto history = ReadHistory(logger);
    ASSERT_TRUE(history) << c.what;
    ASSERT_EQ(history->size(), 1u) << c.what;
    EXPECT_EQ(Json(history->front()), want) << c.what;
    int64_t entries = -1;
    EXPECT_EQ(summaryOnFile(logger, id, &entries), std::optional<Json>(want)) << c.what << ": not written afresh";
    EXPECT_EQ(entries, 1) << c.what;  // the entries shown: not the lines written ahead of moves
  }

  // The session goes on after the crash's summary was written (a log that
  // grows): the next reading sees the longer log.
  std::ofstream(fs::path(dir) / (id + ".jsonl"), std::ios::binary | std::ios::app)
      << "hed\",\"path\":\"/h/b\"}\n"
      << R"({"timestamp":"2025-04-01T12:00:02Z","action":"session_end","files":2,"size":64,"error":"0 errors, 0 skipped"})" "\n";
  auto history = ReadHistory(logger);
  ASSERT_TRUE(history);
  EXPECT_TRUE(history->front().Ended);
  EXPECT_EQ(history->front().Damaged, 0);  // the torn line is whole now
  EXPECT_EQ(Json(history->front()), Json(SummarizeSession(id, *logger.Read(id))));
}

// A log read line by line in chunks gives what ReadLogLines gives for its
// bytes: lines across chunk boundaries, damaged lines, bytes that are not
// UTF-8, CR LF, empty lines and a last line without its line feed. A line
// beyond kMaxLogLine is damaged without being kept; the reader stops when
// told.
TEST(HistoryTest, LinesReadInChunksAreThoseOfTheWholeFile) {
  const std::string dir = testing::MakeTempDir("history-chunks") + "/logs";
  std::string log;
  for (int i = 0; i < 3000; i++) {
    if (i % 97 == 5) log += R"({"action":"trashed","path":"/cut)" "\n";
    if (i % 101 == 7) log += "{\"action\":\"trashed\",\"path\":\"/h/\xff\xfe\"}\n";
    if (i % 211 == 9) log += "\r\n\n";
    log += fmt::format(R"({{"timestamp":"2025-01-01T00:00:00Z","action":"trashed","path":"/h/cache/{}","files":1,"size":{},"rule":"cache"}})",
                       i, i);
    log += i % 2 ? "\r\n" : "\n";
  }
  // A long path across several chunks.
  log += R"({"action":"deleted","path":"/)" + std::string(200'000, 'p') + "\"}\n";
  log += R"({"action":"session_end","error":"0 errors, 0 skipped"})";
  writeLog(dir, "20250101-000000", log);
  Logger logger(dir);

  auto collect = [&](const std::string& id, size_t stopAfter) {
    std::vector<std::tuple<int, bool, std::string>> got;
    auto read = ForEachLogLine(logger, id, [&](LogLine& l) {
      got.emplace_back(l.Number, l.Damaged, l.Entry.dump());
      return got.size() < stopAfter;
    });
    EXPECT_TRUE(read) << read.error().message();
    return got;
  };
  std::vector<std::tuple<int, bool, std::string>> want;
  for (const auto& l : ReadLogLines(log)) want.emplace_back(l.Number, l.Damaged, l.Entry.dump());
  ASSERT_GT(want.size(), 3000u);
  EXPECT_EQ(collect("20250101-000000", SIZE_MAX), want);
  auto three = collect("20250101-000000", 3);
  EXPECT_EQ(three, std::vector(want.begin(), want.begin() + 3));

  // Over the bound: damaged, and the lines around it unharmed.
  writeLog(dir, "20250102-000000",
           "{\"action\":\"a\"}\n" + std::string(kMaxLogLine + 1, '{') + "\n{\"action\":\"b\"}\n" +
               std::string(kMaxLogLine + 1, '{'));
  std::vector<std::tuple<int, bool, std::string>> bounded = {
      {1, false, R"({"action":"a"})"}, {2, true, "null"}, {3, false, R"({"action":"b"})"}, {4, true, "null"}};
  EXPECT_EQ(collect("20250102-000000", SIZE_MAX), bounded);

  auto missing = ForEachLogLine(logger, "20250103-000000", [](LogLine&) { return true; });
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotFound());
  EXPECT_EQ(ForEachLogLine(logger, "../x", [](LogLine&) { return true; }).error().message(), "not a session id: ../x");
}

TEST(HistoryTest, MissingFolderIsAnEmptyHistory) {
  Logger logger(testing::MakeTempDir("history-none") + "/logs");
  auto history = ReadHistory(logger);
  ASSERT_TRUE(history);
  EXPECT_TRUE(history->empty());
}

}  // namespace
}  // namespace tidyhawk::cleaner
