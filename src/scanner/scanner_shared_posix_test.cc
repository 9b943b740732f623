// Nested targets read off the walk of a rule above them must give exactly
// what walking them would.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "scanner/scanner.h"
#include "testsupport/temp_dir.h"

namespace tidyhawk::scanner {
namespace {

namespace fs = std::filesystem;

class CountingWalker : public Walker {
 public:
  Result<FileList> Walk(const Context::Ptr& ctx, const std::string& root, const rules::Target& target) const override {
    {
      std::lock_guard lock(mu_);
      roots_.insert(root);
    }
    return Walker::Walk(ctx, root, target);
  }
  std::set<std::string> roots() const {
    std::lock_guard lock(mu_);
    return roots_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::set<std::string> roots_;
};

rules::Target at(const fs::path& path, std::string pattern = "", int64_t minSize = 0, std::string maxAge = "") {
  rules::Target t;
  t.Path = path.string();
  t.Pattern = std::move(pattern);
  t.MinSize = minSize;
  t.MaxAge = std::move(maxAge);
  return t;
}

rules::Rule rule(std::string id, std::vector<rules::Target> targets) {
  rules::Rule r;
  r.ID = id;
  r.Name = id;
  r.Risk = "safe";
  r.Targets["linux"] = std::move(targets);
  return r;
}

// rule id -> path -> size, and the summaries' counts.
std::map<std::string, std::map<std::string, int64_t>> filesOf(const scanner::Scan& scan) {
  std::map<std::string, std::map<std::string, int64_t>> out;
  for (const auto& [id, files] : scan.Files)
    for (const FileMatch& m : files.Files) out[id][m.Path] = m.Size;
  return out;
}

TEST(SharedWalks, GiveWhatWalkingGives) {
  const testsupport::TempDir tmp("th-shared");
  const fs::path& base = tmp.path();
  auto file = [&](const std::string& rel, size_t size) { tmp.file(rel, size); };
  file("cache/top.txt", 1);  // directly in the outer root: not one of its "**/*"
  file("cache/a/x.bin", 10);
  file("cache/a/Sub/Cache2/Y.dat", 2000);
  file("cache/a/Sub/Cache2/small", 3);
  file("cache/a/Sub/z.LOG", 5);
  file("cache/b/deep/f", 7);
  file("outside/q", 3);
  file("real/r", 4);
  file("real2/app/s", 6);
  fs::create_directory_symlink(base / "real", base / "cache/linked");    // an inner root that is a link
  fs::create_directory_symlink(base / "real2", base / "cache/viaLink");  // a link on the way down
  fs::create_directories(base / "cache/empty");

  const fs::path cache = base / "cache";
  const std::vector<rules::Rule> rules = {
      rule("sys", {at(cache, "**/*")}),
      rule("a3_all", {at(cache / "a", "**/*")}),
      rule("a1_pattern", {at(cache / "a", "**/cache2/**", 1000)}),
      rule("a2_logs", {at(cache / "a", "**/*.log")}),
      rule("app_aged", {at(cache / "a", "", 0, "1000d")}),
      rule("linked", {at(cache / "linked")}),
      rule("via_link", {at(cache / "viaLink/app")}),
      rule("two", {at(cache / "b"), at(base / "outside")}),
      rule("empty", {at(cache / "empty")}),
      rule("missing", {at(cache / "nope")}),
  };
  const std::map<std::string, std::string> categories = {{"sys", "system"}};

  auto walked = std::make_shared<CountingWalker>();
  auto shared = std::make_shared<CountingWalker>();
  auto alone = Engine(walked).WithSharedWalks(false).Scan(Context::Background(), rules, categories, "linux", nullptr);
  auto both = Engine(shared).Scan(Context::Background(), rules, categories, "linux", nullptr);
  ASSERT_TRUE(alone && both);

  EXPECT_EQ(filesOf(*both), filesOf(*alone));
  EXPECT_EQ(both->Summary->TotalFiles, alone->Summary->TotalFiles);
  EXPECT_EQ(both->Summary->TotalSize, alone->Summary->TotalSize);
  for (const auto& [id, files] : alone->Files) EXPECT_EQ(both->Files.at(id).Roots, files.Roots) << id;
  // Rules in id order keep what they share; the system rule comes last.
  EXPECT_EQ(filesOf(*alone)["a1_pattern"], (std::map<std::string, int64_t>{{(cache / "a/Sub/Cache2/Y.dat").string(), 2000}}));
  EXPECT_EQ(filesOf(*alone)["a2_logs"], (std::map<std::string, int64_t>{{(cache / "a/Sub/z.LOG").string(), 5}}));
  EXPECT_EQ(filesOf(*alone)["a3_all"].size(), 1u);  // "**/*" leaves x.bin, directly in cache/a, to the system rule
  EXPECT_TRUE(filesOf(*alone)["app_aged"].empty());
  EXPECT_EQ(filesOf(*alone)["linked"].size(), 1u);
  EXPECT_EQ(filesOf(*alone)["via_link"].size(), 1u);

  // The nested folders were not walked again; those behind links, with an
  // age test, beside the donor or missing were.
  std::set<std::string> want;
  for (const char* rel : {"cache", "cache/a", "cache/linked", "cache/viaLink/app", "outside", "cache/nope"})
    want.insert((base / rel).string());
  EXPECT_EQ(shared->roots(), want);
  want.insert({(base / "cache/b").string(), (base / "cache/empty").string()});
  EXPECT_EQ(walked->roots(), want);

}

}  // namespace
}  // namespace tidyhawk::scanner
