// The walker on POSIX systems: links, modes, other users (the Windows walker
// has its own tests in walker_windows_test.cc).
#include "scanner/walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <set>

#include <gtest/gtest.h>

#include "match/casefold.h"
#include "scanner/walker_internal.h"
#include "testsupport/temp_dir.h"

namespace tidyhawk::scanner {

using match::Glob;
using match::Lower;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder of our own in the build folder, removed afterwards (locked
// folders get their rights back first).
struct TempDir : testsupport::TempDir {
  TempDir() : testsupport::TempDir("th-walker") {}
};

// Missing parent folders are made on the way, so a test can name a nested file directly. The
// content is exactly `size` bytes, which the MinSize cases depend on.
void writeFile(const fs::path& p, size_t size = 1) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(size, 'x');
}

// Stamps access and modification time alike with now minus `age`. The ASSERT leaves only this
// helper, not the calling test. Call it after the file is written, because writing renews the
// modification time.
void setAge(const fs::path& p, std::chrono::seconds age) {
  struct timespec ts[2];
  const auto t = std::chrono::system_clock::now() - age;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // utimensat wants whole seconds and a remainder below 1000000000: 1700000000250000000 ns becomes
  // 1700000000 s and 250000000 ns. The remainder stays non-negative only for times after 1970,
  // which the ages used here keep to.
  ts[0].tv_sec = ts[1].tv_sec = ns / 1000000000;
  ts[0].tv_nsec = ts[1].tv_nsec = ns % 1000000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
}

// The reference: a plain single-threaded walk with lstat, never following
// links, keeping the regular files whose lower-cased relative path matches.
void simpleWalk(const std::string& dir, const std::string& rel, const Glob* glob, std::set<std::string>& out) {
  DIR* d = ::opendir(dir.c_str());
  // A folder that cannot be opened adds nothing and is no error, which is also what the tests
  // expect of the walker.
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string full = dir + "/" + name;
    // `rel` is the path below the root, empty at the root itself, so patterns see "sub/c.log"
    // while `out` gets the full path. Only the path is lowered here; the caller must compile the
    // glob from a lowered pattern.
    std::string r = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    // lstat describes the link itself, so a link is neither a folder nor a regular file and drops
    // through both branches. With stat, "sub/loop" would lead back into "sub" again and again.
    if (::lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      simpleWalk(full, r, glob, out);
    } else if (S_ISREG(st.st_mode) && (!glob || glob->Match(Lower(r)))) {
      out.insert(full);
    }
  }
  ::closedir(d);
}

std::set<std::string> paths(const FileList& v) {
  std::set<std::string> s;
  for (const auto& m : v) s.insert(m.Path);
  // The set swallows duplicates, so a size smaller than the list's reveals them. It has to be
  // EXPECT, since ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(s.size(), v.size()) << "a file came back twice";
  return s;
}

// The defaults switch the filters off: an empty age and a minimum size of 0 keep files of every
// age and size.
rules::Target target(std::string pattern, std::string maxAge = "", int64_t minSize = 0) {
  rules::Target t;
  t.Pattern = std::move(pattern);
  t.MaxAge = std::move(maxAge);
  t.MinSize = minSize;
  return t;
}

// A tree with everything a walker can trip over.
void buildTree(const fs::path& root) {
  writeFile(root / "a.log");
  writeFile(root / "B.LOG");
  writeFile(root / "History");
  writeFile(root / "sub/c.log");
  writeFile(root / "sub/deep/d.txt");
  writeFile(root / "sub/deep/deeper/e.LOG");
  writeFile(root / "with space & amp/é ñ.txt");
  writeFile(root / "ÜBER/Straße.TXT");
  // The bytes 0xff and 0xfe never occur in UTF-8, so this path must pass through the walk as plain
  // bytes. The space and the dot after the escapes also end them, as neither is a hex digit.
  writeFile(root / std::string("bad\xff name/x\xfe.bin"));
  fs::create_directories(root / "empty");
  fs::create_symlink(root / "a.log", root / "link-to-file");
  fs::create_symlink(root / "sub", root / "link-to-dir");
  // The link points at its own folder, so a walker that followed it would find "sub/loop/c.log",
  // "sub/loop/loop/c.log" and so on.
  fs::create_symlink(".", root / "sub/loop");
  // lstat succeeds on this link while stat fails, so it checks that a link without a target
  // neither stops the walk nor appears in the result.
  fs::create_symlink("/nonexistent/target", root / "dangling");
  // Enough folders for the workers to share the work.
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 5; ++j) writeFile(root / ("wide" + std::to_string(i)) / ("n" + std::to_string(j)) / "f.dat");
}

