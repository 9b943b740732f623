// The disk-usage walk against a fixture tree made here: sizes on disk
// compared with du, lengths with what was written, hard links once, links
// never followed, unreadable folders named, other mounts not entered.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport/rerun_posix.h"
#include "testsupport/temp_dir.h"
#include "usage/top.h"
#include "usage/usage.h"

namespace tidyhawk::usage {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

bool isRoot() { return ::geteuid() == 0; }

void writeFile(const std::string& path, size_t size, int64_t mtime = 0) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << std::string(size, 'x');
  out.close();
  if (mtime) {
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
}

// du's size on disk of one folder, not leaving its file system.
int64_t du(const std::string& path) {
  const std::string cmd = "du -s --block-size=1 -x '" + path + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  long long n = -1;
  if (std::fscanf(p, "%lld", &n) != 1) n = -1;
  ::pclose(p);
  return n;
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

// Drops the capabilities that let root pass over folder modes, in this
// thread and the threads it starts.
bool dropReadOverride() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2];
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  const unsigned drop = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
  data[0].effective &= ~drop;
  return ::syscall(SYS_capset, &header, data) == 0;
}

constexpr int64_t kNow = 1'800'000'000;
constexpr int64_t kTwoYearsAgo = kNow - 2 * 365 * 86400;

// root/
//   media/   movie.mkv 300000, song.mp3 40000, old.zip 50000 (two years old), deep/a/b/notes.txt 1000
//   sparse/  disk.img: 64 MiB long, 8 KiB written
//   links/   orig.bin 20000, twin.bin (a hard link to it), sub/third.bin (another)
//   linked/  far -> ../../outside (a link to a big folder outside the tree)
//   names/   "\xff\xfe.bin" 777 and "\xc3(/" holding f.txt 10 (not UTF-8)
//   locked/  mode 0, holding secret.bin 4096
//   loose.txt 123
struct Fixture {
  testsupport::TempDir tmp{"usage"};
  std::string root = tmp / "root", outside = tmp / "outside";

  Fixture() {
    writeFile(outside + "/big.bin", 1 << 20);
    writeFile(root + "/media/movie.mkv", 300000);
    writeFile(root + "/media/song.mp3", 40000);
    writeFile(root + "/media/old.zip", 50000, kTwoYearsAgo);
    writeFile(root + "/media/deep/a/b/notes.txt", 1000);
    fs::create_directories(root + "/sparse");
    const int fd = ::open((root + "/sparse/disk.img").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, 64 << 20), 0);
    const std::string chunk(8192, 'y');
    EXPECT_EQ(::pwrite(fd, chunk.data(), chunk.size(), 1 << 20), 8192);
    ::close(fd);
    writeFile(root + "/links/orig.bin", 20000);
    fs::create_hard_link(root + "/links/orig.bin", root + "/links/twin.bin");
    fs::create_directories(root + "/links/sub");
    fs::create_hard_link(root + "/links/orig.bin", root + "/links/sub/third.bin");
    fs::create_directories(root + "/linked");
    fs::create_directory_symlink("../../outside", root + "/linked/far");
    writeFile(root + "/names/\xff\xfe.bin", 777);
    writeFile(root + "/names/\xc3(/f.txt", 10);
    writeFile(root + "/locked/secret.bin", 4096);
    fs::permissions(root + "/locked", fs::perms::none);
    writeFile(root + "/loose.txt", 123);
  }
  ~Fixture() { fs::permissions(root + "/locked", fs::perms::owner_all); }
};

WalkOptions options(const KindTable& kinds) {
  WalkOptions o;
  o.Depth = 1;
  o.Top = 3;
  o.OlderThanDays = 365;
  o.Now = kNow;
  o.Kinds = &kinds;
  return o;
}

