// The Windows disk-usage walk on a fixture tree made here: lengths as
// written, sizes on disk rounded up to the volume's cluster, folders to the
// depth, a path past MAX_PATH, the largest (old) files, and a folder link
// never followed. Wine cannot deny this user a folder (it runs as root here
// and keeps no Windows access rights), so unreadable folders are left to the
// POSIX test.
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/longpath.h"
#include "platform/utf16.h"
#include "testsupport/temp_dir.h"
#include "usage/usage.h"

#include <windows.h>

namespace tidyhawk::usage {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int64_t kNow = 1'800'000'000;
constexpr int64_t kTwoYearsAgo = kNow - 2 * 365 * 86400;

// Writes size bytes at path (folders on the way made), in the \\?\ form when
// the path is long; mtime, when given, in seconds since 1970.
void writeFile(const std::string& path, size_t size, int64_t mtime = 0) {
  for (size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1))
    CreateDirectoryW(platform::SystemPath(path.substr(0, at)).c_str(), nullptr);
  HANDLE h = CreateFileW(platform::SystemPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  const std::string data(size, 'x');
  DWORD written = 0;
  EXPECT_TRUE(size == 0 || WriteFile(h, data.data(), static_cast<DWORD>(size), &written, nullptr));
  if (mtime) {
    ULARGE_INTEGER t{};
    t.QuadPart = static_cast<ULONGLONG>(mtime) * 10000000ULL + 116444736000000000ULL;
    FILETIME ft{t.LowPart, t.HighPart};
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
  }
  CloseHandle(h);
}

int64_t cluster(const std::string& path) {
  wchar_t volume[MAX_PATH + 1];
  EXPECT_TRUE(GetVolumePathNameW(platform::Widen(path).c_str(), volume, MAX_PATH + 1));
  DWORD spc = 0, bps = 0, freeClusters = 0, clusters = 0;
  EXPECT_TRUE(GetDiskFreeSpaceW(volume, &spc, &bps, &freeClusters, &clusters));
  return static_cast<int64_t>(spc) * bps;
}

const FolderUsage* child(const FolderUsage& f, const std::string& path) {
  for (const auto& c : f.Children)
    if (c.Path == path) return &c;
  return nullptr;
}

std::vector<std::string> paths(const std::vector<FileItem>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.Path);
  return out;
}