TEST(Walker, SameFilesAsASimpleWalk) {
  TempDir tmp;
  buildTree(tmp.path());
  // One Walker serves every pattern in turn, so nothing from one walk may show up in the next.
  Walker w;
  for (const char* pattern : {"", "**/*", "*.log", "**/*.log", "**/*.txt", "sub/*", "{*.log,sub/deep/*}",
                              "WITH SPACE & AMP/*", "über/*", "bad?name/*", "wide1?/*/f.dat", "**/deeper/**"}) {
    std::set<std::string> want;
    std::optional<Glob> glob;
    if (*pattern) glob = *Glob::Compile(Lower(pattern));
    simpleWalk(tmp.path().string(), "", glob ? &*glob : nullptr, want);
    auto got = w.Walk(Context::Background(), tmp.path().string(), target(pattern));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(paths(*got), want) << "pattern " << pattern;
    // These checks do not lean on the reference: no path may lead through a link or hold a doubled
    // slash.
    for (const auto& m : *got) {
      EXPECT_EQ(m.Path.find("link-to"), std::string::npos) << m.Path;
      EXPECT_EQ(m.Path.find("/loop/"), std::string::npos) << m.Path;
      EXPECT_EQ(m.Path.find("//"), std::string::npos) << m.Path;
    }
  }
}

TEST(Walker, CatalogueConsequences) {
  TempDir tmp;
  buildTree(tmp.path());
  const std::string root = tmp.path().string();
  Walker w;
  auto everything = w.Walk(Context::Background(), root, target(""));
  ASSERT_TRUE(everything);
  EXPECT_TRUE(paths(*everything).contains(root + "/a.log"));  // the empty pattern takes the root's own files

  auto below = w.Walk(Context::Background(), root, target("**/*"));
  ASSERT_TRUE(below);
  EXPECT_FALSE(paths(*below).contains(root + "/a.log"));
  EXPECT_TRUE(paths(*below).contains(root + "/sub/c.log"));

  auto logs = w.Walk(Context::Background(), root + "/", target("*.log"));  // a trailing "/" is not doubled
  ASSERT_TRUE(logs);
  EXPECT_EQ(paths(*logs), (std::set<std::string>{root + "/a.log", root + "/B.LOG"}));

  // The star may match nothing, and case does not count, so "history*" finds "History".
  auto history = w.Walk(Context::Background(), root, target("history*"));
  ASSERT_TRUE(history);
  EXPECT_EQ(paths(*history), std::set<std::string>{root + "/History"});

  // The root itself may be a link; it is followed.
  fs::create_symlink(root + "/sub", tmp.path().parent_path() / (tmp.path().filename().string() + "-link"));
  // The link lies beside the temporary folder, not in it, so it is removed by hand, and before the
  // ASSERT, which could otherwise leave the test with the link still there.
  const std::string linked = root + "-link";
  auto viaLink = w.Walk(Context::Background(), linked, target("*.log"));
  fs::remove(linked);
  ASSERT_TRUE(viaLink);
  // Results carry the root as the caller named it, "-link/c.log", and not the resolved "sub".
  // "deep/deeper/e.LOG" stays out because "*.log" covers only the root's own level.
  EXPECT_EQ(paths(*viaLink), std::set<std::string>{linked + "/c.log"});
}

