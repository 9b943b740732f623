// The clean engine against a hostile disk: a disk that fills up during the
// clean, a file that becomes unremovable, a folder swapped for a link, a log
// folder that cannot be written. Each ends with right counts, a clear message
// and nothing lost or touched outside the roots.
//
// Mounts (a small tmpfs, read-only bind mounts) need root; those parts run in
// a copy of this binary inside its own mount namespace (unshare -m), so the
// mounts vanish with it and the machine never sees them.
#include <fcntl.h>
#include <spawn.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport/rerun_posix.h"

#include "cleaner/cleaner.h"
#include "cleaner/remove.h"
#include "cleaner/testenv.h"
#include "scanner/walker.h"

extern char** environ;

namespace tidyhawk::cleaner {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

bool isRoot() { return ::geteuid() == 0; }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs the current test again in a child in a private mount namespace and
// fails when the child's run fails (its output is shown then).
void rerunInMountNamespace() {
  testsupport::RerunInMountNamespace(testing::MakeTempDir("child") + "/output");
}

// Sets or clears the immutable flag of a folder; false where the file
// system has no such flag.
bool setImmutable(const std::string& dir, bool on) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

// Makes dir refuse every change: for root (who ignores folder modes) the
// immutable flag, or where the file system lacks it a read-only bind mount
// (only in the mount child); folder mode 0555 otherwise.
void makeReadOnly(const std::string& dir) {
  if (isRoot() && setImmutable(dir, true)) return;
  if (isRoot()) {
    ASSERT_TRUE(testsupport::InMountChild());
    ASSERT_EQ(::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    ASSERT_EQ(::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
        << strerror(errno);
  } else {
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  }
}
void undoReadOnly(const std::string& dir) {
  if (isRoot() && setImmutable(dir, false)) return;
  if (isRoot())
    ::umount2(dir.c_str(), MNT_DETACH);
  else
    fs::permissions(dir, fs::perms::owner_all);
}

// The parts that need root run in the mount child; true when the caller
// should stop here (the child ran the test, or it was skipped).
#define RUN_AS_MOUNT_CHILD_IF_ROOT()  \
  if (isRoot() && !testsupport::InMountChild()) { \
    rerunInMountNamespace();         \
    return;                          \
  }

// Every regular file below dir (links not followed): path -> content.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_symlink()) out[it->path().string()] = "link:" + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) out[it->path().string()] = readFile(it->path().string());
  }
  return out;
}

// Original path -> content of everything in the fixture trash.
std::map<std::string, std::string> trashContents() {
  const std::string trash = std::string(std::getenv("XDG_DATA_HOME")) + "/Trash";
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(trash + "/info", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(".trashinfo")) continue;
    const std::string data = trash + "/files/" + name.substr(0, name.size() - 10);
    std::istringstream in(readFile(it->path().string()));
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("Path=") && fs::is_regular_file(fs::symlink_status(data)))
        out[line.substr(5)] = readFile(data);
  }
  return out;
}

class FaultTest : public ::testing::Test {
 protected:
  Item file(const std::string& path, size_t size) {
    fs::create_directories(fs::path(path).parent_path());
    std::string content;  // unique per path, so moved data can be recognised
    while (content.size() < size) content += path + "\n";
    content.resize(size);
    std::ofstream(path, std::ios::binary) << content;
    return Item{path, static_cast<int64_t>(size)};
  }
  Result<CleanResult> clean(const std::vector<RuleBatch>& batches, const std::string& logs) {
    return Engine(Logger(logs), ops_).Clean(nullptr, batches, [this](const CleanProgress& p) { progress_.push_back(p); });
  }
  // Every item is either where it was, whole, or in the trash, whole.
  void expectNothingLost(const std::vector<Item>& items, const std::map<std::string, std::string>& before) {
    const auto trash = trashContents();
    for (const Item& i : items) {
      const bool here = fs::exists(i.Path) && readFile(i.Path) == before.at(i.Path);
      const bool trashed = trash.contains(i.Path) && trash.at(i.Path) == before.at(i.Path);
      EXPECT_TRUE(here != trashed) << i.Path << (here ? " is both here and in the trash" : " is lost");
    }
  }

