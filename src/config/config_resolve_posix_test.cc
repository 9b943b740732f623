// Saving works out where each exclusion really leads, over real links in a
// fixture home (HOME points at it).
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "config/config.h"
#include "testsupport/env.h"
#include "testsupport/temp_dir.h"

namespace tidyhawk::config {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ConfigResolveTest, SaveKeepsTheRealLocationOfEachExclusionThatALinkLeadsTo) {
  testsupport::TempDir dir("cfg-resolve");
  // The fixture's own real location, so that only the links made here count.
  const fs::path home = fs::canonical(dir.path()) / "home";
  testsupport::ScopedEnv h("HOME", home.string());
  fs::create_directories(home / "real/app");
  fs::create_directories(home / "plain");
  fs::create_directory_symlink(home / "real", home / "link");
  const std::string real = fs::canonical(home / "real").string();
  Store store((dir.path() / "config.json").string());

  UserConfig c;
  c.Exclusions = {"~/link/app/x.db", "~/link/new/**", "~/plain/y", "**/*.keep", "%NOPE%/z"};
  // Stale or hand-made: the save works them out again, except for the one
  // that names no place here now.
  c.ExclusionsResolved = {{"~/plain/y", "/stale/y"}, {"%NOPE%/z", "/kept/z"}, {"~/link/app/x.db", "/stale/x"}};
  ASSERT_TRUE(store.Save(c));
  const auto loaded = store.Load();
  ASSERT_FALSE(loaded.Err) << loaded.Err->message();
  EXPECT_EQ(loaded.Config.Exclusions, c.Exclusions);
  EXPECT_EQ(loaded.Config.ExclusionsResolved, (std::map<std::string, std::string>{
                                                  {"~/link/app/x.db", real + "/app/x.db"},
                                                  {"~/link/new/**", real + "/new/**"},
                                                  {"%NOPE%/z", "/kept/z"},
                                              }));

  // Without a link on the way nothing is added: the file is what it was.
  UserConfig plain;
  plain.Exclusions = {"~/plain/y", "**/*.keep"};
  ASSERT_TRUE(store.Save(plain));
  EXPECT_EQ(readFile(store.path()), Encode(plain));
  EXPECT_EQ(readFile(store.path()).find("exclusions_resolved"), std::string::npos);
}

}  // namespace
}  // namespace tidyhawk::config