TEST(Walker, RootErrorsAndBadPatterns) {
  TempDir tmp;
  writeFile(tmp.path() / "f.txt");
  Walker w;
  auto missing = w.Walk(Context::Background(), (tmp.path() / "nope").string(), target(""));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotFound());

  // The root is missing here too, so the pattern error shows which of the two checks comes first.
  auto bad = w.Walk(Context::Background(), (tmp.path() / "nope").string(), target("[abc"));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("bad pattern"), std::string::npos);  // before the root is looked at

  // A context cancelled beforehand must give an error, not an empty list. The next walk takes
  // another Background context and must succeed, so a cancel may not reach beyond its own context.
  auto ctx = Context::Background();
  ctx->Cancel();
  auto cancelled = w.Walk(ctx, tmp.path().string(), target(""));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), ErrorKind::kCancelled);

  // A root that is a regular file gives success with an empty list, whereas a missing root is an
  // error.
  auto file = w.Walk(Context::Background(), (tmp.path() / "f.txt").string(), target(""));
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->empty());
}

TEST(Walker, MinSize) {
  TempDir tmp;
  writeFile(tmp.path() / "s99", 99);
  writeFile(tmp.path() / "s100", 100);
  writeFile(tmp.path() / "s101", 101);
  // The limit is inclusive: 100 keeps s100 and drops s99. A negative minimum acts like 0, and a
  // minimum above every size gives an empty list, still a success.
  struct {
    int64_t min;
    std::set<std::string> names;
  } cases[] = {{100, {"s100", "s101"}}, {0, {"s99", "s100", "s101"}}, {-5, {"s99", "s100", "s101"}}, {102, {}}};
  for (const auto& c : cases) {
    auto got = Walker().Walk(Context::Background(), tmp.path().string(), target("", "", c.min));
    ASSERT_TRUE(got);
    std::set<std::string> names;
    for (const auto& m : *got) names.insert(fs::path(m.Path).filename().string());
    EXPECT_EQ(names, c.names) << "min " << c.min;
  }
  // The size comes back with the match even when no minimum size was asked for.
  auto got = Walker().Walk(Context::Background(), tmp.path().string(), target("s101"));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].Size, 101);
}

TEST(Walker, MaxAge) {
  TempDir tmp;
  const std::pair<const char*, std::chrono::seconds> files[] = {
      {"d8", 8 * 24h}, {"d6", 6 * 24h}, {"h37", 37h}, {"h35", 35h}, {"now", 0s}};
  for (const auto& [name, age] : files) {
    writeFile(tmp.path() / name);
    setAge(tmp.path() / name, age);
  }
  const std::set<std::string> all = {"d8", "d6", "h37", "h35", "now"};
  // Despite its name, the limit keeps files older than it: "36h" takes h37 and leaves h35. Spaces
  // around the text are ignored. Zero, negative and unparsable ages switch the filter off, so even
  // the file just written is returned; unlike a bad pattern, they do not fail the walk.
  struct {
    const char* maxAge;
    std::set<std::string> names;
  } cases[] = {{"7d", {"d8"}},      {" 36h ", {"d8", "d6", "h37"}}, {"1h30m", {"d8", "d6", "h37", "h35"}},
               {"0d", all},         {"-2d", all},                   {"1.5d", all},
               {"7D", all},         {"abc", all},                   {"", all}};
  for (const auto& c : cases) {
    auto got = Walker().Walk(Context::Background(), tmp.path().string(), target("", c.maxAge));
    ASSERT_TRUE(got);
    std::set<std::string> names;
    for (const auto& m : *got) names.insert(fs::path(m.Path).filename().string());
    EXPECT_EQ(names, c.names) << "max age \"" << c.maxAge << "\"";
  }
}