  EngineOps ops_ = SystemEngineOps();
  std::vector<CleanProgress> progress_;
};

// Contents of the data files in the fixture trash, records or not.
std::multiset<std::string> trashData() {
  std::multiset<std::string> out;
  std::error_code ec;
  const std::string files = std::string(std::getenv("XDG_DATA_HOME")) + "/Trash/files";
  for (fs::directory_iterator it(files, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out.insert(readFile(it->path().string()));
  return out;
}

class DiskFullTest : public FaultTest {
 protected:
  // strictTrash: a move to the trash that cannot write its restore record
  // must fail and leave the item in place (GLib reports success and leaves
  // an empty .trashinfo; the trash step checks the record). Without it, the
  // check is only that no data is lost.
  void run(bool strictTrash);
};

TEST_F(DiskFullTest, DiskFillsUpDuringTheClean) { run(true); }

void DiskFullTest::run(bool strictTrash) {
  if (!isRoot()) GTEST_SKIP() << "needs root for a small tmpfs in a private mount namespace";
  RUN_AS_MOUNT_CHILD_IF_ROOT();
  // The whole fixture (trash, roots, logs) on one 4 MiB tmpfs, so the trash
  // moves by rename and needs room only for its info files.
  const std::string& root = testing::Root();
  ASSERT_EQ(::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=4m"), 0) << strerror(errno);
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{root};
  for (const char* d : {"home", "data", "config", "cache"}) fs::create_directories(root + "/" + d);

  struct Case {
    std::string name;
    bool permanent;
    int fillAfter;  // removals that go through before the disk fills
  } cases[] = {
      {"trash road", false, 2},
      {"permanent road, full from the start", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = testing::MakeTempDir("full");
    std::vector<Item> items;
    for (int i = 0; i < 6; i++) items.push_back(file(fmt::format("{}/root/f{}", base, i), 64 * 1024));
    const auto before = snapshot(base);
    const std::string filler = base + "/filler";
    auto fill = [&] {
      std::ofstream out(filler, std::ios::binary | std::ios::app);
      const std::string block(64 * 1024, 'z');
      while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {}
    };
    int calls = 0;
    auto before_removal = [&] {
      if (calls++ == c.fillAfter) fill();
    };
    ops_.Hooks.Inject = [&](const std::string&, bool) -> Status {
      before_removal();
      return Ok();
    };
    auto r = clean({{"rule", {base + "/root"}, items, c.permanent}}, base + "/logs");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->FilesRemoved + r->Errors, 6);
    EXPECT_EQ(r->BytesFreed, r->FilesRemoved * 64 * 1024);
    EXPECT_EQ(r->BytesReclaimed, c.permanent ? r->BytesFreed : 0);
    EXPECT_EQ(r->ErrorSamples.size(), static_cast<size_t>(r->Errors));
    for (const auto& e : r->ErrorSamples) EXPECT_THAT(e, StartsWith(base + "/root/f"));
    EXPECT_EQ(progress_.back().FilesDone, 6);
    if (c.permanent) {
      EXPECT_EQ(r->FilesRemoved, 6);
      for (const Item& i : items) EXPECT_FALSE(fs::exists(i.Path)) << i.Path;
    } else if (strictTrash) {
      EXPECT_EQ(r->FilesRemoved, c.fillAfter);
      expectNothingLost(items, before);
      for (const auto& e : r->ErrorSamples) EXPECT_THAT(e, HasSubstr("restore record"));
    } else {
      EXPECT_GE(r->FilesRemoved, c.fillAfter);
      // Every file's data is in its place or in the trash, whole.
      const auto data = trashData();
      for (const Item& i : items) {
        const bool here = fs::exists(i.Path) && readFile(i.Path) == before.at(i.Path);
        EXPECT_TRUE(here || data.contains(before.at(i.Path))) << i.Path << " is lost";
      }
    }
    fs::remove(filler);
    progress_.clear();
  }
}

TEST_F(FaultTest, FileMadeUnremovableMidClean) {
  RUN_AS_MOUNT_CHILD_IF_ROOT();
  for (bool permanent : {false, true}) {
    SCOPED_TRACE(permanent ? "permanent road" : "trash road");
    const std::string base = testing::MakeTempDir("locked");
    const std::string root = base + "/root";
    // locked/x is its own target: the unmatched file beside it keeps the
    // folder from going as a whole.
    std::vector<Item> items = {file(root + "/a.tmp", 10), file(root + "/locked/x", 20), file(root + "/z.tmp", 30)};
    file(root + "/locked/unmatched", 5);
    const auto before = snapshot(base);
    bool locked = false;
    auto lockOnce = [&] {
      if (!locked) makeReadOnly(root + "/locked");
      locked = true;
    };
    ops_.Hooks.Inject = [&](const std::string&, bool) -> Status {
      lockOnce();
      return Ok();
    };
    auto r = clean({{"rule", {root}, items, permanent}}, base + "/logs");
    undoReadOnly(root + "/locked");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->FilesRemoved, 2);
    EXPECT_EQ(r->BytesFreed, 40);
    EXPECT_EQ(r->Errors, 1);
    ASSERT_EQ(r->ErrorSamples.size(), 1u);
    EXPECT_THAT(r->ErrorSamples[0], StartsWith(root + "/locked/x: "));
    // Grouped under the system's own cause (immutable, read-only or denied,
    // by how the folder was locked), which never repeats the path.
    ASSERT_EQ(r->Failures.size(), 1u);
    EXPECT_THAT(r->Failures[0].Reason, ::testing::AnyOf("operation not permitted", "read-only file system",
                                                        "permission denied"));
    EXPECT_THAT(r->Failures[0].Paths, ::testing::ElementsAre(root + "/locked/x"));
    EXPECT_EQ(readFile(root + "/locked/x"), before.at(root + "/locked/x"));
    EXPECT_TRUE(fs::exists(root + "/locked/unmatched"));
    if (!permanent) expectNothingLost(items, before);
    // The log names the failure with its reason.
    const std::string log = readFile(base + "/logs/" + r->SessionID + ".jsonl");
    EXPECT_THAT(log, HasSubstr("\"action\":\"error\",\"path\":\"" + root + "/locked/x\""));
    EXPECT_THAT(log, HasSubstr("1 errors, 0 skipped"));
    progress_.clear();
  }
}

TEST_F(FaultTest, FolderReplacedByALinkIsNeverFollowed) {
  enum class When { kBeforeTheClean, kAfterPlanning };
  struct Case {
    std::string name;
    When when;
    bool permanent;
  } cases[] = {
      {"before the clean, trash road", When::kBeforeTheClean, false},
      {"before the clean, permanent road", When::kBeforeTheClean, true},
      {"after planning, trash road", When::kAfterPlanning, false},
      {"after planning, permanent road", When::kAfterPlanning, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = testing::MakeTempDir("swap");
    const std::string root = base + "/root";
    // The scan found cache/a/1, cache/a/2 and cache/b/3 (and cache/keep,
    // which no rule matched, so cache itself never goes as a whole).
    std::vector<Item> items = {file(root + "/cache/a/1", 1), file(root + "/cache/a/2", 2),
                               file(root + "/cache/b/3", 3)};
    file(root + "/cache/keep", 4);
    // Files of the same names elsewhere, which the link then points at.
    file(base + "/outside/1", 100);
    file(base + "/outside/2", 200);
    const std::string a1 = readFile(items[0].Path), a2 = readFile(items[1].Path);
    auto swap = [&] {
      fs::rename(root + "/cache/a", base + "/moved-a");
      fs::create_directory_symlink(base + "/outside", root + "/cache/a");
    };
    if (c.when == When::kBeforeTheClean) swap();
    else
      ops_.Plan = [&](const RuleBatch& b) {
        PlanResult p = SystemEngineOps().Plan(b);
        swap();
        return p;
      };
    const auto outside = snapshot(base + "/outside");

    auto r = clean({{"rule", {root}, items, c.permanent}}, base + "/logs");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->FilesRemoved + r->Errors + r->Skipped, 3);
    EXPECT_FALSE(fs::exists(root + "/cache/b/3"));
    if (c.when == When::kBeforeTheClean) {
      // Planning refuses what lies behind the link.
      EXPECT_EQ(r->FilesRemoved, 1);
      EXPECT_EQ(r->Errors, 2);
      EXPECT_THAT(r->ErrorSamples,
                  ::testing::ElementsAre(root + "/cache/a/1: " + std::string(kOutsideRootsMessage),
                                         root + "/cache/a/2: " + std::string(kOutsideRootsMessage)));
      EXPECT_TRUE(fs::is_symlink(root + "/cache/a"));
    } else {
      // The planned folder is a link by now: it is left as it is, and its
      // items are counted as skipped with the reason in the log.
      EXPECT_TRUE(fs::is_symlink(root + "/cache/a"));
      EXPECT_EQ(r->Skipped, 2);
      EXPECT_THAT(readFile(base + "/logs/" + r->SessionID + ".jsonl"),
                  HasSubstr("\"action\":\"skipped\",\"path\":\"" + root + "/cache/a\",\"files\":2"));
    }
    EXPECT_TRUE(fs::exists(root + "/cache/keep"));
    // Nothing outside the root changed: the files the link names and the
    // folder moved aside.
    EXPECT_EQ(snapshot(base + "/outside"), outside);
    EXPECT_EQ(readFile(base + "/moved-a/1"), a1);
    EXPECT_EQ(readFile(base + "/moved-a/2"), a2);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(base)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"logs", "moved-a", "outside", "root"}));
  }
}

