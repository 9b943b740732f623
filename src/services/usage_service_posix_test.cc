// The disk-usage service answers a walk of a folder below its last walk from
// that walk's record while no folder there changed, as a fresh walk would,
// and walks again once one did or once something was cleaned.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "services/usage_service.h"
#include "testsupport/temp_dir.h"

namespace tidyhawk::services {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kLongAgo = 1'600'000'000;

void writeFile(const fs::path& path, size_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// Every folder's mtime set back, so that any entry added since moves it.
void age(const fs::path& root) {
  const struct timespec times[2] = {{kLongAgo, 0}, {kLongAgo, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, root.c_str(), times, 0), 0);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_directory()) {
      ASSERT_EQ(::utimensat(AT_FDCWD, e.path().c_str(), times, 0), 0);
    }
  }
}

// The report without what tells how it was made.
Json figures(const UsageReport& r) {
  Json j = r;
  j.erase("duration");
  for (auto& p : j["paths"]) {
    p.erase("listed");
    p.erase("reused");
  }
  return j;
}

TEST(UsageService, ReusesTheLastWalkWhileNothingChangedBelow) {
  testsupport::TempDir tmp("usage-reuse");
  const fs::path home = tmp.path() / "home";
  writeFile(home / "docs/a/b/c/deep.txt", 100);
  writeFile(home / "docs/a/x.mkv", 50000);
  writeFile(home / "docs-2/note.txt", 7);  // sorts between docs and docs/...
  writeFile(home / "top.txt", 10);
  age(home);
  const std::string docs = (home / "docs").string();

  UsageService service;
  UsageRequest request;
  request.Paths = {home.string()};
  request.Depth = 2;
  request.Top = 2;
  auto whole = service.Usage(request);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_FALSE(whole->Paths[0].Reused);
  EXPECT_EQ(whole->Paths[0].Listed, 6);  // home, docs, a, b, c, docs-2

  // Nothing changed: docs is answered from the record, listing nothing, as
  // a walk of its own reports it.
  request.Paths = {docs};
  auto reused = service.Usage(request);
  ASSERT_TRUE(reused) << reused.error().message();
  EXPECT_TRUE(reused->Paths[0].Reused);
  EXPECT_EQ(reused->Paths[0].Listed, 0);
  UsageService fresh;
  fresh.RememberWalks(false);
  auto walked = fresh.Usage(request);
  ASSERT_TRUE(walked);
  EXPECT_EQ(figures(*reused), figures(*walked));
  EXPECT_EQ(reused->Paths[0].Folder.Totals.Files, 2);

  // A file added deep below: its folder's mtime moved, docs is walked again.
  writeFile(home / "docs/a/b/c/new.txt", 300);
  auto changed = service.Usage(request);
  ASSERT_TRUE(changed);
  EXPECT_FALSE(changed->Paths[0].Reused);
  EXPECT_EQ(changed->Paths[0].Listed, 4);
  EXPECT_EQ(changed->Paths[0].Folder.Totals.Files, 3);
  EXPECT_EQ(changed->Paths[0].Folder.Totals.ApparentSize, 50000 + 100 + 300);

  // That walk is the record now; a clean drops every record.
  EXPECT_TRUE(service.Usage(request)->Paths[0].Reused);
  UsageService::Forget();
  EXPECT_FALSE(service.Usage(request)->Paths[0].Reused);
}

}  // namespace
}  // namespace tidyhawk::services
