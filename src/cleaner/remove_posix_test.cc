// Outright deletion on real trees, and the same trees through the trash: a
// link met inside goes itself, whatever it points to stays.
#include "cleaner/remove.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cleaner/plan.h"
#include "cleaner/testenv.h"
#include "trash/trash.h"

namespace tidyhawk::cleaner {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Parent folders are made first, so a case can name a file at any depth in one call.
void writeFile(const std::string& path, const std::string& text = "x") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so a deleted file fails the comparison
// with its expected text.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// lstat looks at the entry itself, so a dangling link still counts as present; with stat, a link
// left behind would pass for a removed one.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Files outside the tree that links inside it point at.
struct Outside {
  std::string dir;
  explicit Outside() : dir(testing::MakeTempDir("outside")) {
    writeFile(dir + "/keep.txt", "keep");
    writeFile(dir + "/sub/deep.txt", "deep");
  }
  // Comparing the text catches a file emptied or overwritten through a link as well as one
  // deleted.
  void expectUntouched() const {
    EXPECT_EQ(readFile(dir + "/keep.txt"), "keep");
    EXPECT_EQ(readFile(dir + "/sub/deep.txt"), "deep");
  }
};

TEST(RemoveAll, Trees) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& base, const Outside& out)> make;  // gives the path
  };
  const std::vector<Case> cases = {
      {"a file", [](const std::string& b, const Outside&) {
         writeFile(b + "/f");
         return b + "/f";
       }},
      {"a read-only file", [](const std::string& b, const Outside&) {
         // Unlinking needs write permission on the parent folder, not on the file, so mode 0444
         // must not stop the removal.
         writeFile(b + "/f");
         ::chmod((b + "/f").c_str(), 0444);
         return b + "/f";
       }},
      {"a link to a folder outside", [](const std::string& b, const Outside& o) {
         fs::create_symlink(o.dir, b + "/l");
         return b + "/l";
       }},
      {"a dangling link", [](const std::string& b, const Outside&) {
         // The target never exists, so code that asked about the target would take the path as
         // already gone and leave the link.
         fs::create_symlink(b + "/nowhere", b + "/l");
         return b + "/l";
       }},
      {"a folder with links, read-only parts and a fifo inside", [](const std::string& b, const Outside& o) {
         // Opening the fifo for plain blocking reading would wait for a writer, so a removal that
         // opened whatever it met would hang here.
         const std::string t = b + "/t";
         writeFile(t + "/a/x");
         writeFile(t + "/a/b/c/y");
         // The folder's mode 0555 is the obstacle: without root, z cannot be unlinked until the
         // folder is writable again.
         writeFile(t + "/ro/z");
         ::chmod((t + "/ro/z").c_str(), 0444);
         ::chmod((t + "/ro").c_str(), 0555);
         // The file is written before the mode drops to 0, since afterwards an ordinary user can
         // neither list nor enter the folder.
         writeFile(t + "/closed/w");
         ::chmod((t + "/closed").c_str(), 0);
         fs::create_directories(t + "/empty");
         fs::create_symlink(o.dir, t + "/a/to-dir");
         fs::create_symlink(o.dir + "/keep.txt", t + "/to-file");
         fs::create_symlink(o.dir + "/sub", t + "/ro-link");
         ::mkfifo((t + "/a/fifo").c_str(), 0600);
         return t;
       }},
      {"a deep folder", [](const std::string& b, const Outside&) {
         // "deep" and 100 steps of "/d" give 101 nested folders with one file at the bottom.
         std::string p = b + "/deep";
         for (int i = 0; i < 100; i++) p += "/d";
         writeFile(p + "/f");
         return b + "/deep";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outside out;
    const std::string base = testing::MakeTempDir("remove");
    const std::string path = c.make(base, out);
    Status s = RemoveAll(path);
    EXPECT_TRUE(s) << s.error().message();
    EXPECT_FALSE(exists(path));
    // The removal has to end at the path it was given and leave the parent.
    EXPECT_TRUE(fs::exists(base));
    out.expectUntouched();
  }
}

// The first path fails a lookup with ENOENT, the second with ENOTDIR; both have to count as
// already gone.
TEST(RemoveAll, GoneIsSuccess) {
  const std::string base = testing::MakeTempDir("remove");
  writeFile(base + "/file");
  EXPECT_TRUE(RemoveAll(base + "/missing"));
  EXPECT_TRUE(RemoveAll(base + "/file/below"));  // a file where a folder was
}

// An entry that cannot be deleted does not stop the others; its error is the
// one reported. The immutable flag stops even root; without the right to set
// it, the case cannot be built.
TEST(RemoveAll, FirstErrorReportedRestAttempted) {
  const std::string base = testing::MakeTempDir("remove");
  const std::string t = base + "/t";
  writeFile(t + "/a/x");
  writeFile(t + "/stuck/pinned");
  writeFile(t + "/z/y");
  int fd = ::open((t + "/stuck/pinned").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  // The current flags are read first and the new bit is added to them, so the flags the file
  // already had are kept.
  bool pinned = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (!pinned) {
    ::close(fd);
    GTEST_SKIP() << "cannot set the immutable flag here";
  }
  Status s = RemoveAll(t);
  // The flag comes off before any assertion, because a failing ASSERT returns at once and would
  // leave a file that nothing can delete.
  flags &= ~FS_IMMUTABLE_FL;
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);

  ASSERT_FALSE(s);
  // The folders stuck and t cannot go either, being not empty, but the message must name the file
  // that caused it.
  EXPECT_THAT(s.error().message(), HasSubstr("remove " + t + "/stuck/pinned: "));
  EXPECT_TRUE(exists(t + "/stuck/pinned"));
  // The names a and z sort on either side of stuck, so in a listing sorted by name one comes
  // before the failure and one after it.
  EXPECT_FALSE(exists(t + "/a"));
  EXPECT_FALSE(exists(t + "/z"));
}

// A link among the items of a folder that collapses: the plan removes the
// folder whole, and on either road the link goes while its target stays.
TEST(RemoveAll, LinkInsideCollapsedFolderOnBothRoads) {
  for (bool permanent : {true, false}) {
    SCOPED_TRACE(permanent ? "outright" : "trash");
    Outside out;
    const std::string base = testing::MakeTempDir("roads");
    const std::string root = base + "/R";
    writeFile(root + "/A/x");
    fs::create_symlink(out.dir, root + "/A/to-dir");
    fs::create_symlink(out.dir + "/keep.txt", root + "/A/to-file");
    // The three items are all that A holds, so they become one target, the folder A; the root R is
    // not a target itself.
    RuleBatch batch{"rule", {root},
                    {{root + "/A/x", 1}, {root + "/A/to-dir", 0}, {root + "/A/to-file", 0}},
                    permanent};
    PlanResult p = PlanBatch(batch);
    // ASSERT rather than EXPECT, because the lines below index Targets[0].
    ASSERT_EQ(p.Targets.size(), 1u);
    ASSERT_EQ(p.Targets[0].Path, root + "/A");
    if (permanent) {
      EXPECT_TRUE(RemoveAll(p.Targets[0].Path));
    } else {
      trash::TrashResult r = trash::MoveToTrash({p.Targets[0].Path});
      EXPECT_TRUE(r.Failures.empty()) << r.Failures[0].Err.message();
    }
    EXPECT_FALSE(exists(root + "/A"));
    EXPECT_TRUE(fs::is_directory(root));
    out.expectUntouched();
  }
}

}  // namespace
}  // namespace tidyhawk::cleaner