TEST_F(FaultTest, UnwritableLogFolderRejectsTheClean) {
  RUN_AS_MOUNT_CHILD_IF_ROOT();
  struct Case {
    std::string name;
    bool logsExist;  // else only the configuration folder above them exists
  } cases[] = {{"read-only log folder", true}, {"read-only configuration folder, no log folder yet", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = testing::MakeTempDir("rolog");
    const std::string config = base + "/tidyhawk", logs = config + "/logs";
    fs::create_directories(c.logsExist ? logs : config);
    const std::string readOnly = c.logsExist ? logs : config;
    const Item f = file(base + "/root/f", 10);
    makeReadOnly(readOnly);
    auto r = clean({{"rule", {base + "/root"}, {f}, true}}, logs);
    undoReadOnly(readOnly);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), StartsWith("could not open the clean log: "));
    EXPECT_TRUE(progress_.empty());
    EXPECT_EQ(fs::file_size(f.Path), 10u);
    EXPECT_TRUE(fs::is_empty(c.logsExist ? logs : config));
  }
}

// A folder the scan saw whole whose items went meanwhile: each gone item is
// named in the summary, not its folder; a folder with nothing left of the
// plan is not moved to the trash.
TEST_F(FaultTest, ItemsGoneFromAWholeFolderAreNamed) {
  const std::string base = testing::MakeTempDir("gone");
  const std::string root = base + "/root";
  fs::remove_all(std::string(std::getenv("XDG_DATA_HOME")) + "/Trash");
  RuleBatch batch{"rule",
                  {root},
                  {file(root + "/a/x", 10), file(root + "/a/y", 10), file(root + "/b/z", 10), file(root + "/c/d/w", 10)},
                  false};
  auto walked = scanner::Walker().Walk(Context::Background(), root, {});
  ASSERT_TRUE(walked);
  batch.WholeFoldersKnown = walked->WholeKnown();
  for (uint32_t f = 0; f < walked->FolderCount(); ++f)
    if (const uint32_t n = walked->WholeEntriesAt(f)) batch.WholeFolders.emplace_back(walked->FolderPath(f), n);
  fs::remove(root + "/a/y");
  fs::remove(root + "/b/z");
  fs::remove_all(root + "/c");  // gone, folder and all

  auto r = clean({batch}, base + "/logs");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->FilesRemoved, 1);
  EXPECT_EQ(r->Skipped, 3);
  ASSERT_EQ(r->Failures.size(), 1u);
  EXPECT_EQ(r->Failures[0].Reason, kGoneSinceScan);
  EXPECT_EQ(r->Failures[0].Files, 3);
  EXPECT_THAT(r->Failures[0].Paths, ::testing::UnorderedElementsAre(root + "/a/y", root + "/b/z", root + "/c/d/w"));
  EXPECT_FALSE(fs::exists(root + "/a"));  // taken whole
  EXPECT_TRUE(fs::is_directory(root + "/b") || !fs::exists(root + "/b"));
  for (const auto& [path, _] : trashContents()) EXPECT_FALSE(path.starts_with(root + "/b")) << path;
}

}  // namespace
}  // namespace tidyhawk::cleaner

