// Undo against real trees and the real freedesktop trash: a clean by the real
// engine, then the undo. HOME and XDG_DATA_HOME point into the run's own
// folder (this binary's main), so the home trash is a fixture. The test with
// a second file system mounts a ramfs, which needs root; it re-runs
// itself in a private mount namespace, so the mount vanishes with the child.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport/rerun_posix.h"
#include "testsupport/temp_dir.h"
#include "cleaner/anchor.h"
#include "cleaner/cleaner.h"
#include "cleaner/history.h"
#include "trash/fd_trash.h"
#include "restore/restore.h"

namespace tidyhawk::restore {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string g_root;

std::string makeTempDir(std::string_view name) {
  std::string tmpl = g_root + "/" + std::string(name) + "-XXXXXX";
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A file with the given text and a fixed old modification time (seconds).
void writeFile(const std::string& path, const std::string& text, time_t mtime) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
  struct timespec times[2] = {{mtime, 0}, {mtime, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

struct FileState {
  std::string text;
  int64_t mtimeNs = 0;
  bool operator==(const FileState&) const = default;
};
// Every regular file below dir (links not followed): path -> content and mtime.
std::map<std::string, FileState> snapshot(const std::string& dir) {
  std::map<std::string, FileState> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) out[it->path().string()] = {"link:" + fs::read_symlink(it->path()).string(), 0};
    else if (S_ISREG(st.st_mode))
      out[it->path().string()] = {readFile(it->path().string()), st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
  }
  return out;
}

std::vector<std::string> paths(const std::vector<RestoreIssue>& v) {
  std::vector<std::string> out;
  for (const auto& i : v) out.push_back(i.Path);
  return out;
}

// The folders of the rules clean() names "rule0", "rule1", ... after their roots.
RuleRoots rootsOf(const std::vector<std::string>& roots) {
  return [roots](std::string_view rule) {
    if (rule.empty()) return roots;
    for (size_t i = 0; i < roots.size(); i++)
      if (rule == "rule" + std::to_string(i)) return std::vector<std::string>{roots[i]};
    return std::vector<std::string>{};
  };
}

// Cleans every file listed, one rule per root, with the real engine.
std::string clean(const std::string& logs, const std::vector<std::pair<std::string, std::vector<std::string>>>& rules) {
  std::vector<cleaner::RuleBatch> batches;
  for (const auto& [root, files] : rules) {
    cleaner::RuleBatch b{"rule" + std::to_string(batches.size()), {root}, {}, false};
    for (const auto& f : files) b.Items.push_back({f, static_cast<int64_t>(fs::file_size(f))});
    batches.push_back(std::move(b));
  }
  auto r = cleaner::Engine(cleaner::Logger(logs)).Clean(nullptr, batches, nullptr);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  if (!r) return {};
  EXPECT_EQ(r->Errors, 0) << (r->ErrorSamples.empty() ? "" : r->ErrorSamples[0]);
  return r->SessionID;
}

TEST(UndoTest, RoundTripAcrossTrashesWithTakenAndLinkedPaths) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a ramfs in a private mount namespace";
  if (!testsupport::InMountChild()) {
    testsupport::RerunInMountNamespace(makeTempDir("child") + "/output");
    return;
  }
  const std::string base = makeTempDir("undo");
  const std::string home = base + "/home-fs", logs = base + "/logs", elsewhere = base + "/elsewhere";
  const std::string mnt = base + "/mnt";
  fs::create_directories(mnt);
  fs::create_directories(elsewhere);
  ASSERT_EQ(::mount("ramfs", mnt.c_str(), "ramfs", 0, "mode=0755"), 0) << strerror(errno);
  fs::create_directory(fmt::format("{}/.Trash-{}", mnt, ::getuid()));
  ::chmod(fmt::format("{}/.Trash-{}", mnt, ::getuid()).c_str(), 0700);

  // One tree on the home trash's file system, one on a ramfs (another disk with a trash; a tmpfs has none).
  const time_t old = 1600000000;
  const std::vector<std::string> homeFiles = {
      home + "/cache/a.bin", home + "/cache/sub/b.bin",  // the whole folder: one collapsed target
      home + "/deep/x/y/c.txt",                          // target deep/x/y; deep/ is deleted before the undo
      home + "/keep/taken.txt", home + "/keep/stay.txt", // taken.txt is taken again before the undo
      home + "/linked/d.txt"};                           // linked/ becomes a link before the undo
  for (size_t i = 0; i < homeFiles.size(); i++) writeFile(homeFiles[i], fmt::format("home {}\n", i), old + i);
  // Files the clean leaves, so that the folders above are not taken whole.
  for (const char* kept : {"/keep/other", "/deep/x/other", "/linked/other"}) writeFile(home + kept, "kept", old);
  const std::vector<std::string> mntFiles = {mnt + "/data/m1.bin", mnt + "/data/n/m2.bin"};
  for (size_t i = 0; i < mntFiles.size(); i++) writeFile(mntFiles[i], fmt::format("tmpfs {}\n", i), old - i);
  const auto before = snapshot(home), beforeMnt = snapshot(mnt + "/data");

  const std::string id = clean(logs, {{home, homeFiles}, {mnt + "/data", mntFiles}});
  ASSERT_FALSE(id.empty());
  for (const auto& f : homeFiles) ASSERT_FALSE(fs::exists(f)) << f;
  ASSERT_FALSE(fs::is_empty(fmt::format("{}/.Trash-{}/files", mnt, ::getuid())));

  // The disk moves on: a path taken again, a folder swapped for a link.
  writeFile(home + "/keep/taken.txt", "new owner", old);
  fs::remove_all(home + "/deep");
  fs::remove_all(home + "/linked");
  fs::create_directory_symlink(elsewhere, home + "/linked");

  const RuleRoots roots = rootsOf({home, mnt + "/data"});
  auto r = Undo(cleaner::Logger(logs), id, roots);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->UndoneSessionID, id);
  EXPECT_THAT(paths(r->Taken), ::testing::ElementsAre(home + "/keep/taken.txt"));
  EXPECT_TRUE(r->Gone.empty());
  ASSERT_EQ(r->Failed.size(), 1u);
  EXPECT_EQ(r->Failed[0].Path, home + "/linked/d.txt");
  EXPECT_THAT(r->Failed[0].Reason, HasSubstr("symbolic link"));
  EXPECT_EQ(r->Restored, 5);       // cache, deep/x/y, stay.txt, m1.bin, n
  EXPECT_EQ(r->FilesRestored, 6);  // as the clean logged them
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(readFile(home + "/keep/taken.txt"), "new owner");

  // Every restored file is back whole, with its times.
  auto after = snapshot(home);
  for (const auto& [path, state] : before) {
    if (std::find(homeFiles.begin(), homeFiles.end(), path) == homeFiles.end()) continue;  // not cleaned
    if (path == home + "/linked/d.txt" || path == home + "/keep/taken.txt") continue;
    EXPECT_EQ(after[path], state) << path;
  }
  EXPECT_EQ(snapshot(mnt + "/data"), beforeMnt);

  // The undo's own log names the clean and each restored target.
  const std::string text = *cleaner::Logger(logs).Read(r->SessionID);
  EXPECT_THAT(text, HasSubstr(fmt::format("\"action\":\"undo\",\"session\":\"{}\"", id)));
  size_t restoredLines = 0;
  for (size_t at = 0; (at = text.find("\"action\":\"restored\"", at)) != std::string::npos; at++) restoredLines++;
  EXPECT_EQ(restoredLines, static_cast<size_t>(r->Restored));
  EXPECT_THAT(text, HasSubstr("\"action\":\"restored\",\"path\":\"" + mnt + "/data/m1.bin\",\"files\":1,\"size\":8,\"rule\":\"rule1\""))
      << "an undo's lines name the rule the clean logged";
  EXPECT_THAT(text, HasSubstr("\"action\":\"session_end\""));

  // A second undo is refused and changes nothing, logging nothing: the
  // clean was undone already.
  const auto once = snapshot(base);
  const size_t sessions = cleaner::Logger(logs).Sessions().size();
  auto again = Undo(cleaner::Logger(logs), id, roots);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), ErrorKind::kAlreadyDone);
  EXPECT_THAT(again.error().message(), HasSubstr(r->SessionID));
  EXPECT_EQ(snapshot(base), once);
  EXPECT_EQ(cleaner::Logger(logs).Sessions().size(), sessions);
  // Nor can the undo itself be undone.
  auto undoOfUndo = Undo(cleaner::Logger(logs), r->SessionID, roots);
  ASSERT_FALSE(undoOfUndo);
  EXPECT_EQ(undoOfUndo.error().kind(), ErrorKind::kAlreadyDone);
  EXPECT_EQ(snapshot(base), once);
  ::umount2(mnt.c_str(), MNT_DETACH);
}