// The figures per child agree with du -x; the lengths with what was written;
// a hard-linked file counts once; the link is not followed; the largest and
// largest old files and the kinds are right. As root a bind mount inside the
// tree (in a private mount namespace) is named and not entered.
TEST(UsageWalk, FiguresAgreeWithDuAndWhatWasWritten) {
  if (isRoot() && !testsupport::InMountChild()) {
    testsupport::TempDir child("usage-child");
    testsupport::RerunInMountNamespace(child / "output");
    return;
  }
  Fixture fx;
  if (isRoot()) {
    fs::create_directories(fx.root + "/mnt");
    ASSERT_EQ(::mount(fx.outside.c_str(), (fx.root + "/mnt").c_str(), nullptr, MS_BIND, nullptr), 0);
  }
  auto kinds = BuiltInKindTable();
  ASSERT_TRUE(kinds) << kinds.error().message();
  auto r = Walk(fx.root, options(*kinds));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->Cancelled);

  // Size on disk, per child and in all, as du counts it.
  const std::vector<std::string> children = {"media", "sparse", "links", "linked", "names", "locked"};
  int64_t sum = 0;
  for (const auto& name : children) {
    const FolderUsage* c = child(r->Root, fx.root + "/" + name);
    ASSERT_NE(c, nullptr) << name;
    if (name != "locked" || isRoot()) {
      EXPECT_EQ(c->Totals.SizeOnDisk, du(fx.root + "/" + name)) << name;
    }
    sum += c->Totals.SizeOnDisk;
  }
  if (!isRoot()) {
    EXPECT_EQ(r->Root.Totals.SizeOnDisk, du(fx.root));  // (du would enter the bind mount made as root)
  }
  EXPECT_GT(r->Root.Totals.SizeOnDisk, sum);  // the root's own blocks and loose.txt

  // Apparent sizes and counts as written.
  struct Case {
    std::string name;
    int64_t apparent, files, folders;
  };
  const std::vector<Case> cases = {
      {"media", 300000 + 40000 + 50000 + 1000, 4, 3},
      {"sparse", 64 << 20, 1, 0},
      {"links", 20000, 1, 1},  // three names, one file
      {"linked", 0, 0, 0},     // the link is not followed
      {"names", 777 + 10, 2, 1},
      {"locked", isRoot() ? 4096 : 0, isRoot() ? 1 : 0, 0},
  };
  for (const auto& c : cases) {
    const FolderUsage* f = child(r->Root, fx.root + "/" + c.name);
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(f->Totals.ApparentSize, c.apparent) << c.name;
    EXPECT_EQ(f->Totals.Files, c.files) << c.name;
    EXPECT_EQ(f->Totals.Folders, c.folders) << c.name;
  }
  const FolderUsage* sparse = child(r->Root, fx.root + "/sparse");
  EXPECT_LT(sparse->Totals.SizeOnDisk, 1 << 20);  // 64 MiB long, a few blocks on disk
  EXPECT_EQ(r->Root.Totals.Files, 4 + 1 + 1 + 2 + (isRoot() ? 1 : 0) + 1);
  // Depth 1: children have none of their own; biggest first.
  for (size_t i = 0; i < r->Root.Children.size(); ++i) {
    EXPECT_THAT(r->Root.Children[i].Children, IsEmpty());
    if (i) {
      EXPECT_GE(r->Root.Children[i - 1].Totals.SizeOnDisk, r->Root.Children[i].Totals.SizeOnDisk);
    }
  }

  EXPECT_THAT(paths(r->Largest), ElementsAre(fx.root + "/media/movie.mkv", fx.root + "/media/old.zip",
                                             fx.root + "/media/song.mp3"));
  EXPECT_THAT(paths(r->LargestOld), ElementsAre(fx.root + "/media/old.zip"));
  EXPECT_EQ(r->LargestOld[0].Modified, kTwoYearsAgo);
  EXPECT_EQ(r->Largest[0].Kind, "video");
  std::map<std::string, int64_t> files;
  for (const auto& k : r->Kinds) files[k.Kind] = k.Files;
  EXPECT_EQ(files["video"], 1);
  EXPECT_EQ(files["audio"], 1);
  EXPECT_EQ(files["archives"], 2);  // old.zip, disk.img
  EXPECT_EQ(files["documents"], 3);  // notes.txt, f.txt, loose.txt
  EXPECT_EQ(r->Kinds.back().Kind, "other");

  if (isRoot()) {
    EXPECT_THAT(r->OtherMounts, ElementsAre(fx.root + "/mnt"));
    EXPECT_EQ(child(r->Root, fx.root + "/mnt"), nullptr);
    ::umount2((fx.root + "/mnt").c_str(), MNT_DETACH);
  } else {
    EXPECT_THAT(r->Unreadable, ElementsAre(fx.root + "/locked"));
  }
  EXPECT_THAT(r->Unreadable, Not(Contains(fx.root + "/linked/far")));
}