namespace tidyhawk::cleaner {
namespace {

// Right after the clean's first removal another program changes the tree:
// a planned folder and a folder on the way to a planned file become links to
// a folder outside, a planned file becomes a link and another a folder, new
// files appear in a planned folder and (as root) a file system is mounted
// inside one. Nothing outside the root may change, whatever took the place of
// what was planned is left, and the result accounts for every item.
TEST_F(FaultTest, DiskChangesRightAfterTheFirstRemoval) {
  RUN_AS_MOUNT_CHILD_IF_ROOT();
  const bool mounts = isRoot();
  for (const auto& [permanent, records] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
    SCOPED_TRACE(permanent ? "permanent road" : "trash road");
    SCOPED_TRACE(records ? "planned from the walk's whole folders" : "planned from listings");
    const std::string base = testing::MakeTempDir("race");
    const std::string root = base + "/root", out = base + "/outside";
    fs::remove_all(std::string(std::getenv("XDG_DATA_HOME")) + "/Trash");  // the test's own, from the round before
    std::vector<Item> items = {file(root + "/a/first.tmp", 10)};
    auto add = [&](const std::string& rel) { items.push_back(file(root + "/" + rel, 20)); };
    add("c/d/1"), add("c/d/2");  // c/d goes whole; c/keep holds c back
    file(root + "/c/keep", 1);
    add("e/w/x");  // a file target below e/w, which turns into a link
    file(root + "/e/w/keep", 1);
    add("f/x");  // becomes a link
    file(root + "/f/keep", 1);
    add("g/y");  // becomes a folder
    file(root + "/g/keep", 1);
    add("h/1"), add("h/2");  // new files appear in it
    if (mounts) add("m/1"), add("m/mnt/z");  // a file system is mounted at m/mnt
    for (const char* n : {"1", "2", "x", "y", "z"}) file(out + "/" + n, 100);
    fs::create_directories(base + "/aside");

    bool swapped = false;
    ops_.Hooks.AfterRemoval = [&](const std::string&) {
      if (swapped) return;
      swapped = true;
      fs::rename(root + "/c/d", base + "/aside/d");
      fs::create_directory_symlink(out, root + "/c/d");
      fs::rename(root + "/e/w", base + "/aside/w");
      fs::create_directory_symlink(out, root + "/e/w");
      fs::rename(root + "/f/x", base + "/aside/x");
      fs::create_symlink(out + "/x", root + "/f/x");
      fs::rename(root + "/g/y", base + "/aside/y");
      file(root + "/g/y/precious", 5);
      file(root + "/h/new", 5);
      file(root + "/h/sub/new2", 5);
      if (mounts) {
        ASSERT_EQ(::mount(out.c_str(), (root + "/m/mnt").c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
      }
    };
    RuleBatch batch{"rule", {root}, items, permanent};
    if (records) {
      // The scan's own walk tells which folders it saw whole.
      auto walked = scanner::Walker().Walk(Context::Background(), root, {});
      ASSERT_TRUE(walked);
      batch.WholeFoldersKnown = walked->WholeKnown();
      for (uint32_t f = 0; f < walked->FolderCount(); ++f)
        if (const uint32_t n = walked->WholeEntriesAt(f)) batch.WholeFolders.emplace_back(walked->FolderPath(f), n);
      ASSERT_FALSE(batch.WholeFolders.empty());
    }
    const auto outside = snapshot(out);
    auto r = clean({batch}, base + "/logs");
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(swapped);
    const auto afterOutside = snapshot(out), afterAside = snapshot(base + "/aside");
    if (mounts) ::umount2((root + "/m/mnt").c_str(), MNT_DETACH);

    EXPECT_EQ(afterOutside, outside) << "a file outside the root changed";
    for (const char* n : {"d/1", "d/2", "w/x", "x", "y"})
      EXPECT_TRUE(afterAside.contains(base + "/aside/" + n)) << n << " was moved aside and must stay there";
    for (const char* rel : {"c/d", "e/w", "f/x"}) EXPECT_TRUE(fs::is_symlink(root + "/" + rel)) << rel;
    for (const char* rel : {"g/y/precious", "h/new", "h/sub/new2", "c/keep"})
      EXPECT_TRUE(fs::exists(root + "/" + rel)) << rel;
    for (const char* rel : {"a/first.tmp", "h/1", "h/2"}) EXPECT_FALSE(fs::exists(root + "/" + rel)) << rel;
    if (mounts) {
      EXPECT_FALSE(fs::exists(root + "/m/1"));
    }

    // Items removed: first.tmp, h/1, h/2 (and m/1); left: the five behind
    // the changes (and m/mnt/z); plus the new entries of h counted as left.
    EXPECT_EQ(r->Errors, 0) << ::testing::PrintToString(r->ErrorSamples);
    EXPECT_EQ(r->FilesRemoved, mounts ? 4 : 3);
    EXPECT_EQ(r->Skipped, (mounts ? 6 : 5) + 2 + (mounts ? 1 : 0));
    const std::string log = readFile(base + "/logs/" + r->SessionID + ".jsonl");
    for (const std::string& want :
         {"\"path\":\"" + root + "/c/d\",\"files\":2,\"error\":\"the folder was replaced by a link",
          "\"path\":\"" + root + "/e/w/x\",\"files\":1,\"error\":\"a folder on the way was replaced by a link",
          "\"path\":\"" + root + "/f/x\",\"files\":1,\"error\":\"the file was replaced by a link",
          "\"path\":\"" + root + "/g/y\",\"files\":1,\"error\":\"the file was replaced by a folder",
          "\"path\":\"" + root + "/h\",\"files\":2,\"error\":\"entries the scan did not see were left in place"})
      EXPECT_THAT(log, HasSubstr(want));
    if (mounts) {
      EXPECT_THAT(log, HasSubstr("\"path\":\"" + root + "/m\",\"files\":2,\"error\":\"a file system is mounted"));
    }
    if (!permanent) {
      for (const auto& [path, _] : trashContents()) EXPECT_TRUE(path.starts_with(root + "/")) << path;
    }
    ops_.Hooks.AfterRemoval = nullptr;
  }
}

}  // namespace
}  // namespace tidyhawk::cleaner