TEST(Walker, ParseMaxAge) {
  using std::chrono::nanoseconds;
  // Days take whole numbers only ("1.5d" fails, "1.5h" is 90 minutes), units are lower case, and a
  // bare number needs a unit unless it is 0. The upper bound is that of signed 64-bit nanoseconds,
  // about 9.22337204e18: 106751 days are 9.2232864e18 and fit, 106752 days are 9.2233728e18 and
  // must be an error rather than wrap around.
  struct {
    const char* text;
    std::optional<nanoseconds> want;  // nullopt: an error
  } cases[] = {
      {"7d", 7 * 24h},    {" 36h ", 36h},   {"+3d", 72h},     {"-2d", -48h},      {"0d", 0h},
      {"", 0h},           {"0", 0h},        {"72h", 72h},     {"1h30m", 90min},   {"1.5h", 90min},
      {".5h", 30min},     {"90m", 90min},   {"1s500ms", 1500ms}, {"2us", 2us},    {"2\xc2\xb5s", 2us},
      {"3ns", 3ns},       {"-1.5h", -90min}, {"1.5d", {}},    {"7D", {}},         {"abc", {}},
      {"d", {}},          {"5", {}},        {"1h 30m", {}},   {"h", {}},          {"1x", {}},
      {"106751d", 106751 * 24h}, {"106752d", {}}, {"99999999999999999999h", {}}, {"3000000h", {}},
  };
  for (const auto& c : cases) {
    auto got = ParseMaxAge(c.text);
    // This asks whether a value is expected, not whether it is non-zero: the empty text wants a
    // successful 0.
    if (c.want) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().message();
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
}

// Runs `fn` as the unprivileged user "nobody" in a child process and returns
// the lines it wrote, or nullopt when the switch is impossible.
std::optional<std::set<std::string>> asNobody(const std::function<std::vector<std::string>()>& fn) {
  int p[2];
  if (::pipe(p) != 0) return std::nullopt;
  pid_t pid = ::fork();
  // Every way out of this branch is _exit, so the child never returns into the test: its copy of
  // the TempDir is not destroyed, which would remove the folder under the parent, and no exit
  // handlers run twice.
  if (pid == 0) {
    ::close(p[0]);
    // Groups go first and the user last, because after setuid the process no longer has the right
    // to change its groups. Status 77 reaches the caller as nullopt.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(77);
    std::string text;
    for (const auto& line : fn()) text += line + "\n";
    ssize_t off = 0;
    // A pipe may take less than it is offered, so the rest is sent in further rounds.
    while (off < static_cast<ssize_t>(text.size())) {
      ssize_t n = ::write(p[1], text.data() + off, text.size() - static_cast<size_t>(off));
      if (n <= 0) ::_exit(1);
      off += n;
    }
    ::_exit(0);
  }
  ::close(p[1]);
  // The parent has closed its own write end by now; otherwise read would never report the end. It
  // reads everything before waitpid, because a child with more text than the pipe holds would
  // block while the parent waited for it.
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(p[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(p[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal and any non-zero status give nullopt, so partial text is never taken for a
  // result.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  std::set<std::string> lines;
  size_t start = 0;
  // Each line ends in a newline, so nothing is left after the last one: "a\nb\n" gives "a" from 0
  // and "b" from 2, then the search from 4 finds no more. Empty text gives an empty set.
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.insert(text.substr(start, nl - start));
  return lines;
}

TEST(Walker, UnreadableFolderIsSkipped) {
  TempDir tmp;
  const std::string root = tmp.path().string();
  writeFile(tmp.path() / "ok/a.txt");
  writeFile(tmp.path() / "locked/secret.txt");
  writeFile(tmp.path() / "locked/inner/b.txt");
  writeFile(tmp.path() / "top.txt");
  // The unprivileged child must be able to list and enter the root, or the walk would fail there
  // instead of at "locked".
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  // Done after the files inside are written, since without rights an ordinary user could no longer
  // create them.
  fs::permissions(tmp.path() / "locked", fs::perms::none);
  const std::set<std::string> want = {root + "/ok/a.txt", root + "/top.txt"};

  // An error travels as a line of text, because the walk may run in the child, where a failed
  // expectation would not reach the parent's test result. Such a line matches no wanted path, so
  // the comparison fails and shows the message.
  auto walk = [root]() {
    std::vector<std::string> lines;
    auto got = Walker().Walk(Context::Background(), root, target(""));
    if (!got) return std::vector<std::string>{"error: " + got.error().message()};
    for (const auto& m : *got) lines.push_back(m.Path);
    return lines;
  };
  if (::geteuid() != 0) {
    auto lines = walk();
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), want);
    return;
  }
  // As root every folder is readable; the case needs an ordinary user.
  auto lines = asNobody(walk);
  if (!lines) GTEST_SKIP() << "cannot switch to an unprivileged user";
  EXPECT_EQ(*lines, want);
}

TEST(Walker, CancelledDuringTheWalkReturnsNothing) {
  TempDir tmp;
  for (int i = 0; i < 300; ++i) writeFile(tmp.path() / ("d" + std::to_string(i % 30)) / ("f" + std::to_string(i)));
  auto ctx = Context::Background();
  // A pattern that never matches keeps the walk busy listing.
  std::thread canceller([&] { ctx->Cancel(); });
  auto got = Walker().Walk(ctx, tmp.path().string(), target("**/nothing"));
  // Joined before any check, as the thread uses `ctx` by reference and destroying a thread still
  // joinable ends the program.
  canceller.join();
  // Either the cancel came first (error, no list) or the walk had ended.
  if (!got) EXPECT_EQ(got.error().kind(), ErrorKind::kCancelled);
  else EXPECT_TRUE(got->empty());
  EXPECT_GE(Walker::Workers(), 4);
  EXPECT_LE(Walker::Workers(), 32);
}


// What the walk read on its way is kept with each match, so that nothing
// after it asks again by path.
TEST(Walker, KeepsWhatItReadOfFilesAndFolders) {
  TempDir tmp;
  const fs::path root = tmp.path() / "root";
  writeFile(root / "old.bin");
  writeFile(root / "sub" / "new.bin");
  setAge(root / "old.bin", 48h);
  struct stat oldSt, rootSt;
  ASSERT_EQ(::lstat((root / "old.bin").c_str(), &oldSt), 0);
  ASSERT_EQ(::stat(root.c_str(), &rootSt), 0);

  // The default target filters nothing, so both files come back. They lie in two folders, which
  // lets the loop check the facts of the root and of "sub".
  auto files = Walker().Walk(Context::Background(), root.string(), {});
  ASSERT_TRUE(files.has_value());
  ASSERT_EQ(files->size(), 2u);
  for (size_t i = 0; i < files->size(); ++i) {
    const FileList::FileFacts facts = files->FactsAt(i);
    EXPECT_TRUE(facts.Flags & FileList::FileFacts::kModified);
    EXPECT_TRUE(facts.Flags & FileList::FileFacts::kOwner);
    EXPECT_FALSE(facts.Flags & FileList::FileFacts::kNotMine);
    // Only this file has a time set well in the past; the kept value is compared in whole seconds
    // with what lstat reported.
    if (files->NameAt(i) == "old.bin") {
      EXPECT_EQ(facts.Modified, oldSt.st_mtim.tv_sec);
    }
    // Folder facts are stored per folder, not per file: FolderOf turns the match's index into the
    // folder's.
    const FileList::FolderFacts folder = files->FolderFactsAt(files->FolderOf(i));
    EXPECT_TRUE(folder.known());
    EXPECT_TRUE(folder.Flags & FileList::FolderFacts::kWritable);
    EXPECT_TRUE(folder.Flags & FileList::FolderFacts::kMine);
    EXPECT_FALSE(folder.Flags & FileList::FolderFacts::kSticky);
  }
  // A sticky folder of another user: its entries are not ours to remove.
  // (Only root can make one for another user.)
  if (::geteuid() == 0) {
    const fs::path shared = tmp.path() / "shared";
    writeFile(shared / "f");
    ASSERT_EQ(::chown(shared.c_str(), 4242, 4242), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const int fd = ::open(shared.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // The user is an argument, so one open folder can be judged for two users without switching
    // the process. The flag tells whether the sticky bit restricts that user, not merely whether
    // the mode has it: the same 01777 folder gives no for 0 and yes for 4343, who does not own it.
    const FileList::FolderFacts asRoot = FolderFactsOf(fd, 0), asOther = FolderFactsOf(fd, 4343);
    ::close(fd);
    EXPECT_FALSE(asRoot.Flags & FileList::FolderFacts::kSticky);  // root may remove anything
    EXPECT_TRUE(asOther.Flags & FileList::FolderFacts::kSticky);
    EXPECT_FALSE(asOther.Flags & FileList::FolderFacts::kMine);
  }
}

// The reference for whole folders: a folder (not the root) is whole when it
// has entries and each is a regular file that matches or a whole folder.
bool wholeRef(const std::string& dir, const std::string& rel, const Glob* glob, std::map<std::string, uint32_t>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  // Once this turns false the loop still goes on, because whole folders further down must be
  // recorded even when this one is not.
  bool whole = true;
  uint32_t entries = 0;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // Direct entries only: a subfolder counts as one, however much it holds.
    entries++;
    const std::string full = dir + "/" + name, r = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0) {
      whole = false;
    } else if (S_ISDIR(st.st_mode)) {
      if (!wholeRef(full, r, glob, out)) whole = false;
    } else if (!S_ISREG(st.st_mode) || (glob && !glob->Match(Lower(r)))) {
      whole = false;
    }
  }
  ::closedir(d);
  // Without the count an empty folder would pass, as nothing in it spoke against it.
  whole = whole && entries > 0;
  // The root is never recorded. The key ends in a slash so that it compares equal to the walker's
  // FolderPath.
  if (whole && !rel.empty()) out[dir + "/"] = entries;
  return whole;
}

// The walk records the folders it saw whole, with their entry counts: a link,
// an empty folder, a file left out anywhere below keeps a folder from it.
TEST(Walker, RecordsTheFoldersItSawWhole) {
  TempDir tmp;
  const fs::path root = tmp.path() / "root";
  buildTree(root);
  writeFile(root / "cache/a/1.dat");
  writeFile(root / "cache/a/2.dat");
  writeFile(root / "cache/a/b/3.dat");
  writeFile(root / "cache/e/4.dat");
  // Both "e" and "l" hold a file that may match, yet an empty subfolder in one and a link in the
  // other keep them from being whole.
  fs::create_directories(root / "cache/e/empty");
  writeFile(root / "cache/l/5.dat");
  fs::create_symlink("5.dat", root / "cache/l/link");
  for (const char* pattern : {"", "**/*.dat", "**/*.log", "cache/**", "*/a/*"}) {
    SCOPED_TRACE(pattern);
    std::optional<Glob> glob;
    if (*pattern) glob = *Glob::Compile(Lower(pattern));
    std::map<std::string, uint32_t> want;
    wholeRef(root.string(), "", glob ? &*glob : nullptr, want);
    auto got = Walker().Walk(Context::Background(), root.string(), target(pattern));
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->WholeKnown());
    std::map<std::string, uint32_t> seen;
    // A count of 0 stands for "not whole", so only folders above 0 go into the comparison.
    for (uint32_t f = 0; f < got->FolderCount(); ++f)
      if (got->WholeEntriesAt(f) > 0) seen[got->FolderPath(f)] = got->WholeEntriesAt(f);
    EXPECT_EQ(seen, want);
  }
  // The reference is itself held against answers counted by hand: "cache/a" has 1.dat, 2.dat and
  // the folder b, which makes 3. If the folder were absent, the lookup would give 0 and fail.
  std::map<std::string, uint32_t> everything;
  wholeRef(root.string(), "", nullptr, everything);
  EXPECT_EQ(everything[(root / "cache/a/").string()], 3u);
  EXPECT_FALSE(everything.contains((root / "cache/e/").string()));
  EXPECT_FALSE(everything.contains((root / "cache/l/").string()));
}

// A hard disk is told by its queue's rotational flag, a partition by its
// disk's; the layout is sysfs's, made in a folder of ours.
TEST(Walker, TellsASpinningDiskFromItsSysfsEntry) {
  TempDir tmp;
  const fs::path sys = tmp.path() / "sys";
  const fs::path disks = sys / "devices" / "pci" / "block";
  auto disk = [&](const std::string& name, const char* rotational) {
    fs::create_directories(disks / name / "queue");
    std::ofstream(disks / name / "queue" / "rotational") << rotational << "\n";
  };
  disk("sda", "1");
  disk("nvme0n1", "0");
  // The partition gets no queue folder of its own, so the answer for 8:1 can only come from "sda"
  // above it.
  fs::create_directories(disks / "sda" / "sda1");
  std::ofstream(disks / "sda" / "sda1" / "partition") << "1\n";
  fs::create_directories(sys / "dev" / "block");
  // Entries are named major:minor, so makedev(8, 0) is looked up as "8:0" and the link leads to
  // the disk's folder.
  fs::create_symlink(disks / "sda", sys / "dev" / "block" / "8:0");
  fs::create_symlink(disks / "sda" / "sda1", sys / "dev" / "block" / "8:1");
  fs::create_symlink(disks / "nvme0n1", sys / "dev" / "block" / "259:0");
  EXPECT_TRUE(RotationalDevice(makedev(8, 0), sys.string()));
  EXPECT_TRUE(RotationalDevice(makedev(8, 1), sys.string()));
  EXPECT_FALSE(RotationalDevice(makedev(259, 0), sys.string()));
  EXPECT_FALSE(RotationalDevice(makedev(0, 42), sys.string()));  // tmpfs and the like have no entry

  // A hypervisor's disk says "rotational" whatever backs it: virtio and a
  // SCSI disk named by its hypervisor are not taken for spinning disks, nor
  // a mapped device over one; a mapped device over a real hard disk is.
  disk("vda", "1");
  fs::create_directories(sys / "bus" / "virtio");
  fs::create_directories(disks / "vda" / "device");
  // The bus shows in where this link leads: its target's last part is "virtio". "sda" has no
  // device folder at all and still counts as spinning, so missing details do not rule a disk out.
  fs::create_symlink(sys / "bus" / "virtio", disks / "vda" / "device" / "subsystem");
  disk("sdb", "1");
  fs::create_directories(disks / "sdb" / "device");
  // The vendor is padded with spaces to eight characters, so the name must be recognised despite
  // the padding.
  std::ofstream(disks / "sdb" / "device" / "vendor") << "QEMU    \n";
  disk("dm-0", "1");
  fs::create_directories(disks / "dm-0" / "slaves");
  // "dm-0" says "1" for itself, so the false expected below must come from the disk listed under
  // its slaves.
  fs::create_symlink(disks / "vda", disks / "dm-0" / "slaves" / "vda");
  disk("dm-1", "1");
  fs::create_directories(disks / "dm-1" / "slaves");
  // This slave is a partition, so the answer takes two steps: from "dm-1" to "sda1", then to its
  // disk "sda".
  fs::create_symlink(disks / "sda" / "sda1", disks / "dm-1" / "slaves" / "sda1");
  fs::create_symlink(disks / "vda", sys / "dev" / "block" / "254:0");
  fs::create_symlink(disks / "sdb", sys / "dev" / "block" / "8:16");
  fs::create_symlink(disks / "dm-0", sys / "dev" / "block" / "253:0");
  fs::create_symlink(disks / "dm-1", sys / "dev" / "block" / "253:1");
  EXPECT_FALSE(RotationalDevice(makedev(254, 0), sys.string()));
  EXPECT_FALSE(RotationalDevice(makedev(8, 16), sys.string()));
  EXPECT_FALSE(RotationalDevice(makedev(253, 0), sys.string()));
  EXPECT_TRUE(RotationalDevice(makedev(253, 1), sys.string()));
}

}  // namespace
}  // namespace tidyhawk::scanner