// The tree, below root:
//   media\  movie.mkv 300000, song.mp3 40000, old.zip 50000 (two years old), deep\a\b\notes.txt 1000
//   long\   a chain of folders past MAX_PATH, far.bin 5000 at its end
//   empty.txt 0, loose.txt 1
TEST(UsageWalkWindows, FiguresAgreeWithWhatWasWritten) {
  testsupport::TempDir tmp("usage");
  const std::string root = tmp.str() + "\\root";
  writeFile(root + "\\media\\movie.mkv", 300000);
  writeFile(root + "\\media\\song.mp3", 40000);
  writeFile(root + "\\media\\old.zip", 50000, kTwoYearsAgo);
  writeFile(root + "\\media\\deep\\a\\b\\notes.txt", 1000);
  std::string deep = root + "\\long";
  int longFolders = 0;
  while (deep.size() < 300) {
    deep += "\\" + std::string(40, 'd');
    longFolders++;
  }
  writeFile(deep + "\\far.bin", 5000);
  writeFile(root + "\\empty.txt", 0);
  writeFile(root + "\\loose.txt", 1);

  auto kinds = BuiltInKindTable();
  ASSERT_TRUE(kinds) << kinds.error().message();
  WalkOptions o;
  o.Depth = 1;
  o.Top = 3;
  o.Now = kNow;
  o.Kinds = &*kinds;
  std::map<std::string, FolderSeen> seen;
  std::mutex mu;
  o.OnFolder = [&](FolderSeen&& f) {
    std::lock_guard lock(mu);
    seen[f.Path] = std::move(f);
  };
  auto r = Walk(root, o);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->Cancelled);
  EXPECT_THAT(r->Unreadable, IsEmpty());

  const int64_t c = cluster(root);
  ASSERT_GT(c, 0);
  auto up = [c](int64_t n) { return (n + c - 1) / c * c; };
  struct Case {
    std::string name;
    int64_t disk, apparent, files, folders;
  };
  const std::vector<Case> cases = {
      {"media", up(300000) + up(40000) + up(50000) + up(1000), 391000, 4, 3},
      {"long", up(5000), 5000, 1, longFolders},
  };
  for (const auto& k : cases) {
    const FolderUsage* f = child(r->Root, root + "\\" + k.name);
    ASSERT_NE(f, nullptr) << k.name;
    EXPECT_EQ(f->Totals.SizeOnDisk, k.disk) << k.name;
    EXPECT_EQ(f->Totals.ApparentSize, k.apparent) << k.name;
    EXPECT_EQ(f->Totals.Files, k.files) << k.name;
    EXPECT_EQ(f->Totals.Folders, k.folders) << k.name;
    EXPECT_THAT(f->Children, IsEmpty()) << k.name;
  }
  EXPECT_EQ(r->Root.Totals.Files, 4 + 1 + 2);
  EXPECT_EQ(r->Root.Totals.SizeOnDisk, cases[0].disk + cases[1].disk + up(1));  // empty.txt takes nothing
  EXPECT_EQ(r->Root.Totals.Folders, 2 + 3 + longFolders);
  EXPECT_EQ(r->Listed, 1 + 1 + 3 + 1 + longFolders);
  EXPECT_EQ(r->Root.Children[0].Path, root + "\\media");  // biggest first

  EXPECT_THAT(paths(r->Largest),
              ElementsAre(root + "\\media\\movie.mkv", root + "\\media\\old.zip", root + "\\media\\song.mp3"));
  EXPECT_THAT(paths(r->LargestOld), ElementsAre(root + "\\media\\old.zip"));
  EXPECT_EQ(r->LargestOld[0].Modified, kTwoYearsAgo);
  EXPECT_EQ(r->Largest[0].Kind, "video");

  // What each listed folder adds by itself, for a later walk to reuse.
  ASSERT_EQ(seen.size(), static_cast<size_t>(r->Listed));
  const FolderSeen& media = seen[root + "\\media"];
  EXPECT_EQ(media.Direct.Files, 3);
  EXPECT_EQ(media.Direct.Folders, 1);
  EXPECT_EQ(media.Direct.ApparentSize, 390000);
  EXPECT_EQ(media.OldFiles, 1);
  EXPECT_EQ(media.Kinds.size(), 3u);  // video, audio, archives
  EXPECT_GT(media.Modified, 0);
  EXPECT_EQ(seen[deep].Direct.Files, 1);

  o.Depth = 3;
  auto deeper = Walk(root, o);
  ASSERT_TRUE(deeper);
  const FolderUsage* a = child(*child(*child(deeper->Root, root + "\\media"), root + "\\media\\deep"),
                               root + "\\media\\deep\\a");
  ASSERT_NE(a, nullptr);
  EXPECT_THAT(a->Children, IsEmpty());  // depth 3 reached: b is counted in a
  EXPECT_EQ(a->Totals.Folders, 1);
  EXPECT_EQ(a->Totals.ApparentSize, 1000);

  o.Ctx = Context::Background();
  o.Ctx->Cancel();
  auto cancelled = Walk(root, o);
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->Cancelled);
  auto missing = Walk(root + "\\nothing", o);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotFound());
}

// A tree made from the Linux side before the test (wine cannot make links
// itself): real\sub\a.log, real\link -> ..\outside, outside\b.log. Wine shows
// the folder link as a reparse point, which the walk must not enter.
TEST(UsageWalkWindows, FolderLinkIsNeverFollowed) {
  const char* tree = std::getenv("TIDYHAWK_LINK_TREE");
  if (!tree || !*tree) GTEST_SKIP() << "TIDYHAWK_LINK_TREE is not set (made by the CTest fixture)";
  const std::string real = std::string(tree) + "\\real";
  auto r = Walk(real, WalkOptions{});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Root.Totals.Files, 1);
  EXPECT_EQ(r->Root.Totals.ApparentSize, 2);  // "a\n"
  EXPECT_EQ(r->Root.Totals.Folders, 1);       // sub; link is not a folder of the tree
  EXPECT_THAT(r->OtherMounts, IsEmpty());
  EXPECT_THAT(r->Unreadable, IsEmpty());
}

}  // namespace
}  // namespace tidyhawk::usage
