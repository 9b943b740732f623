// The parts of the undo that need no disk: reading a session log, the
// Recycle Bin's $I records, and the Recycle Bin lookup over given records
// (the real bin exists only on Windows; restore_linux_test.cc runs the
// freedesktop trash for real).
#include "restore/restore.h"

#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "restore/restore_internal.h"

namespace tidyhawk::restore {
namespace {

using ::testing::ElementsAre;

std::time_t localTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

TEST(ReadCleanSessionLogTest, KeepsOnlyTrashedTargetsAndTakesTheWindow) {
  const std::string log =
      "{\"timestamp\":\"2025-03-14T09:30:16Z\",\"action\":\"trashed\",\"path\":\"/a/x\",\"files\":3,\"size\":40}\n"
      "{\"timestamp\":\"2025-03-14T09:30:16Z\",\"action\":\"deleted\",\"path\":\"/a/gone\",\"files\":1,\"size\":5}\n"
      "not json at all\n"
      "{\"timestamp\":\"2025-03-14T09:30:17Z\",\"action\":\"error\",\"path\":\"/a/e\",\"error\":\"no\"}\n"
      "{\"timestamp\":\"2025-03-14T09:30:17Z\",\"action\":\"skipped\",\"path\":\"/a/s\",\"files\":1}\n"
      "{\"action\":\"trashed\",\"path\":42}\n"
      "{\"timestamp\":\"2025-03-14T11:30:19+02:00\",\"action\":\"trashed\",\"path\":\"/a/y\",\"rule\":\"r\"}\n"
      "{\"timestamp\":\"2025-03-14T09:30:20Z\",\"action\":\"session_end\",\"files\":3,\"size\":40,\"error\":\"0 errors, 0 skipped\"}";
  auto r = ReadCleanSessionLog("20250314-093015-2", log);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->Trashed.size(), 2u);
  EXPECT_EQ(r->Trashed[0].Path, "/a/x");
  EXPECT_EQ(r->Trashed[0].Files, 3);
  EXPECT_EQ(r->Trashed[0].Size, 40);
  EXPECT_EQ(r->Trashed[1].Path, "/a/y");
  EXPECT_EQ(r->Trashed[0].Rule, "") << "older lines name no rule";
  EXPECT_EQ(r->Trashed[1].Rule, "r");
  EXPECT_EQ(r->Start, localTime(2025, 3, 14, 9, 30, 15));
  EXPECT_EQ(r->End, 1741944620);  // 2025-03-14T09:30:20Z

  for (const char* bad : {"", "latest", "../20250314-093015", "20250314-093015-1", "2025031-093015"})
    EXPECT_FALSE(ReadCleanSessionLog(bad, log)) << bad;
  // An empty log: nothing to undo, the window is the start's second.
  auto empty = ReadCleanSessionLog("20250314-093015", "");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Trashed.empty());
  EXPECT_EQ(empty->End, empty->Start);
}