TEST(UndoTest, UnknownSessionAndEmptyTrash) {
  const std::string logs = makeTempDir("logs");
  auto missing = Undo(cleaner::Logger(logs), "20200101-000000", rootsOf({}));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotFound());

  // A logged target whose trash was emptied reports as gone, and nothing is made.
  const std::string dir = makeTempDir("emptied");
  writeFile(dir + "/f/x.txt", "x", 1600000000);
  const std::string id = clean(logs, {{dir, {dir + "/f/x.txt"}}});
  fs::remove_all(std::string(std::getenv("XDG_DATA_HOME")) + "/Trash");
  auto r = Undo(cleaner::Logger(logs), id, rootsOf({dir}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Restored, 0);
  EXPECT_THAT(paths(r->Gone), ::testing::ElementsAre(dir + "/f"));  // the folder, taken whole
  EXPECT_FALSE(fs::exists(dir + "/f"));
}


std::string homeTrash() { return std::string(std::getenv("XDG_DATA_HOME")) + "/Trash"; }

// A folder taken whole that its application made again before the undo (with
// one of the old files' names among the new ones): everything else goes back
// into the new folder, and only the one whose place is taken stays in the
// trash, its restore record still with it.
TEST(UndoTest, MergesIntoAFolderMadeAgainAndLeavesOnlyWhatIsTaken) {
  const std::string logs = makeTempDir("logs"), dir = makeTempDir("merge");
  const std::string root = dir + "/cache";
  std::vector<std::string> files;
  for (int i = 0; i < 6; i++) files.push_back(fmt::format("{}/app/{}/f{}", root, i % 2 ? "sub" : "top", i));
  for (size_t i = 0; i < files.size(); i++) writeFile(files[i], fmt::format("old {}", i), 1600000000);
  const std::string id = clean(logs, {{root, files}});
  ASSERT_FALSE(fs::exists(root + "/app"));
  // The application starts again: its folder, a new file, and one old name.
  writeFile(root + "/app/sub/f1", "new owner", 1700000000);
  writeFile(root + "/app/fresh", "fresh", 1700000000);

  auto r = Undo(cleaner::Logger(logs), id, rootsOf({root}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_THAT(paths(r->Taken), ::testing::ElementsAre(root + "/app"));
  EXPECT_THAT(r->Taken[0].Reason, HasSubstr("1 entries found their places taken"));
  EXPECT_EQ(r->FilesRestored, 5);
  for (size_t i = 0; i < files.size(); i++)
    if (i != 1) {
      EXPECT_EQ(readFile(files[i]), fmt::format("old {}", i)) << files[i];
    }
  EXPECT_EQ(readFile(root + "/app/sub/f1"), "new owner");
  EXPECT_EQ(readFile(root + "/app/fresh"), "fresh");
  // What stayed is the taken file alone, still restorable by its record.
  const std::string log = *cleaner::Logger(logs).Read(id);
  const auto entry = restore::ReadCleanSessionLog(id, log)->Trashed.at(0).Entry;
  EXPECT_EQ(readFile(homeTrash() + "/files/" + entry + "/sub/f1"), "old 1");
  EXPECT_EQ(snapshot(homeTrash() + "/files/" + entry).size(), 1u);
  EXPECT_THAT(readFile(homeTrash() + "/info/" + entry + ".trashinfo"), HasSubstr("Path=" + root + "/app\n"));
}

// The root reached through a link (a home under a linked /home) and a name
// that is not UTF-8: the clean logs the name's bytes, the undo puts it back
// byte for byte below the same root.
TEST(UndoTest, RootThroughALinkAndANameThatIsNotUtf8) {
  const std::string logs = makeTempDir("logs"), dir = makeTempDir("linked");
  fs::create_directories(dir + "/var/home/u/cache/a");
  fs::create_directory_symlink(dir + "/var/home", dir + "/home");
  const std::string root = dir + "/home/u/cache";
  const std::string odd = root + "/a/caf\xe9 \\ x.bin";
  writeFile(odd, "bytes", 1600000000);
  writeFile(root + "/a/kept", "kept", 1600000000);  // so the folder is not taken whole
  const std::string id = clean(logs, {{root, {odd}}});
  ASSERT_FALSE(fs::exists(odd));
  const std::string log = *cleaner::Logger(logs).Read(id);
  EXPECT_THAT(log, HasSubstr("\"pathBytes\":\""));
  EXPECT_THAT(log, HasSubstr("\"entryBytes\":\""));

  auto r = Undo(cleaner::Logger(logs), id, rootsOf({root}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Restored, 1);
  EXPECT_TRUE(r->Failed.empty()) << r->Failed[0].Reason;
  EXPECT_EQ(readFile(dir + "/var/home/u/cache/a/caf\xe9 \\ x.bin"), "bytes");
}

// A hand-edited log naming a path outside every folder of its rule, with a
// restore record planted to match, and one naming a folder that is no
// trash: both refused, nothing written outside the rule's folder.
TEST(UndoTest, RefusesWhatTheLogSendsOutsideTheRulesFolders) {
  const std::string logs = makeTempDir("logs"), dir = makeTempDir("planted");
  const std::string root = dir + "/cache", outside = dir + "/outside";
  writeFile(root + "/x/f", "f", 1600000000);
  writeFile(root + "/x/kept", "kept", 1600000000);
  fs::create_directories(outside);
  const std::string id = clean(logs, {{root, {root + "/x/f"}}});
  // The planted item and its record, dated within the clean.
  writeFile(homeTrash() + "/files/evil.txt", "evil", 1600000000);
  std::ofstream(homeTrash() + "/info/evil.txt.trashinfo")
      << trash::TrashInfoText(outside + "/evil.txt", ::time(nullptr));
  const std::string notATrash = makeTempDir("not-a-trash");
  fs::create_directories(notATrash + "/files");
  fs::create_directories(notATrash + "/info");
  writeFile(notATrash + "/files/x", "x", 1600000000);
  std::ofstream(notATrash + "/info/x.trashinfo") << trash::TrashInfoText(root + "/x/g", ::time(nullptr));
  {
    std::ofstream edit(logs + "/" + id + ".jsonl", std::ios::app);
    edit << fmt::format(R"({{"action":"trashing","path":"{}/evil.txt","files":1,"trash":"{}","entry":"evil.txt","rule":"rule0"}})",
                        outside, homeTrash())
         << "\n"
         << fmt::format(R"({{"action":"trashing","path":"{}/x/g","files":1,"trash":"{}","entry":"x","rule":"rule0"}})",
                        root, notATrash)
         << "\n";
  }
  auto r = Undo(cleaner::Logger(logs), id, rootsOf({root}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Restored, 1);
  EXPECT_EQ(readFile(root + "/x/f"), "f");
  ASSERT_EQ(r->Failed.size(), 2u);
  EXPECT_EQ(r->Failed[0].Path, outside + "/evil.txt");
  EXPECT_THAT(r->Failed[0].Reason, HasSubstr("outside the folders of the rule rule0"));
  EXPECT_EQ(r->Failed[1].Path, root + "/x/g");
  EXPECT_THAT(r->Failed[1].Reason, HasSubstr("is not a trash folder of this user"));
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(root + "/x/g"));
  EXPECT_EQ(readFile(homeTrash() + "/files/evil.txt"), "evil");
  EXPECT_EQ(readFile(notATrash + "/files/x"), "x");
  fs::remove(homeTrash() + "/files/evil.txt");
  fs::remove(homeTrash() + "/info/evil.txt.trashinfo");
}

// Freeing one clean removes exactly the trash entries it made, with their
// records, and leaves every other entry of the trash byte for byte: another
// clean's, the user's own, and one whose record no longer names the item.
// A freed clean can be neither freed again nor undone; an undone one is not
// freed.
TEST(FreeTest, RemovesExactlyTheCleansEntriesAndOnlyOnce) {
  const std::string logs = makeTempDir("logs"), dir = makeTempDir("free");
  const std::string a = dir + "/a", b = dir + "/b", c = dir + "/c";
  for (const auto& f : {a + "/whole/1", a + "/whole/2", a + "/part/3", a + "/part/keep", b + "/z/5", c + "/6"})
    writeFile(f, "text of " + f, 1600000000);
  const std::string cleanA = clean(logs, {{a, {a + "/whole/1", a + "/whole/2", a + "/part/3"}}});
  const std::string cleanB = clean(logs, {{b, {b + "/z/5"}}});
  const std::string cleanC = clean(logs, {{c, {c + "/6"}}});
  ASSERT_FALSE(cleanA.empty() || cleanB.empty() || cleanC.empty());
  // The user's own item, and C's record made to name something else.
  std::ofstream(homeTrash() + "/files/mine") << "the user's";
  std::ofstream(homeTrash() + "/info/mine.trashinfo") << trash::TrashInfoText(dir + "/mine", ::time(nullptr));
  auto logC = ReadCleanSessionLog(cleanC, *cleaner::Logger(logs).Read(cleanC));
  ASSERT_TRUE(logC && logC->Trashed.size() == 1);
  std::ofstream(homeTrash() + "/info/" + logC->Trashed[0].Entry + ".trashinfo")
      << trash::TrashInfoText(dir + "/elsewhere", ::time(nullptr));

  auto logA = ReadCleanSessionLog(cleanA, *cleaner::Logger(logs).Read(cleanA));
  ASSERT_TRUE(logA && logA->Trashed.size() == 2);
  std::map<std::string, FileState> want;
  for (const auto& [path, state] : snapshot(homeTrash())) {
    bool ofA = false;
    for (const auto& t : logA->Trashed)
      ofA = ofA || path.starts_with(homeTrash() + "/files/" + t.Entry) ||
            path == homeTrash() + "/info/" + t.Entry + ".trashinfo";
    if (!ofA) want[path] = state;
  }
  std::vector<std::string> seen;
  auto r = Free(cleaner::Logger(logs), cleanA, [&](const std::vector<std::string>& f) { seen = f; });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(seen, std::vector<std::string>{homeTrash()});
  EXPECT_EQ(r->Freed, 2);
  EXPECT_EQ(r->FilesFreed, 3);
  EXPECT_TRUE(r->Gone.empty() && r->Failed.empty());
  EXPECT_EQ(snapshot(homeTrash()), want);
  EXPECT_EQ(readFile(a + "/part/keep"), "text of " + a + "/part/keep");
  EXPECT_EQ(cleaner::FreedBy(cleaner::Logger(logs), cleanA), r->SessionID);

  // Once only, and never undone after.
  for (auto again : {Free(cleaner::Logger(logs), cleanA, nullptr).error(),
                     Undo(cleaner::Logger(logs), cleanA, rootsOf({a})).error(),
                     Free(cleaner::Logger(logs), r->SessionID, nullptr).error(),
                     Undo(cleaner::Logger(logs), r->SessionID, rootsOf({a})).error()})
    EXPECT_EQ(again.kind(), ErrorKind::kAlreadyDone) << again.message();
  // An undone clean is not freed; its items are back where they were.
  ASSERT_TRUE(Undo(cleaner::Logger(logs), cleanB, rootsOf({b})));
  auto undone = Free(cleaner::Logger(logs), cleanB, nullptr);
  ASSERT_FALSE(undone);
  EXPECT_EQ(undone.error().kind(), ErrorKind::kAlreadyDone);
  EXPECT_EQ(readFile(b + "/z/5"), "text of " + b + "/z/5");
  // An entry whose record names another path stays untouched.
  auto mismatched = Free(cleaner::Logger(logs), cleanC, nullptr);
  ASSERT_TRUE(mismatched);
  EXPECT_EQ(mismatched->Freed, 0);
  ASSERT_EQ(mismatched->Gone.size(), 1u);
  EXPECT_THAT(mismatched->Gone[0].Reason, HasSubstr("now holds something else"));
  EXPECT_EQ(readFile(homeTrash() + "/files/" + logC->Trashed[0].Entry), "text of " + c + "/6");
  EXPECT_EQ(readFile(homeTrash() + "/files/mine"), "the user's");
}

// A clean killed (SIGKILL) at random points: the undo brings back every item
// that left, whatever the moment; nothing is lost and, once the next start
// has tidied up, no restore record is left without its item.
TEST(UndoTest, EveryMovedItemComesBackAfterACleanKilledAnywhere) {
  std::mt19937 random(20261217);
  for (int round = 0; round < 8; round++) {
    const std::string logs = makeTempDir("logs"), dir = makeTempDir("killed");
    const std::string root = dir + "/cache";
    std::vector<std::string> files;
    std::map<std::string, std::string> want;
    for (int i = 0; i < 600; i++) {
      // Folders of which some are taken whole and some in part.
      const std::string f = fmt::format("{}/d{}/f{}", root, i % 40, i);
      files.push_back(f);
      want[f] = fmt::format("content {}", i);
      writeFile(f, want[f], 1600000000);
    }
    for (int k = 0; k < 40; k += 3) writeFile(fmt::format("{}/d{}/kept", root, k), "kept", 1600000000);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::vector<cleaner::RuleBatch> batches{{"rule0", {root}, {}, false}};
      for (const auto& f : files) batches[0].Items.push_back({f, static_cast<int64_t>(want[f].size())});
      (void)cleaner::Engine(cleaner::Logger(logs)).Clean(nullptr, batches, nullptr);
      ::_exit(0);
    }
    std::uniform_int_distribution<int> delay(0, 60000);
    ::usleep(static_cast<useconds_t>(delay(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    const auto ids = cleaner::Logger(logs).Sessions();
    if (!ids.empty()) {
      auto r = Undo(cleaner::Logger(logs), ids.front(), rootsOf({root}));
      if (!r) EXPECT_THAT(r.error().message(), HasSubstr("moved nothing to the trash")) << "round " << round;
      else EXPECT_TRUE(r->Failed.empty() && r->Taken.empty()) << "round " << round;
    }
    for (const auto& [f, text] : want) EXPECT_EQ(readFile(f), text) << "round " << round << ": " << f;
    // The next start's tidying: no record is left without its item.
    cleaner::RecoverInterruptedMoves(logs);
    // A child killed before its first move may not have made the trash yet.
    if (!fs::exists(homeTrash() + "/info")) continue;
    for (const auto& e : fs::directory_iterator(homeTrash() + "/info")) {
      std::string name = e.path().filename().string();
      name.resize(name.size() - std::string_view(".trashinfo").size());
      EXPECT_TRUE(fs::exists(fs::symlink_status(homeTrash() + "/files/" + name))) << "round " << round << ": " << name;
    }
  }
}

}  // namespace
}  // namespace tidyhawk::restore

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const std::string tmpl =
      tidyhawk::testsupport::MakeUniqueDir(tidyhawk::testsupport::TestRoot(), "th-restore-test").string();
  tidyhawk::restore::g_root = tmpl;
  for (const char* d : {"home", "data", "config", "cache"}) fs::create_directories(tmpl + "/" + d);
  ::setenv("HOME", (tmpl + "/home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (tmpl + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (tmpl + "/config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (tmpl + "/cache").c_str(), 1);
  ::setenv("GIO_USE_VFS", "local", 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  tidyhawk::testsupport::RemoveTree(tmpl);
  return rc;
}
