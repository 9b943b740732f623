// Files and folders picked on the Space screen: which may go to the trash,
// and a move that the history lists and an undo takes back, all inside the
// fixture folder HOME and XDG_DATA_HOME point at (services_test.cc's main).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cleaner/history.h"
#include "config/config.h"
#include "services/cleaner_service.h"
#include "services/scan_store.h"

namespace fs = std::filesystem;

namespace tidyhawk::services {
namespace {

void writeFile(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PickedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::path(std::getenv("HOME"));
    fs::remove_all(home_);
    fs::create_directories(home_);
    run_ = home_.parent_path();
  }
  fs::path home_, run_;
};

TEST_F(PickedTest, RefusesWhatIsNoUsersToTrash) {
  const fs::path outside = run_ / "outside" / "theirs.bin";
  writeFile(outside, "not mine");
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::lchown(outside.c_str(), 65534, 65534), 0);
  }
  writeFile(home_ / "fine.bin", "mine");
  struct Case {
    std::string path;
    std::optional<ErrorKind> kind;  // none: allowed
  };
  std::vector<Case> cases = {
      {home_.string(), ErrorKind::kProtected},                // the home itself
      {home_.string() + "/", ErrorKind::kProtected},          // spelt with a separator
      {run_.string(), ErrorKind::kProtected},                 // a folder holding the home
      {"/", ErrorKind::kProtected},                           // a drive's top
      {"/usr", ErrorKind::kProtected},                        // a system folder
      {"/etc/hostname", ErrorKind::kProtected},               // inside one
      {(home_ / "missing").string(), ErrorKind::kNotFound},
      {"relative/path", ErrorKind::kInvalid},
      {(home_ / "fine.bin").string(), std::nullopt},          // the user's own file in the home
  };
  // Only root can give a file away to another user.
  if (root) cases.push_back({outside.string(), ErrorKind::kNotOwned});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto checked = CheckPickedPath(c.path);
    if (!c.kind) {
      ASSERT_TRUE(checked) << checked.error().message();
      EXPECT_EQ(checked->Path, (home_ / "fine.bin").string());
      EXPECT_FALSE(checked->Dir);
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind(), *c.kind) << checked.error().message();
  }

  // One refused pick: nothing moves, nothing is logged.
  config::Store cfg((home_ / ".config/tidyhawk/config.json").string());
  ScanStore store;
  CleanerService cleaner(store, cfg, (home_ / ".config/tidyhawk/logs").string());
  auto moved = cleaner.TrashPaths({(home_ / "fine.bin").string(), home_.string()});
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind(), ErrorKind::kProtected);
  EXPECT_TRUE(fs::exists(home_ / "fine.bin"));
  EXPECT_TRUE(cleaner.History().value().empty());
}

TEST_F(PickedTest, MovedPicksAreLoggedAndUndoneByteForByte) {
  const std::string big(70000, 'b'), small = "small\n", single(4096, 's');
  writeFile(home_ / "videos/old/a.bin", big);
  writeFile(home_ / "videos/old/sub/b.txt", small);
  writeFile(home_ / "videos/single.iso", single);
  writeFile(home_ / "videos/stays.txt", "stays");
  config::Store cfg((home_ / ".config/tidyhawk/config.json").string());
  ScanStore store;
  CleanerService cleaner(store, cfg, (home_ / ".config/tidyhawk/logs").string());

  auto moved =
      cleaner.TrashPaths({(home_ / "videos/old").string(), (home_ / "videos/single.iso").string()});
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->Errors, 0);
  EXPECT_EQ(moved->FilesRemoved, 3);
  EXPECT_EQ(moved->FilesDeleted, 0);
  EXPECT_FALSE(fs::exists(home_ / "videos/old"));
  EXPECT_FALSE(fs::exists(home_ / "videos/single.iso"));
  EXPECT_TRUE(fs::exists(home_ / "videos/stays.txt"));
  // The folder went whole, beside the file, into the fixture's trash.
  const fs::path trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash/files";
  EXPECT_TRUE(fs::is_directory(trash / "old"));
  EXPECT_TRUE(fs::exists(trash / "single.iso"));

  auto history = cleaner.History();
  ASSERT_TRUE(history) << history.error().message();
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ(history->front().SessionID, moved->SessionID);
  EXPECT_THAT(history->front().Rules, ::testing::ElementsAre(std::string(kPickedRule)));
  EXPECT_TRUE(history->front().Undoable);

  auto undone = cleaner.UndoClean(moved->SessionID);
  ASSERT_TRUE(undone) << undone.error().message();
  EXPECT_EQ(undone->Restored, 2);
  EXPECT_TRUE(undone->Failed.empty());
  EXPECT_EQ(readFile(home_ / "videos/old/a.bin"), big);
  EXPECT_EQ(readFile(home_ / "videos/old/sub/b.txt"), small);
  EXPECT_EQ(readFile(home_ / "videos/single.iso"), single);
  EXPECT_FALSE(fs::exists(trash / "old"));
}

}  // namespace
}  // namespace tidyhawk::services