// With "trashing" lines the items are what they name: the last line of a
// path wins (the trash chose another name), and an item counts as moved once
// its own "trashed" line, or one of a folder above it, followed. A log
// without its closing line was cut off.
TEST(ReadCleanSessionLogTest, ItemLinesNameEntriesAndTheirConfirmation) {
  const std::string log =
      R"({"action":"trashing","path":"/r/d/a","files":1,"size":2,"trash":"/t","entry":"a","rule":"x"})" "\n"
      R"({"action":"trashing","path":"/r/d/a","files":1,"size":2,"trash":"/t","entry":"a.1","rule":"x"})" "\n"
      R"({"action":"trashing","path":"/r/d/b","files":1,"size":3,"trash":"/t","entry":"b","rule":"x"})" "\n"
      R"({"action":"trashed","path":"/r/d","files":2,"size":5,"rule":"x"})" "\n"
      R"({"action":"trashing","path":"/r/e","pathBytes":"2f722fe9","files":4,"trash":"/t","entry":"e","rule":"x"})" "\n"
      R"({"action":"trashing","path":"/r/n","files":1,"trash":"/t"})" "\n";
  auto r = ReadCleanSessionLog("20250314-093015", log);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->ItemLines);
  EXPECT_FALSE(r->Ended);
  EXPECT_FALSE(r->IsUndo);
  ASSERT_EQ(r->Trashed.size(), 3u) << "a line without its entry is no item";
  EXPECT_EQ(r->Trashed[0].Entry, "a.1");
  EXPECT_EQ(r->Trashed[1].Path, "/r/d/b");
  EXPECT_EQ(r->Trashed[2].Path, "/r/\xe9");
  EXPECT_EQ(r->Trashed[2].Files, 4);
  EXPECT_EQ(r->Confirmed, (std::vector<bool>{true, true, false}));

  auto undo = ReadCleanSessionLog("20250314-093015",
                                  R"({"action":"undo","session":"20250314-090000"})" "\n"
                                  R"({"action":"session_end"})" "\n");
  ASSERT_TRUE(undo);
  EXPECT_TRUE(undo->IsUndo);
  EXPECT_TRUE(undo->Ended);
}

TEST(PutBackFromBinTest, MatchesPathAndWindowReadsEachBinOnce) {
  CleanSessionLog log;
  log.Start = 1000;
  log.End = 1010;
  for (const char* p : {"C:/Users/u/a.txt", "C:/Users/u/taken", "C:/Users/u/old", "D:/x/y", "C:/Users/u/twice",
                        "E:/unreadable"})
    log.Trashed.push_back({p, 1, 1, {}, {}, {}});
  std::map<std::string, int> reads;
  std::vector<std::string> moved;
  BinOps ops;
  ops.binOf = [](const std::string& p) { return p.substr(0, 2); };
  ops.records = [&](const std::string& bin) -> Result<std::vector<BinRecord>> {
    reads[bin]++;
    if (bin == "E:") return Fail("access denied");
    if (bin == "D:") return std::vector<BinRecord>{{"D:\\X\\Y", 1012, "d1"}};  // within the slack
    return std::vector<BinRecord>{
        {"c:\\users\\U\\A.TXT", 1005, "a"},
        {"C:\\Users\\u\\taken", 1001, "t"},
        {"C:\\Users\\u\\old", 990, "o-before"},      // deleted before the clean
        {"C:\\Users\\u\\twice", 1003, "tw-older"},
        {"C:\\Users\\u\\twice", 1008, "tw-newer-gone"},  // newest first; gone, so the older one is used
    };
  };
  ops.moveBack = [&](const BinRecord& rec, const std::string& dest) -> ItemOutcome {
    if (rec.Handle == "t") return {Outcome::kTaken, std::string(kTakenReason)};
    if (rec.Handle == "tw-newer-gone") return {Outcome::kGone, std::string(kGoneReason)};
    moved.push_back(rec.Handle + "->" + dest);
    return {Outcome::kRestored, {}};
  };
  const auto out = PutBackFromBin(log, ops);
  ASSERT_EQ(out.size(), 6u);
  std::vector<Outcome> kinds;
  for (const auto& o : out) kinds.push_back(o.Kind);
  EXPECT_THAT(kinds, ElementsAre(Outcome::kRestored, Outcome::kTaken, Outcome::kGone, Outcome::kRestored,
                                 Outcome::kRestored, Outcome::kFailed));
  EXPECT_THAT(out[5].Reason, ::testing::HasSubstr("access denied"));
  // Shallower targets first (D:/x/y), log order within one depth.
  EXPECT_THAT(moved, ElementsAre("d1->D:/x/y", "a->C:/Users/u/a.txt", "tw-older->C:/Users/u/twice"));
  EXPECT_EQ(reads, (std::map<std::string, int>{{"C:", 1}, {"D:", 1}, {"E:", 1}}));
}

}  // namespace
}  // namespace tidyhawk::restore
