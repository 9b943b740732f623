// The test helpers themselves: variables come back, scratch folders stay in
// the build folder and go away whole.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/env.h"
#include "testsupport/temp_dir.h"

namespace tidyhawk::testsupport {
namespace {

namespace fs = std::filesystem;

constexpr const char* kVar = "TIDYHAWK_TESTSUPPORT_PROBE";

TEST(ScopedEnvTest, SetsUnsetsAndRestores) {
  // Starts from a known state, whatever the environment held.
  SetEnv(kVar, std::nullopt);
  {
    ScopedEnv set(kVar, "one");
    EXPECT_EQ(GetEnv(kVar), "one");
    {
      ScopedEnv unset(kVar, nullptr);
      EXPECT_EQ(GetEnv(kVar), std::nullopt);
      // Created while the variable is unset, so at the closing brace it goes from two to unset,
      // then to one.
      ScopedEnv again(kVar, std::string("two"));
      EXPECT_EQ(GetEnv(kVar), "two");
    }
    EXPECT_EQ(GetEnv(kVar), "one") << "restored in reverse order";
  }
  EXPECT_EQ(GetEnv(kVar), std::nullopt) << "unset again, as before";
}

TEST(ScopedEnvTest, MovedGuardRestoresOnce) {
  SetEnv(kVar, "before");
  {
    std::optional<ScopedEnv> moved;
    {
      ScopedEnv guard(kVar, "a");
      // guard dies at the next brace while moved lives on; if guard still restored, the variable
      // would read before instead of a.
      moved.emplace(std::move(guard));
    }
    EXPECT_EQ(GetEnv(kVar), "a") << "the moved-from guard restores nothing";
  }
  EXPECT_EQ(GetEnv(kVar), "before");
  SetEnv(kVar, std::nullopt);
}

TEST(TempDirTest, LivesInTheBuildFolderAndGoesAwayWhole) {
  // Outlives dir, so that the path can be checked after the removal.
  fs::path kept;
  {
    TempDir dir("probe");
    kept = dir.path();
    EXPECT_TRUE(fs::is_directory(kept));
    EXPECT_EQ(kept.parent_path(), TestRoot());
    // rfind from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(kept.filename().string().rfind("probe-", 0), 0u) << kept;
    dir.file("a/b/c.txt", 3);
    EXPECT_EQ(fs::file_size(dir.sub("a/b/c.txt")), 3u);
    EXPECT_EQ(dir / "a", (dir.path() / "a").string());
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"a"});
    // A folder the test locked and a read-only file do not stop the removal.
    fs::permissions(dir.path() / "a/b/c.txt", fs::perms::owner_read);
    // The inner folder comes first: on POSIX, once a has lost its search right, an ordinary user
    // can no longer reach a/b by path.
    fs::permissions(dir.path() / "a/b", fs::perms::none);
    fs::permissions(dir.path() / "a", fs::perms::owner_read);
    TempDir other("probe");
    EXPECT_NE(other.path(), dir.path());
  }
  // With the variable set RemoveTree leaves the folder, so its absence cannot be expected.
  if (!std::getenv("TH_KEEP_TEST_DIR")) {
    EXPECT_FALSE(fs::exists(kept));
  }
}

}  // namespace
}  // namespace tidyhawk::testsupport
