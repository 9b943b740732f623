// FdTrash on real folders: the home trash in the run's own folder (main() in
// trash_linux_test.cc points HOME and XDG_DATA_HOME there; each test below
// points XDG_DATA_HOME at a folder of its own), and, for root, second file
// systems (ramfs and small tmpfs mounts) made in a copy of this binary running in its
// own mount namespace, so the machine never sees them.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport/env.h"
#include "testsupport/rerun_posix.h"
#include "testsupport/temp_dir.h"
#include "trash/fd_trash.h"
#include "trash/fd_trash_internal.h"
#include "trash/trash.h"

extern char** environ;

namespace tidyhawk::trash {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

bool isRoot() { return ::geteuid() == 0; }
// The run's own folder (HOME is <root>/home).
std::string root() { return fs::path(std::getenv("HOME")).parent_path().string(); }

std::string newDir(const std::string& name) { return testsupport::MakeUniqueDir(root(), name).string(); }

void writeFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::set<std::string> names(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.insert(it->path().filename().string());
  return out;
}

using testsupport::ScopedEnv;

// Moves path through FdTrash the way a caller does: its folder's
// descriptor, the name there and the entry's status.
Status moveOne(FdTrash& trash, const std::string& path) {
  const fs::path p(path);
  int dir = ::open(p.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return Fail(FromErrno(errno));
  struct stat st;
  Status s = ::fstatat(dir, p.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                 ? trash.Move(dir, p.filename().string(), path, st)
                 : Fail(FromErrno(errno));
  ::close(dir);
  return s;
}

// A test's own home trash (XDG_DATA_HOME) and journal folder.
struct Home {
  std::string data = newDir("data");
  std::string journal = newDir("journal");
  ScopedEnv env{"XDG_DATA_HOME", data};
  std::string trash() const { return data + "/Trash"; }
  std::string files() const { return data + "/Trash/files"; }
  std::string info() const { return data + "/Trash/info"; }
};

std::string modeOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  return fmt::format("{:o}", st.st_mode & 07777);
}

TEST(FdTrash, RecordTextEscapesThePath) {
  struct Case {
    std::string path, want;
  } cases[] = {
      {"/home/u/plain-name_1.2~x", "/home/u/plain-name_1.2~x"},
      {"/a b/100%/q?#&=+;,", "/a%20b/100%25/q%3F%23%26%3D%2B%3B%2C"},
      {"/caf\xC3\xA9/\xE2\x9C\x93", "/caf%C3%A9/%E2%9C%93"},
      {"/new\nline\t[x]", "/new%0Aline%09%5Bx%5D"},
      {"rel/ative", "rel/ative"},
  };
  struct tm tm {};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 1;
  tm.tm_mday = 29;
  tm.tm_hour = 7;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  tm.tm_isdst = -1;
  const time_t when = ::mktime(&tm);  // local time, as the record gives it
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(TrashInfoText(c.path, when),
              "[Trash Info]\nPath=" + c.want + "\nDeletionDate=2024-02-29T07:05:09\n");
  }
}

TEST(FdTrash, MoveWritesTheRecordThenMovesTheItem) {
  Home home;
  const std::string dir = newDir("tree");
  writeFile(dir + "/a file %.txt", "data");
  writeFile(dir + "/folder/inner", "inner");
  fs::create_symlink("/nonexistent/target", dir + "/link");

  FdTrash trash(home.journal);
  const time_t before = ::time(nullptr);
  for (const char* name : {"a file %.txt", "folder", "link"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(moveOne(trash, dir + "/" + name)) << name;
    EXPECT_FALSE(exists(dir + "/" + name));
    const std::string record = readFile(home.info() + "/" + name + ".trashinfo");
    std::set<std::string> allowed;
    for (time_t t = before; t <= ::time(nullptr); t++) allowed.insert(TrashInfoText(dir + "/" + name, t));
    EXPECT_TRUE(allowed.contains(record)) << record;
    EXPECT_EQ(modeOf(home.info() + "/" + name + ".trashinfo"), "600");
  }
  EXPECT_THAT(readFile(home.info() + "/a file %.txt.trashinfo"), HasSubstr("/a%20file%20%25.txt\n"));
  EXPECT_EQ(readFile(home.files() + "/a file %.txt"), "data");
  EXPECT_EQ(readFile(home.files() + "/folder/inner"), "inner");
  EXPECT_EQ(fs::read_symlink(home.files() + "/link"), "/nonexistent/target");
  // The trash folders it made are the user's alone.
  for (const auto& d : {home.trash(), home.files(), home.info()}) EXPECT_EQ(modeOf(d), "700") << d;
  // While it lives, its journal is held; afterwards nothing of it is left.
  EXPECT_EQ(names(home.journal).size(), 1u);
}

TEST(FdTrash, TakenNamesGetANumber) {
  struct Case {
    const char* name;
    std::vector<std::string> foreignFiles;    // items in files/ without a record
    std::vector<std::string> foreignRecords;  // records in info/ without an item
    int moves;
    std::vector<std::string> want;  // trash names of the moved items, in order
  } cases[] = {
      {"free names", {}, {}, 3, {"dup", "dup.1", "dup.2"}},
      {"item without record", {"dup"}, {}, 2, {"dup.1", "dup.2"}},
      {"record without item", {}, {"dup", "dup.1"}, 2, {"dup.2", "dup.3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    fs::create_directories(home.files());
    fs::create_directories(home.info());
    for (const auto& f : c.foreignFiles) writeFile(home.files() + "/" + f, "foreign");
    for (const auto& r : c.foreignRecords) writeFile(home.info() + "/" + r + ".trashinfo", "foreign record");
    FdTrash trash(home.journal);
    for (int i = 0; i < c.moves; i++) {
      const std::string dir = newDir("same");
      writeFile(dir + "/dup", std::to_string(i));
      ASSERT_TRUE(moveOne(trash, dir + "/dup"));
      EXPECT_EQ(readFile(home.files() + "/" + c.want[i]), std::to_string(i));
      EXPECT_THAT(readFile(home.info() + "/" + c.want[i] + ".trashinfo"), HasSubstr(dir + "/dup\n"));
    }
    for (const auto& f : c.foreignFiles) EXPECT_EQ(readFile(home.files() + "/" + f), "foreign");
    for (const auto& r : c.foreignRecords) EXPECT_EQ(readFile(home.info() + "/" + r + ".trashinfo"), "foreign record");
    EXPECT_EQ(names(home.files()).size(), c.foreignFiles.size() + c.moves);
    EXPECT_EQ(names(home.info()).size(), c.foreignRecords.size() + c.moves);
  }
}

// Caches hold many files of one name (index, data_0, ...): each lands under
// a name of its own, with its own record, in the order the names count up.
TEST(FdTrash, ManySameNamedItemsGetDistinctNamesAndRecords) {
  Home home;
  const std::string dir = newDir("caches");
  const std::vector<std::string> bases = {"index", "data_0", "f_000001"};
  constexpr int kEach = 100;
  for (int i = 0; i < kEach; i++)
    for (const auto& b : bases) writeFile(fmt::format("{}/c{}/{}", dir, i, b), fmt::format("{}-{}", b, i));
  FdTrash trash(home.journal);
  for (int i = 0; i < kEach; i++)
    for (const auto& b : bases) ASSERT_TRUE(moveOne(trash, fmt::format("{}/c{}/{}", dir, i, b)));

  EXPECT_EQ(names(home.files()).size(), bases.size() * kEach);
  EXPECT_EQ(names(home.info()).size(), bases.size() * kEach);
  for (int i = 0; i < kEach; i++)
    for (const auto& b : bases) {
      const std::string entry = i == 0 ? b : fmt::format("{}.{}", b, i);
      EXPECT_EQ(readFile(home.files() + "/" + entry), fmt::format("{}-{}", b, i)) << entry;
      EXPECT_THAT(readFile(home.info() + "/" + entry + ".trashinfo"), HasSubstr(fmt::format("{}/c{}/{}\n", dir, i, b)))
          << entry;
    }
}

TEST(FdTrash, LongNameIsShortenedToFitItsRecord) {
  Home home;
  const std::string dir = newDir("long");
  // 250 bytes, two-byte characters: "<name>.trashinfo" would not fit.
  std::string name;
  while (name.size() < 250) name += "\xC3\xA9";
  writeFile(dir + "/" + name, "x");
  FdTrash trash(home.journal);
  ASSERT_TRUE(moveOne(trash, dir + "/" + name));
  const auto files = names(home.files());
  ASSERT_EQ(files.size(), 1u);
  const std::string entry = *files.begin();
  EXPECT_LT(entry.size(), name.size());
  EXPECT_TRUE(name.starts_with(entry));
  EXPECT_EQ(entry.size() % 2, 0u);  // no character cut in half
  EXPECT_THAT(names(home.info()), UnorderedElementsAre(entry + ".trashinfo"));
}

// The point of descriptors: the item's folder is swapped for a link after
// it was opened; the move still happens inside the real folder and nothing
// behind the link is touched.
TEST(FdTrash, FolderSwappedForALinkAfterOpening) {
  Home home;
  const std::string base = newDir("swap");
  writeFile(base + "/tree/victim", "real");
  writeFile(base + "/outside/victim", "outside");
  int dir = ::open((base + "/tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  struct stat st;
  ASSERT_EQ(::fstatat(dir, "victim", &st, AT_SYMLINK_NOFOLLOW), 0);
  fs::rename(base + "/tree", base + "/tree.moved");
  fs::create_symlink(base + "/outside", base + "/tree");

  FdTrash trash(home.journal);
  Status s = trash.Move(dir, "victim", base + "/tree/victim", st);
  ::close(dir);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_FALSE(exists(base + "/tree.moved/victim"));
  EXPECT_EQ(readFile(home.files() + "/victim"), "real");
  EXPECT_EQ(readFile(base + "/outside/victim"), "outside");
}

TEST(FdTrash, BadNamesAndPathsAreRefused) {
  Home home;
  const std::string dir = newDir("names");
  writeFile(dir + "/f", "f");
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  ASSERT_EQ(::fstatat(fd, "f", &st, AT_SYMLINK_NOFOLLOW), 0);
  FdTrash trash(home.journal);
  struct Case {
    std::string name, path;
  } cases[] = {{"", dir + "/"}, {".", dir}, {"..", dir + "/.."}, {"x/f", dir + "/x/f"}, {"f", "relative/f"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.path);
    Status s = trash.Move(fd, c.name, c.path, st);
    ASSERT_FALSE(s);
    EXPECT_THAT(s.error().message(), HasSubstr("left in place"));
  }
  ::close(fd);
  EXPECT_EQ(readFile(dir + "/f"), "f");
  EXPECT_FALSE(exists(home.trash()));
}

// A home trash (or one of its folders) that is a link, or not a folder, is
// refused; the item stays and nothing lands behind the link.
TEST(FdTrash, HomeTrashThatIsALinkIsRefused) {
  struct Case {
    const char* name;
    const char* linked;  // the part of the trash made a link ("" : none)
    const char* file;    // the part of the trash made a plain file ("" : none)
    const char* want;
  } cases[] = {
      {"trash is a link", "Trash", "", "Trash is a symbolic link"},
      {"files is a link", "Trash/files", "", "files is a symbolic link"},
      {"info is a link", "Trash/info", "", "info is a symbolic link"},
      {"info is a file", "", "Trash/info", "info is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    const std::string elsewhere = newDir("elsewhere");
    fs::create_directories(home.data + "/Trash");
    if (*c.linked) {
      fs::remove_all(home.data + "/" + c.linked);
      fs::create_symlink(elsewhere, home.data + "/" + c.linked);
    }
    if (*c.file) writeFile(home.data + "/" + c.file, "not a folder");
    const std::string dir = newDir("item");
    writeFile(dir + "/keep", "keep");
    FdTrash trash(home.journal);
    Status s = moveOne(trash, dir + "/keep");
    ASSERT_FALSE(s);
    EXPECT_THAT(s.error().message(), HasSubstr(c.want));
    EXPECT_THAT(s.error().message(), HasSubstr("left in place"));
    EXPECT_EQ(readFile(dir + "/keep"), "keep");
    EXPECT_THAT(names(elsewhere), IsEmpty());
  }
}

TEST(FdTrash, WhereTheHomeTrashIs) {
  const std::string home = newDir("home");
  struct Case {
    const char* name;
    std::optional<std::string> xdg, home;
    std::string want;  // the trash folder, or "" for an error
  } cases[] = {
      {"xdg data home", home + "/xdg", home, home + "/xdg/Trash"},
      {"relative xdg data home is ignored", "rel/data", home, home + "/.local/share/Trash"},
      {"unset xdg data home", std::nullopt, home, home + "/.local/share/Trash"},
      {"no home", std::nullopt, std::nullopt, ""},
      {"relative home", "", "some/where", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg), h("HOME", c.home);
    const std::string dir = home + "/items";
    writeFile(dir + "/f", c.name);
    FdTrash trash(home + "/journal");
    Status s = moveOne(trash, dir + "/f");
    if (c.want.empty()) {
      ASSERT_FALSE(s);
      EXPECT_THAT(s.error().message(), HasSubstr("HOME is not set to an absolute path"));
      EXPECT_EQ(readFile(dir + "/f"), c.name);
      continue;
    }
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(readFile(c.want + "/files/f"), c.name);
    fs::remove_all(c.want);
  }
}

// MoveToTrash opens each path's folder without following a link there.
TEST(FdTrash, MoveToTrashRefusesAFolderThatIsALink) {
  Home home;
  const std::string base = newDir("linked");
  writeFile(base + "/real/f", "f");
  fs::create_symlink(base + "/real", base + "/link");
  TrashResult r = MoveToTrash({base + "/link/f"});
  ASSERT_EQ(r.Failures.size(), 1u);
  EXPECT_THAT(r.Failures[0].Err.message(), HasSubstr("is a symbolic link"));
  EXPECT_EQ(readFile(base + "/real/f"), "f");
}

// --- Crash recovery ---

// Runs fn in a child process, which its trash's ops end (exit code 42) at
// the point of a move that fn sets in crashAt, as a kill would: no
// destructor runs.
void crashChild(const std::string& journal,
                const std::function<void(FdTrash&, std::optional<MoveStage>& crashAt)>& fn) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::optional<MoveStage> crashAt;
    FdTrashOps ops;
    ops.AtStage = [&](MoveStage s) {
      if (crashAt == s) ::_exit(42);
    };
    FdTrash trash(journal, ops);
    fn(trash, crashAt);
    ::_exit(1);  // the hook never ran
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << status;
}

TEST(FdTrash, RecoverOrphansRemovesOnlyRecordsWhoseItemNeverArrived) {
  Home home;
  const std::string dir = newDir("crash");
  for (const char* f : {"done", "orphan-written", "orphan-empty", "reused", "live"}) writeFile(dir + "/" + f, f);

  // A run that moved one item, then died between record and move.
  crashChild(home.journal, [&](FdTrash& t, std::optional<MoveStage>& crashAt) {
    if (!moveOne(t, dir + "/done")) ::_exit(2);
    crashAt = MoveStage::kRecordWritten;
    (void)moveOne(t, dir + "/orphan-written");
  });
  // One that died before writing its record.
  crashChild(home.journal, [&](FdTrash& t, std::optional<MoveStage>& crashAt) {
    crashAt = MoveStage::kRecordCreated;
    (void)moveOne(t, dir + "/orphan-empty");
  });
  // One whose record was since replaced by another program's.
  crashChild(home.journal, [&](FdTrash& t, std::optional<MoveStage>& crashAt) {
    crashAt = MoveStage::kRecordWritten;
    (void)moveOne(t, dir + "/reused");
  });
  writeFile(home.info() + "/reused.trashinfo", "[Trash Info]\nPath=/elsewhere/reused\nDeletionDate=2020-01-01T00:00:00\n");
  // Another program's record without its item.
  writeFile(home.info() + "/foreign.trashinfo", "[Trash Info]\nPath=/x/foreign\nDeletionDate=2020-01-01T00:00:00\n");
  EXPECT_EQ(readFile(home.info() + "/orphan-empty.trashinfo"), "");
  EXPECT_THAT(readFile(home.info() + "/orphan-written.trashinfo"), HasSubstr(dir + "/orphan-written\n"));

  // A live run: its journal is locked and stays.
  auto live = std::make_unique<FdTrash>(home.journal);
  ASSERT_TRUE(moveOne(*live, dir + "/live"));
  const auto journalsBefore = names(home.journal);
  EXPECT_EQ(journalsBefore.size(), 4u);

  FdTrash::RecoverOrphans(home.journal);

  EXPECT_THAT(names(home.info()), UnorderedElementsAre("done.trashinfo", "live.trashinfo", "reused.trashinfo",
                                                        "foreign.trashinfo"));
  EXPECT_THAT(names(home.files()), UnorderedElementsAre("done", "live"));
  EXPECT_THAT(readFile(home.info() + "/reused.trashinfo"), HasSubstr("/elsewhere/reused"));
  for (const char* f : {"orphan-written", "orphan-empty", "reused"}) EXPECT_EQ(readFile(dir + "/" + f), f);
  const auto journalsAfter = names(home.journal);
  ASSERT_EQ(journalsAfter.size(), 1u);
  EXPECT_TRUE(journalsBefore.contains(*journalsAfter.begin()));
  EXPECT_THAT(*journalsAfter.begin(), HasSubstr(fmt::format("trash-pending-{}-", ::getpid())));

  // The orphans' items can be trashed again under their own names.
  ASSERT_TRUE(moveOne(*live, dir + "/orphan-written"));
  EXPECT_EQ(readFile(home.files() + "/orphan-written"), "orphan-written");
  live.reset();
  EXPECT_THAT(names(home.journal), IsEmpty());
}

// Names another program holds (a record, an item or both; from before the
// clean or taken while it runs, and in runs long enough that the names
// after them are skipped in growing steps) are never overwritten: every
// item still gets a free name with its own record, and a run that dies
// after passing taken names leaves only its own record for recovery.
TEST(FdTrash, NamesTakenBySomeoneElseAreNeverReused) {
  Home home;
  fs::create_directories(home.files());
  fs::create_directories(home.info());
  const std::string foreign = "[Trash Info]\nPath=/elsewhere\nDeletionDate=2020-01-01T00:00:00\n";
  std::set<std::string> foreignFiles, foreignRecords;
  auto takeFile = [&](const std::string& entry) {
    writeFile(home.files() + "/" + entry, "foreign");
    foreignFiles.insert(entry);
  };
  auto takeRecord = [&](const std::string& entry) {
    writeFile(home.info() + "/" + entry + ".trashinfo", foreign);
    foreignRecords.insert(entry);
  };
  // Before the clean: "x" to "x.40" as pairs, "x.45" an item alone, "x.50"
  // a record alone.
  for (int i = 0; i <= 40; i++) {
    const std::string entry = i == 0 ? "x" : fmt::format("x.{}", i);
    takeFile(entry);
    takeRecord(entry);
  }
  takeFile("x.45");
  takeRecord("x.50");

  const std::string dir = newDir("taken");
  constexpr int kMoves = 60;
  for (int i = 0; i < kMoves; i++) writeFile(fmt::format("{}/d{}/x", dir, i), std::to_string(i));
  std::set<std::string> ours;
  {
    FdTrash trash(home.journal);
    for (int i = 0; i < kMoves; i++) {
      const auto before = names(home.files());
      ASSERT_TRUE(moveOne(trash, fmt::format("{}/d{}/x", dir, i)));
      std::vector<std::string> added;
      for (const auto& n : names(home.files()))
        if (!before.contains(n)) added.push_back(n);
      ASSERT_EQ(added.size(), 1u);
      ours.insert(added[0]);
      EXPECT_EQ(readFile(home.files() + "/" + added[0]), std::to_string(i));
      EXPECT_THAT(readFile(home.info() + "/" + added[0] + ".trashinfo"), HasSubstr(fmt::format("{}/d{}/x\n", dir, i)));
      // While the clean runs, someone takes the names just after ours.
      if (i == 10) {
        const unsigned n = static_cast<unsigned>(std::stoul(added[0].substr(2)));
        takeRecord(fmt::format("x.{}", n + 1));
        takeFile(fmt::format("x.{}", n + 2));
      }
    }
  }
  EXPECT_EQ(ours.size(), static_cast<size_t>(kMoves));
  for (const auto& f : foreignFiles) {
    EXPECT_FALSE(ours.contains(f)) << f;
    EXPECT_EQ(readFile(home.files() + "/" + f), "foreign") << f;
  }
  for (const auto& r : foreignRecords) {
    EXPECT_FALSE(ours.contains(r)) << r;
    EXPECT_EQ(readFile(home.info() + "/" + r + ".trashinfo"), foreign) << r;
  }
  EXPECT_EQ(names(home.files()).size(), foreignFiles.size() + kMoves);
  EXPECT_EQ(names(home.info()).size(), foreignRecords.size() + kMoves);

  // A run that finds the records "y" and "y.1" taken and dies once its record is
  // written: recovery takes that record only.
  takeRecord("y");
  takeRecord("y.1");
  writeFile(dir + "/y", "y");
  crashChild(home.journal, [&](FdTrash& t, std::optional<MoveStage>& crashAt) {
    crashAt = MoveStage::kRecordWritten;
    (void)moveOne(t, dir + "/y");
  });
  EXPECT_THAT(readFile(home.info() + "/y.2.trashinfo"), HasSubstr(dir + "/y\n"));
  FdTrash::RecoverOrphans(home.journal);
  EXPECT_FALSE(exists(home.info() + "/y.2.trashinfo"));
  EXPECT_EQ(readFile(home.info() + "/y.trashinfo"), foreign);
  EXPECT_EQ(readFile(home.info() + "/y.1.trashinfo"), foreign);
  EXPECT_EQ(readFile(dir + "/y"), "y");
}

// --- Other file systems (root only, in a private mount namespace) ---

void rerunInMountNamespace() {
  testsupport::RerunInMountNamespace(newDir("child") + "/output");
}

#define RUN_IN_MOUNT_NAMESPACE()                                                      \
  if (!isRoot()) GTEST_SKIP() << "needs root for tmpfs mounts in a private mount namespace"; \
  if (!testsupport::InMountChild()) {                                                \
    rerunInMountNamespace();                                                          \
    return;                                                                           \
  }

// A file system mounted on a new folder of the run, unmounted at the end of
// scope. "Another disk" is a ramfs: the desktop's trash (and ours) keeps
// nothing on a tmpfs unless it holds the home trash.
struct Mount {
  std::string dir;
  Mount(const char* type, const std::string& options) : dir(newDir("mnt")) {
    if (::mount(type, dir.c_str(), type, 0, options.c_str()) != 0) {
      ADD_FAILURE() << "mount: " << std::strerror(errno);
      dir.clear();
    }
  }
  ~Mount() {
    if (!dir.empty()) ::umount2(dir.c_str(), MNT_DETACH);
  }
};

TEST(FdTrashMounts, ItemOnAnotherFileSystemGoesToTheTrashAtItsTop) {
  RUN_IN_MOUNT_NAMESPACE();
  const std::string uid = std::to_string(::getuid());
  struct Case {
    const char* name;
    std::function<void(const std::string& top)> setup;
    std::string trash;  // relative to the top; "" when refused
    const char* error;
  } cases[] = {
      {"own trash made", [](const std::string&) {}, ".Trash-" + uid, ""},
      {"sticky shared .Trash", [](const std::string& top) {
         fs::create_directories(top + "/.Trash");
         ::chmod((top + "/.Trash").c_str(), 01777);
       }, ".Trash/" + uid, ""},
      {".Trash without the sticky bit is not used", [](const std::string& top) {
         fs::create_directories(top + "/.Trash");
         ::chmod((top + "/.Trash").c_str(), 0777);
       }, ".Trash-" + uid, ""},
      {".Trash as a link is not used", [](const std::string& top) {
         fs::create_directories(top + "/shared");
         ::chmod((top + "/shared").c_str(), 01777);
         fs::create_symlink(top + "/shared", top + "/.Trash");
       }, ".Trash-" + uid, ""},
      {"own trash is a link", [uid](const std::string& top) {
         fs::create_directories(top + "/elsewhere");
         fs::create_symlink(top + "/elsewhere", top + "/.Trash-" + uid);
       }, "", "is a symbolic link"},
      {"own trash of another user", [uid](const std::string& top) {
         fs::create_directories(top + "/.Trash-" + uid);
         ::chown((top + "/.Trash-" + uid).c_str(), 12345, 12345);
       }, "", "belongs to another user"},
  };
  Home home;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mount mnt("ramfs", "mode=0755");
    ASSERT_FALSE(mnt.dir.empty());
    c.setup(mnt.dir);
    writeFile(mnt.dir + "/a/b c/item", "on the mount");
    FdTrash trash(home.journal);
    Status s = moveOne(trash, mnt.dir + "/a/b c/item");
    EXPECT_FALSE(exists(home.files() + "/item"));
    if (c.trash.empty()) {
      ASSERT_FALSE(s);
      EXPECT_THAT(s.error().message(), HasSubstr("no trash on this mount could take the item"));
      EXPECT_THAT(s.error().message(), HasSubstr(c.error));
      EXPECT_EQ(readFile(mnt.dir + "/a/b c/item"), "on the mount");
      if (exists(mnt.dir + "/elsewhere")) {
        EXPECT_THAT(names(mnt.dir + "/elsewhere"), IsEmpty());
      }
      continue;
    }
    ASSERT_TRUE(s) << s.error().message();
    const std::string t = mnt.dir + "/" + c.trash;
    EXPECT_EQ(readFile(t + "/files/item"), "on the mount");
    // The path relative to the top, as the mount may be elsewhere next time.
    EXPECT_THAT(readFile(t + "/info/item.trashinfo"),
                MatchesRegex("\\[Trash Info\\]\nPath=a/b%20c/item\nDeletionDate=[0-9-]+T[0-9:]+\n"));
    EXPECT_EQ(modeOf(t), "700");
    if (exists(mnt.dir + "/shared")) {
      EXPECT_THAT(names(mnt.dir + "/shared"), IsEmpty());
    }
  }
}

// A tmpfs is a system file system: an item there is refused before anything
// is written, and no .Trash-$uid is made beside it.
TEST(FdTrashMounts, SystemFileSystemIsRefused) {
  RUN_IN_MOUNT_NAMESPACE();
  Home home;
  Mount mnt("tmpfs", "size=1m,mode=0755");
  ASSERT_FALSE(mnt.dir.empty());
  writeFile(mnt.dir + "/dir/item", "stays");
  FdTrash trash(home.journal);
  Status s = moveOne(trash, mnt.dir + "/dir/item");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), mnt.dir + " is a system file system without a trash; the item was left in place");
  EXPECT_EQ(readFile(mnt.dir + "/dir/item"), "stays");
  EXPECT_THAT(names(mnt.dir), UnorderedElementsAre("dir"));
  EXPECT_THAT(names(home.trash()), IsEmpty());
}

// A full disk: the record cannot be written; it is removed again and the
// item stays where it was. The small tmpfs holds the home trash itself.
TEST(FdTrashMounts, FullDiskLeavesTheItemAndNoRecord) {
  RUN_IN_MOUNT_NAMESPACE();
  Home home;
  Mount mnt("tmpfs", "size=256k,mode=0755");
  ASSERT_FALSE(mnt.dir.empty());
  ScopedEnv data("XDG_DATA_HOME", mnt.dir + "/data");
  const std::string t = mnt.dir + "/data/Trash";
  fs::create_directories(t + "/files");
  fs::create_directories(t + "/info");
  writeFile(mnt.dir + "/dir/item", "keep me");
  {
    std::ofstream fill(mnt.dir + "/filler", std::ios::binary);
    const std::string block(4096, 'z');
    while (fill.write(block.data(), block.size()) && fill.flush()) {}
  }
  FdTrash trash(home.journal);
  Status s = moveOne(trash, mnt.dir + "/dir/item");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "the trash could not write the item's restore record (is the disk full?); the item was left in place");
  EXPECT_EQ(readFile(mnt.dir + "/dir/item"), "keep me");
  EXPECT_THAT(names(t + "/info"), IsEmpty());
  EXPECT_THAT(names(t + "/files"), IsEmpty());

  // Room again: the same FdTrash now takes it.
  fs::remove(mnt.dir + "/filler");
  ASSERT_TRUE(moveOne(trash, mnt.dir + "/dir/item"));
  EXPECT_EQ(readFile(t + "/files/item"), "keep me");
}

// An item that is itself a mount point cannot be renamed into any trash: it
// is refused before anything is written.
TEST(FdTrashMounts, MountPointItemIsRefused) {
  RUN_IN_MOUNT_NAMESPACE();
  Home home;
  Mount outer("ramfs", "mode=0755");
  ASSERT_FALSE(outer.dir.empty());
  fs::create_directories(outer.dir + "/inner");
  ASSERT_EQ(::mount("tmpfs", (outer.dir + "/inner").c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
  writeFile(outer.dir + "/inner/f", "inner");
  FdTrash trash(home.journal);
  Status s = moveOne(trash, outer.dir + "/inner");
  ::umount2((outer.dir + "/inner").c_str(), MNT_DETACH);
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().message(), HasSubstr("mount point"));
}

// A folder of the run's disk mounted again at a new folder (a bind mount: the
// same device, a mount of its own), unmounted at the end of scope.
struct BindMount {
  std::string source = newDir("bindsrc");
  std::string dir = newDir("bind");
  bool ok = ::mount(source.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0;
  ~BindMount() {
    if (ok) ::umount2(dir.c_str(), MNT_DETACH);
  }
};

// rename(2) moves nothing across mounts, even of one device: an item in a
// bind mount of the home trash's disk goes to the trash at that mount's top
// (or, without a usable one there, is refused with why), never to the home
// trash; an item beside it on the home trash's mount still goes home.
TEST(FdTrashMounts, BindMountOfTheHomeDiskHasATrashOfItsOwn) {
  RUN_IN_MOUNT_NAMESPACE();
  Home home;
  BindMount withTrash, without;
  ASSERT_TRUE(withTrash.ok && without.ok) << std::strerror(errno);
  const std::string uid = std::to_string(::getuid());
  writeFile(withTrash.dir + "/a/item", "on the bind mount");
  writeFile(without.dir + "/.Trash-" + uid, "a file where the trash folder would be");
  writeFile(without.dir + "/b/item", "stays");
  const std::string plain = newDir("plain");
  writeFile(plain + "/item", "on the home mount");

  FdTrash trash(home.journal);
  ASSERT_TRUE(moveOne(trash, withTrash.dir + "/a/item"));
  Status refused = moveOne(trash, without.dir + "/b/item");
  ASSERT_TRUE(moveOne(trash, plain + "/item"));
  // The refusal is remembered for its mount, and said again.
  Status again = moveOne(trash, without.dir + "/b/item");

  const std::string t = withTrash.dir + "/.Trash-" + uid;
  EXPECT_EQ(readFile(t + "/files/item"), "on the bind mount");
  EXPECT_THAT(readFile(t + "/info/item.trashinfo"), HasSubstr("\nPath=a/item\n"));
  EXPECT_EQ(readFile(withTrash.source + "/.Trash-" + uid + "/files/item"), "on the bind mount");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("no trash on this mount could take the item"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), refused.error().message());
  EXPECT_EQ(readFile(without.dir + "/b/item"), "stays");
  EXPECT_THAT(names(home.files()), UnorderedElementsAre("item"));
  EXPECT_EQ(readFile(home.files() + "/item"), "on the home mount");
}

// A move the file system still refuses as crossing mounts (an overlay moves
// no folder of its lower layer whole when redirect_dir is off) fails with
// our own cause, never the system's "invalid cross-device link", and leaves
// the folder and no restore record.
TEST(FdTrashMounts, CrossMountRefusalIsACauseOfOurOwn) {
  RUN_IN_MOUNT_NAMESPACE();
  const std::string base = newDir("overlay");
  for (const char* d : {"/lower/cache/folder", "/upper", "/work", "/merged"}) fs::create_directories(base + d);
  writeFile(base + "/lower/cache/folder/f", "in the lower layer");
  const std::string options =
      fmt::format("lowerdir={0}/lower,upperdir={0}/upper,workdir={0}/work,redirect_dir=off", base);
  if (::mount("overlay", (base + "/merged").c_str(), "overlay", 0, options.c_str()) != 0)
    GTEST_SKIP() << "no overlay file system here: " << std::strerror(errno);
  Home home;
  const std::string merged = base + "/merged";
  ScopedEnv data("XDG_DATA_HOME", merged + "/data");
  FdTrash trash(home.journal);
  Status s = moveOne(trash, merged + "/cache/folder");
  ::umount2(merged.c_str(), MNT_DETACH);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), kCrossMountMessage);
  EXPECT_EQ(CauseCode(s.error()), kCrossMount);
  EXPECT_THAT(s.error().message(), Not(HasSubstr("cross-device")));
  EXPECT_EQ(readFile(base + "/lower/cache/folder/f"), "in the lower layer");
  EXPECT_THAT(names(base + "/upper/data/Trash/info"), IsEmpty());
  EXPECT_THAT(names(base + "/upper/data/Trash/files"), IsEmpty());
}

}  // namespace
}  // namespace tidyhawk::trash
