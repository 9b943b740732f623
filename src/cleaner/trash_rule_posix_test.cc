// The trash rule over a real freedesktop trash folder (files/ and info/ as
// its two roots, deleting for good): a restore record goes only with its
// item, whatever keeps the item, and a folder that keeps something is not
// logged as deleted.
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cleaner/cleaner.h"
#include "cleaner/history.h"
#include "cleaner/testenv.h"

namespace tidyhawk::cleaner {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

class TrashRuleTest : public ::testing::Test {
 public:  // the cases' set-up functions make the trash through it
  // A trashed item: its files (names below files/<name>, "" for a file
  // item) and its record.
  std::vector<Item> Trashed(const std::string& name, const std::vector<std::string>& inside = {""}) {
    std::vector<Item> items;
    for (const std::string& rel : inside) {
      const std::string path = files_ + "/" + name + (rel.empty() ? "" : "/" + rel);
      fs::create_directories(fs::path(path).parent_path());
      std::ofstream(path) << "0123456789";
      items.push_back({path, 10});
    }
    items.push_back(Record(name));
    return items;
  }
  Item Record(const std::string& name) {
    const std::string path = info_ + "/" + name + ".trashinfo";
    fs::create_directories(info_);
    std::ofstream(path) << "[Trash Info]\nPath=/home/u/" << name << "\nDeletionDate=2020-01-01T00:00:00\n";
    return {path, 70};
  }

  RuleBatch Batch(std::vector<Item> items, std::vector<std::string> exclusions = {}) {
    RuleBatch b{"trash", {files_, info_}, std::move(items), true};
    b.Exclusions = std::move(exclusions);
    return b;
  }

  CleanResult Run(const RuleBatch& batch) {
    Engine engine(Logger(logs_), ops_);
    auto r = engine.Clean(nullptr, {batch}, nullptr);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r.value_or(CleanResult{});
  }

