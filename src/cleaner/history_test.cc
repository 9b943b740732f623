#include "cleaner/history.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cleaner/records.h"
#include "cleaner/testenv.h"

namespace tidyhawk::cleaner {
namespace {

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
    EXPECT_EQ(Json(got), c->want) << c->id << ": " << Json(got).dump();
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

TEST(HistoryTest, MissingFolderIsAnEmptyHistory) {
  Logger logger(testing::MakeTempDir("history-none") + "/logs");
  auto history = ReadHistory(logger);
  ASSERT_TRUE(history);
  EXPECT_TRUE(history->empty());
}

}  // namespace
}  // namespace tidyhawk::cleaner