// A folder the walk may not read is named, its parent's figures stand, and
// the walk goes on. Root reads every folder: the walk then runs in a child
// process without the capabilities that pass over folder modes.
TEST(UsageWalk, UnreadableFoldersAreNamed) {
  Fixture fx;
  auto kinds = BuiltInKindTable();
  ASSERT_TRUE(kinds);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipeFds[0]);
    if (isRoot() && !dropReadOverride()) ::_exit(2);
    auto r = Walk(fx.root, options(*kinds));
    std::string out;
    if (r) {
      out = std::to_string(r->Root.Totals.Files) + "\n";
      for (const auto& u : r->Unreadable) out += u + "\n";
    }
    if (::write(pipeFds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) ::_exit(3);
    ::_exit(r ? 0 : 1);
  }
  ::close(pipeFds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 2) << "could not drop the capabilities";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(got, "9\n" + fx.root + "/locked\n");
}

TEST(UsageWalk, DeeperLevelsAndCancellation) {
  Fixture fx;
  auto kinds = BuiltInKindTable();
  ASSERT_TRUE(kinds);
  WalkOptions o = options(*kinds);
  o.Depth = 3;
  auto r = Walk(fx.root, o);
  ASSERT_TRUE(r);
  const FolderUsage* media = child(r->Root, fx.root + "/media");
  ASSERT_NE(media, nullptr);
  const FolderUsage* deep = child(*media, fx.root + "/media/deep");
  ASSERT_NE(deep, nullptr);
  const FolderUsage* a = child(*deep, fx.root + "/media/deep/a");
  ASSERT_NE(a, nullptr);
  EXPECT_THAT(a->Children, IsEmpty());  // depth 3 reached: b is counted in a
  EXPECT_EQ(a->Totals.Folders, 1);
  EXPECT_EQ(a->Totals.ApparentSize, 1000);
  EXPECT_EQ(a->Totals.SizeOnDisk, du(fx.root + "/media/deep/a"));

  o.Ctx = Context::Background();
  o.Ctx->Cancel();
  auto cancelled = Walk(fx.root, o);
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->Cancelled);
  EXPECT_THAT(cancelled->Unreadable, IsEmpty());

  auto missing = Walk(fx.root + "/nothing", o);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotFound());
}

TEST(UsageKinds, ByExtension) {
  auto kinds = BuiltInKindTable();
  ASSERT_TRUE(kinds) << kinds.error().message();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"film.MKV", "video"}, {"a.b.mp3", "audio"}, {"IMG_1.jpeg", "images"}, {"x.tar.gz", "archives"},
      {"ubuntu.iso", "archives"}, {"cv.pdf", "documents"}, {"main.o", "code"}, {".bashrc", "other"},
      {"README", "other"}, {"trailing.", "other"}, {"\xff.\xfe", "other"},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(kinds->Name(kinds->Classify(name)), kind) << name;

  const std::vector<std::pair<std::string, std::string>> bad = {
      {"[]", "needs a \"kinds\" array"},
      {R"({"kinds":[{"id":"other","extensions":[]}]})", "\"other\""},
      {R"({"kinds":[{"id":"a","extensions":["MP4"]}]})", "not a lower-case extension"},
      {R"({"kinds":[{"id":"a","extensions":["x"]},{"id":"b","extensions":["x"]}]})", "listed twice"},
  };
  for (const auto& [text, message] : bad) {
    auto t = ParseKindTable(text);
    ASSERT_FALSE(t) << text;
    EXPECT_THAT(t.error().message(), ::testing::HasSubstr(message)) << text;
  }
}

TEST(UsageTop, KeepsTheBiggestN) {
  TopFiles top(2);
  for (int64_t s : {5, 1, 9, 7, 3}) {
    if (top.Wants(s, s)) top.Offer(FileItem{std::to_string(s), s, s, 0, "other"});
  }
  EXPECT_THAT(paths(MergeTop({top.items()}, 2)), ElementsAre("9", "7"));
}

}  // namespace
}  // namespace tidyhawk::usage