  std::string LogText(const CleanResult& r) {
    std::ifstream in(logs_ + "/" + r.SessionID + ".jsonl");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The log's lines for one path: action, files.
  std::vector<std::pair<std::string, int64_t>> LinesFor(const CleanResult& r, const std::string& path) {
    std::vector<std::pair<std::string, int64_t>> out;
    std::istringstream in(LogText(r));
    for (std::string line; std::getline(in, line);) {
      const Json j = Json::parse(line);
      if (j.value("path", "") == path) out.emplace_back(j["action"], j.value("files", int64_t{0}));
    }
    return out;
  }

  const std::string base_ = testing::MakeTempDir("trash-rule");
  const std::string files_ = base_ + "/Trash/files";
  const std::string info_ = base_ + "/Trash/info";
  const std::string logs_ = base_ + "/logs";
  EngineOps ops_ = SystemEngineOps();
};

std::vector<Item> operator+(std::vector<Item> a, const std::vector<Item>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(TrashRuleTest, PlanKeepsTheRecordOfAnItemAnExclusionKeeps) {
  // Scanned before the exclusions were added: the batch still holds what
  // they keep.
  const RuleBatch batch =
      Batch(Trashed("foo") + Trashed("dir", {"keep.txt", "other.txt"}) + Trashed("bar") +
                Trashed("whole", {"a", "sub/b"}) + std::vector<Item>{Record("ghost")},
            {files_ + "/foo", "**/keep.txt"});
  const PlanResult plan = PlanBatch(batch);
  EXPECT_THAT(plan.Excluded, ElementsAre(files_ + "/foo", info_ + "/foo.trashinfo", files_ + "/dir/keep.txt",
                                         info_ + "/dir.trashinfo"));
  EXPECT_TRUE(plan.Refused.empty());
  std::vector<std::tuple<std::string, bool, std::string>> targets;  // path, whole folder, waits for
  for (const PlanTarget& t : plan.Targets) targets.emplace_back(t.Path, t.Dir, t.AfterGone);
  EXPECT_THAT(targets, ElementsAre(std::tuple(files_ + "/bar", false, ""),
                                   std::tuple(files_ + "/dir/other.txt", false, ""),  // dir holds keep.txt
                                   std::tuple(files_ + "/whole", true, ""),
                                   std::tuple(info_ + "/bar.trashinfo", false, files_ + "/bar"),
                                   std::tuple(info_ + "/ghost.trashinfo", false, files_ + "/ghost"),
                                   std::tuple(info_ + "/whole.trashinfo", false, files_ + "/whole")));

  const CleanResult r = Run(batch);
  EXPECT_EQ(r.Errors, 0);
  for (const char* kept : {"files/foo", "info/foo.trashinfo", "files/dir/keep.txt", "info/dir.trashinfo"})
    EXPECT_TRUE(fs::exists(base_ + "/Trash/" + kept)) << kept;
  for (const char* gone : {"files/bar", "info/bar.trashinfo", "files/dir/other.txt", "files/whole",
                           "info/whole.trashinfo", "info/ghost.trashinfo"})
    EXPECT_FALSE(fs::exists(base_ + "/Trash/" + gone)) << gone;
}

// However the item is kept when its turn comes, its record waits for it.
TEST_F(TrashRuleTest, RecordStaysWhileItsItemStays) {
  const struct {
    const char* name;
    // Makes the trash and the batch; may set a hook that keeps the item.
    std::function<RuleBatch(TrashRuleTest&)> setUp;
  } cases[] = {
      {"the item cannot be removed",
       [](TrashRuleTest& t) {
         const std::string item = t.files_ + "/kept";
         t.ops_.Hooks.Inject = [item](const std::string& p, bool) -> Status {
           return p == item ? Fail("simulated failure") : Ok();
         };
         return t.Batch(t.Trashed("kept") + t.Trashed("bar"));
       }},
      {"the item is not in the batch (too young, or not scanned)",
       [](TrashRuleTest& t) {
         t.Trashed("kept");
         return t.Batch(std::vector<Item>{t.Record("kept")} + t.Trashed("bar"));
       }},
      {"something appeared inside the folder since the scan",
       [](TrashRuleTest& t) {
         const std::string item = t.files_ + "/kept";
         t.ops_.Hooks.Inject = [item](const std::string& p, bool) -> Status {
           if (p == item) std::ofstream(item + "/new") << "n";
           return Ok();
         };
         return t.Batch(t.Trashed("kept", {"a", "b"}) + t.Trashed("bar"));
       }},
      {"part of the folder is a link the scan never offers",
       [](TrashRuleTest& t) {
         auto items = t.Trashed("kept", {"a"});
         fs::create_symlink("/nonexistent", t.files_ + "/kept/link");
         return t.Batch(items + t.Trashed("bar"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(base_ + "/Trash");
    fs::create_directories(files_);
    fs::create_directories(info_);
    ops_ = SystemEngineOps();
    const RuleBatch batch = c.setUp(*this);
    const CleanResult r = Run(batch);
    EXPECT_TRUE(fs::exists(fs::symlink_status(files_ + "/kept")));
    EXPECT_TRUE(fs::exists(info_ + "/kept.trashinfo"));
    EXPECT_THAT(LinesFor(r, info_ + "/kept.trashinfo"), ElementsAre(std::pair<std::string, int64_t>("skipped", 1)));
    EXPECT_NE(LogText(r).find(std::string(kItemStays)), std::string::npos);
    // An item that goes takes its record with it.
    EXPECT_FALSE(fs::exists(files_ + "/bar"));
    EXPECT_FALSE(fs::exists(info_ + "/bar.trashinfo"));
  }
}

TEST_F(TrashRuleTest, FolderThatKeepsSomethingIsLoggedAsPartlyDeleted) {
  const std::string dir = files_ + "/dir";
  ops_.Hooks.Inject = [dir](const std::string& p, bool) -> Status {
    if (p == dir) std::ofstream(dir + "/new") << "n";
    return Ok();
  };
  const CleanResult r = Run(Batch(Trashed("dir", {"a", "sub/b"}) + Trashed("whole", {"c"})));
  EXPECT_TRUE(fs::exists(dir + "/new"));
  EXPECT_FALSE(fs::exists(dir + "/a"));
  // Two files of dir deleted, the folder kept with what appeared in it.
  EXPECT_THAT(LinesFor(r, dir), ElementsAre(std::pair<std::string, int64_t>("deleted_partly", 2),
                                            std::pair<std::string, int64_t>("skipped", 1)));
  // A folder that went whole is deleted.
  EXPECT_THAT(LinesFor(r, files_ + "/whole"), ElementsAre(std::pair<std::string, int64_t>("deleted", 1)));
  EXPECT_EQ(r.FilesDeleted, 2 + 1 + 1);  // dir's two, whole's file, whole's record
  // The history counts what was deleted, partly kept folders included.
  const SessionSummary s = SummarizeSession(r.SessionID, LogText(r));
  EXPECT_EQ(s.Deleted, 4);
  EXPECT_EQ(s.Files, 4);
}

}  // namespace
}  // namespace tidyhawk::cleaner
