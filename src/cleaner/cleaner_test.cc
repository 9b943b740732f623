#include "cleaner/cleaner.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cleaner/remove.h"
#include "cleaner/testenv.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tidyhawk::cleaner {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsSubsetOf;
using ::testing::StartsWith;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

// A path in the system's form: "/" in the fixtures' literals stands for the
// separator.
std::string S(std::string s) {
  for (auto& c : s)
    if (c == '/') c = kSep;
  return s;
}

// A path as the session log writes it: "/" between components everywhere.
std::string L(std::string s) {
  for (auto& c : s)
    if (c == '\\') c = '/';
  return s;
}

// The fixture trash: $XDG_DATA_HOME/Trash. Under wine that is the Recycle
// Bin, the Linux folder seen through drive Z:, whose entries name the Linux
// paths of what they hold.
std::string trashFolder() {
#ifdef _WIN32
  return "Z:" + S(std::string(std::getenv("XDG_DATA_HOME")) + "/Trash");
#else
  return std::string(std::getenv("XDG_DATA_HOME")) + "/Trash";
#endif
}

std::string fromTrashInfo(const std::string& path) {
#ifdef _WIN32
  using ToDos = WCHAR*(CDECL*)(LPCSTR);
  static const auto toDos =
      reinterpret_cast<ToDos>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (!toDos) return path;
  WCHAR* w = toDos(path.c_str());
  if (!w) return path;
  std::wstring dos(w);
  HeapFree(GetProcessHeap(), 0, w);
  if (dos.starts_with(L"\\\\?\\")) dos = dos.substr(4);
  return fs::path(dos).string();
#else
  return path;
#endif
}

// The original paths of everything in the fixture trash whose data file is
// there too.
std::set<std::string> TrashedOriginals() {
  const std::string trash = trashFolder();
  std::set<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(trash + S("/info"), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(".trashinfo")) continue;
    const std::string data = trash + S("/files/") + name.substr(0, name.size() - 10);
    if (!fs::exists(fs::symlink_status(data))) continue;
    std::istringstream in(ReadFile(it->path().string()));
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("Path=")) out.insert(fromTrashInfo(line.substr(5)));
  }
  return out;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_);
    ops_ = SystemEngineOps();
  }

  // Makes a file of size bytes (and its folders) and gives its item.
  Item File(const std::string& path, int64_t size = 10) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << std::string(static_cast<size_t>(size), 'x');
    return Item{path, size};
  }

  CleanResult Run(const std::vector<RuleBatch>& batches, Context::Ptr ctx = nullptr) {
    Engine engine(Logger(logs_), ops_);
    auto r = engine.Clean(ctx, batches, [this](const CleanProgress& p) { progress_.push_back(p); });
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r.value_or(CleanResult{});
  }

  // The log's lines; with withMoves false, without the "trashing" lines our
  // own trash writes ahead of each move (the other systems' trash has none).
  std::vector<Json> Log(const CleanResult& r, bool withMoves = false) {
    std::vector<Json> lines;
    std::istringstream in(ReadFile(logs_ + S("/") + r.SessionID + ".jsonl"));
    for (std::string line; std::getline(in, line);) {
      Json j = Json::parse(line);
      if (withMoves || j["action"] != "trashing") lines.push_back(std::move(j));
    }
    return lines;
  }
  static std::vector<std::string> Actions(const std::vector<Json>& log) {
    std::vector<std::string> a;
    for (const Json& j : log) a.push_back(j["action"]);
    return a;
  }

  // A trash road that fails for the given paths and works for the rest.
  void FailTrashFor(std::set<std::string> failing, std::string message = "simulated failure") {
    ops_.Hooks.Inject = [failing, message](const std::string& p, bool) -> Status {
      if (failing.contains(p)) return Fail(message);
      return Ok();
    };
  }

  const std::string base_ = testing::MakeTempDir("engine");
  const std::string logs_ = base_ + S("/logs");
  const std::string root_ = base_ + S("/root");
  EngineOps ops_;
  std::vector<CleanProgress> progress_;
};

TEST_F(EngineTest, EmptyListOfBatches) {
  auto ctx = Context::Background();
  ctx->Cancel();  // nothing to cancel: the clean still ends normally
  const CleanResult r = Run({}, ctx);
  EXPECT_FALSE(r.Cancelled);
  EXPECT_FALSE(r.SessionID.empty());
  EXPECT_EQ(r.FilesRemoved + r.BytesFreed + r.BytesReclaimed + r.Errors + r.Skipped, 0);
  EXPECT_TRUE(r.ErrorSamples.empty());
  ASSERT_EQ(progress_.size(), 2u);
  for (const CleanProgress& p : progress_) {
    EXPECT_EQ(p.FilesTotal, 0);
    EXPECT_EQ(p.Percent, 100);
  }
  const auto log = Log(r);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["action"], "session_end");
  EXPECT_EQ(log[0]["error"], "0 errors, 0 skipped");
  EXPECT_FALSE(log[0].contains("files"));
  EXPECT_FALSE(log[0].contains("size"));
}

TEST_F(EngineTest, CancelledBeforeTheStart) {
  const Item a = File(root_ + S("/a.tmp"));
  auto ctx = Context::Background()->Derive();
  ctx->Cancel();
  const CleanResult r = Run({{"rule", {root_}, {a}, false}}, ctx);
  EXPECT_TRUE(r.Cancelled);
  EXPECT_EQ(r.FilesRemoved, 0);
  EXPECT_TRUE(fs::exists(a.Path));
  EXPECT_THAT(Actions(Log(r)), ElementsAre("session_cancelled"));
  ASSERT_EQ(progress_.size(), 2u);
  EXPECT_EQ(progress_.back().FilesTotal, 1);
  EXPECT_EQ(progress_.back().FilesDone, 0);
}

// What the exclusions keep is out of the clean's count of files, never
// counted as done: from the first report when the caller counted it
// beforehand, else once its batch is planned.
TEST_F(EngineTest, KeptFilesLeaveTheCount) {
  for (const int64_t beforehand : {0, 1}) {
    SCOPED_TRACE(beforehand);
    progress_.clear();
    const Item a = File(root_ + S("/a.tmp"));
    const Item kept = File(root_ + S("/keep.tmp"));
    const Item b = File(root_ + S("/b.tmp"));
    RuleBatch batch{"rule", {root_}, {a, kept, b}, false};
    batch.Exclusions = {kept.Path};
    batch.KeptBeforehand = beforehand;
    const CleanResult r = Run({batch});
    EXPECT_EQ(r.FilesRemoved, 2);
    EXPECT_TRUE(fs::exists(kept.Path));
    ASSERT_FALSE(progress_.empty());
    EXPECT_EQ(progress_.front().FilesTotal, 3 - beforehand);
    EXPECT_EQ(progress_.back().FilesTotal, 2);
    EXPECT_EQ(progress_.back().FilesDone, 2);
    EXPECT_DOUBLE_EQ(progress_.back().Percent, 100);
    fs::remove(kept.Path);
  }
}

TEST_F(EngineTest, CancelledBetweenTargets) {
  // R/a holds x and an unmatched u that another program deletes during the
  // clean: an uncancelled batch would prune R/a; a cancelled one is not pruned.
  const Item x = File(root_ + S("/a/x"));
  const std::string u = File(root_ + S("/a/u")).Path;
  const Item y = File(root_ + S("/b/y"));
  const Item z = File(base_ + S("/other/z"));
  auto ctx = Context::Background()->Derive();
  ops_.Hooks.Inject = [&](const std::string&, bool) -> Status {
    fs::remove(u);
    ctx->Cancel();
    return Ok();
  };
  const CleanResult r = Run({{"first", {root_}, {x, y}, false}, {"second", {base_ + S("/other")}, {z}, false}},
                       ctx);
  EXPECT_TRUE(r.Cancelled);
  EXPECT_EQ(r.FilesRemoved, 1);
  EXPECT_FALSE(fs::exists(x.Path));
  EXPECT_TRUE(fs::is_directory(root_ + S("/a"))) << "a cancelled batch was pruned";
  EXPECT_TRUE(fs::exists(y.Path));
  EXPECT_TRUE(fs::exists(z.Path));
  EXPECT_THAT(Actions(Log(r)), ElementsAre("trashed", "session_cancelled"));
#ifndef _WIN32
  // Our own trash: the item's line, naming its entry, came before the move.
  const auto moves = Log(r, true);
  EXPECT_THAT(Actions(moves), ElementsAre("trashing", "trashed", "session_cancelled"));
  EXPECT_EQ(moves[0]["path"], x.Path);
  EXPECT_TRUE(fs::exists(moves[0]["trash"].get<std::string>() + "/files/" + moves[0]["entry"].get<std::string>()));
#endif
  EXPECT_EQ(progress_.back().FilesDone, 1);
}

TEST_F(EngineTest, RefusedPathsAndRemovalsThroughTheTrash) {
  std::vector<Item> items;
  int64_t bytes = 0;
  for (int i = 0; i < 8; i++) {
    items.push_back(File(root_ + S("/f") + std::to_string(i) + ".tmp", 100 + i));
    bytes += 100 + i;
  }
  const Item sibling = File(base_ + S("/root2/x.tmp"));          // name begins like the root
  const Item escaping{root_ + S("/../outside/y.tmp"), 5};        // leaves the root through ".."
  File(base_ + S("/outside/y.tmp"));
  items.insert(items.begin() + 3, sibling);
  items.push_back(escaping);

  const CleanResult r = Run({{"temp", {root_}, items, false}});
  EXPECT_EQ(r.Errors, 2);
  EXPECT_EQ(r.FilesRemoved, 8);
  EXPECT_EQ(r.BytesFreed, bytes);
  EXPECT_EQ(r.BytesReclaimed, 0);
  EXPECT_THAT(r.ErrorSamples,
              ElementsAre(sibling.Path + ": path is outside the rule's target directories",
                          escaping.Path + ": path is outside the rule's target directories"));
  ASSERT_EQ(r.Failures.size(), 1u) << "one cause, one group";
  EXPECT_EQ(r.Failures[0].Reason, "path is outside the rule's target directories");
  EXPECT_EQ(r.Failures[0].Files, 2);
  EXPECT_THAT(r.Failures[0].Paths, ElementsAre(sibling.Path, escaping.Path));
  EXPECT_TRUE(fs::exists(sibling.Path));
  EXPECT_TRUE(fs::exists(base_ + S("/outside/y.tmp")));
  EXPECT_TRUE(fs::is_directory(root_));

  const CleanProgress& last = progress_.back();
  EXPECT_EQ(last.FilesDone, 8);
  EXPECT_EQ(last.FilesTotal, 10);
  EXPECT_DOUBLE_EQ(last.Percent, 80);
  EXPECT_EQ(last.BytesCleaned, bytes);
  EXPECT_EQ(last.CurrentRule, "temp");
  EXPECT_EQ(last.CurrentPath, ShortenPath(root_ + S("/f7.tmp")));

  std::vector<std::string> removed;
  for (const Item& i : items)
    if (i.Path.starts_with(root_ + S("/f"))) removed.push_back(i.Path);
  EXPECT_THAT(removed, IsSubsetOf(TrashedOriginals()));
  for (const auto& p : removed) EXPECT_FALSE(fs::exists(p));

  const auto log = Log(r);
  EXPECT_THAT(Actions(log), ElementsAre("error", "error", "trashed", "trashed", "trashed", "trashed",
                                        "trashed", "trashed", "trashed", "trashed", "session_end"));
  EXPECT_EQ(log[2]["path"], L(root_ + S("/f0.tmp")));
  EXPECT_EQ(log[2]["files"], 1);
  EXPECT_EQ(log[2]["size"], 100);
  EXPECT_EQ(log.back()["error"], "2 errors, 0 skipped");
}

TEST_F(EngineTest, FailedCollapsedFolderCountsEveryItem) {
  std::vector<Item> items;
  for (int d = 0; d < 10; d++)
    for (int f = 0; f < 50; f++)
      items.push_back(File(fmt::format("{}/cache/d{}/f{}", root_, d, f), 1));
  FailTrashFor({root_ + S("/cache")}, "no room in the trash");
  const CleanResult r = Run({{"cache", {root_}, items, false}});
  EXPECT_EQ(r.Errors, 500);
  EXPECT_EQ(r.FilesRemoved, 0);
  EXPECT_THAT(r.ErrorSamples, ElementsAre(root_ + S("/cache: no room in the trash")));
  ASSERT_EQ(r.Failures.size(), 1u);
  EXPECT_EQ(r.Failures[0].Reason, "no room in the trash") << "the cause, without the path";
  EXPECT_EQ(r.Failures[0].Files, 500) << "every item of the folder";
  EXPECT_THAT(r.Failures[0].Paths, ElementsAre(root_ + S("/cache")));
  EXPECT_THAT(Actions(Log(r)), ElementsAre("error", "session_end"));
  EXPECT_EQ(progress_.back().FilesDone, 500);
  EXPECT_TRUE(fs::exists(items.front().Path));
}

TEST_F(EngineTest, TwelveFailuresKeepTenSamples) {
  std::vector<Item> items;
  std::set<std::string> failing;
  for (int i = 0; i < 12; i++) {
    items.push_back(File(root_ + S(fmt::format("/f{:02d}", i))));
    failing.insert(items.back().Path);
  }
  FailTrashFor(failing);
  const CleanResult r = Run({{"rule", {root_}, items, false}});
  EXPECT_EQ(r.Errors, 12);
  std::vector<std::string> want;
  for (int i = 0; i < 10; i++) want.push_back(items[static_cast<size_t>(i)].Path + ": simulated failure");
  EXPECT_THAT(r.ErrorSamples, ElementsAreArray(want));
  const auto log = Log(r);
  const auto actions = Actions(log);
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "error"), 12);
  EXPECT_EQ(log.back()["error"], "12 errors, 0 skipped");
  EXPECT_EQ(log.front()["rule"], "rule") << "error lines name the rule too";
}

TEST_F(EngineTest, PermanentRuleBypassesTheTrash) {
  const std::string a = root_ + S("/A"), b = root_ + S("/B");
  const Item ax = File(a + S("/cache/x"), 100), ay = File(a + S("/cache/y"), 200), top = File(a + S("/top"), 1);
  const Item bq = File(b + S("/p/q"), 1000), br = File(b + S("/p/r"), 2000), bs = File(b + S("/s"), 4);
  // A link inside a folder deleted outright is never followed: what it points
  // at stays. A scan never reports a link; one named as an item means the disk
  // changed, so on POSIX systems it is left and counted as skipped.
  const std::string sentinel = File(base_ + S("/elsewhere/keep")).Path;
#ifdef _WIN32
  File(b + S("/p/link"), 0);  // wine cannot make links: an empty file stands in
  const bool linkStays = false;
#else
  fs::create_directory_symlink(base_ + S("/elsewhere"), b + S("/p/link"));
  const bool linkStays = true;
#endif
  const Item link{b + S("/p/link"), 0};
  const CleanResult r = Run({{"trash-rule", {a}, {ax, ay, top}, false},
                        {"permanent-rule", {b}, {bq, br, bs, link}, true}});
  EXPECT_EQ(r.Errors, 0);
  EXPECT_EQ(r.FilesRemoved, linkStays ? 6 : 7);
  EXPECT_EQ(r.Skipped, linkStays ? 1 : 0);
  EXPECT_EQ(r.BytesFreed, 3305);
  EXPECT_EQ(r.BytesReclaimed, 3004);
  EXPECT_EQ(r.FilesDeleted, linkStays ? 3 : 4) << "the permanent rule's items only";

  const auto trashed = TrashedOriginals();
  EXPECT_TRUE(trashed.contains(a + S("/cache"))) << "the collapsed folder goes as one entry";
  EXPECT_TRUE(trashed.contains(a + S("/top")));
  for (const auto& p : trashed) EXPECT_FALSE(p.starts_with(b)) << p;
  EXPECT_EQ(fs::exists(b + S("/p")), linkStays);
  EXPECT_FALSE(fs::exists(bq.Path));
  EXPECT_FALSE(fs::exists(br.Path));
  EXPECT_FALSE(fs::exists(bs.Path));
  EXPECT_TRUE(fs::exists(sentinel));
  EXPECT_TRUE(fs::is_directory(a)) << "roots stay";
  EXPECT_TRUE(fs::is_directory(b)) << "roots stay";

  const auto log = Log(r);
  ASSERT_EQ(log.size(), linkStays ? 6u : 5u);
  EXPECT_EQ(log[0]["action"], "trashed");
  EXPECT_EQ(log[0]["path"], L(a + S("/cache")));
  EXPECT_EQ(log[0]["files"], 2);
  EXPECT_EQ(log[0]["size"], 300);
  EXPECT_EQ(log[0]["rule"], "trash-rule");
  // A deletion for good is never logged as trashed; b/p, still there with
  // the link it kept, is not logged as deleted either.
  EXPECT_EQ(log[2]["action"], linkStays ? "deleted_partly" : "deleted");
  EXPECT_EQ(log[2]["rule"], "permanent-rule");
  EXPECT_EQ(log[2]["path"], L(b + S("/p")));
  EXPECT_EQ(log[2]["files"], linkStays ? 2 : 3);
  EXPECT_EQ(log[2]["size"], 3000);
  if (linkStays) {
    EXPECT_EQ(log[3]["action"], "skipped");
    EXPECT_EQ(log[3]["files"], 1);
    EXPECT_EQ(log[3]["rule"], "permanent-rule");
  }
  EXPECT_FALSE(log.back().contains("rule")) << "the closing line names no item";
  EXPECT_EQ(log.back()["files"], linkStays ? 6 : 7);
  EXPECT_EQ(log.back()["size"], 3305);
}

TEST_F(EngineTest, VanishedTargetsAreSkipped) {
  const Item shared = File(root_ + S("/shared.tmp"), 7);
  const Item gone{root_ + S("/gone/a"), 3};  // vanished after the scan, folder and all
  const CleanResult r = Run({{"first", {root_}, {shared}, true}, {"second", {root_}, {shared, gone}, true}});
  EXPECT_EQ(r.FilesRemoved, 1);
  EXPECT_EQ(r.Skipped, 2);
  EXPECT_EQ(r.Errors, 0);
  EXPECT_THAT(Actions(Log(r)), ElementsAre("deleted", "session_end"));
  EXPECT_EQ(Log(r).back()["error"], "0 errors, 2 skipped");
  EXPECT_EQ(progress_.back().FilesDone, 3);
  EXPECT_EQ(progress_.back().BytesCleaned, 17);
}

TEST_F(EngineTest, PruneRemovesOnlyWhatIsEmptyNow) {
  struct Case {
    std::string name;
    bool deleteUnmatched;  // another program removes the unmatched file meanwhile
    bool failX;            // the removal of x fails
    std::vector<std::string> gone, kept;
  };
  const std::vector<Case> cases = {
      {"unmatched file stays", false, false, {"a/b/x", "a/b/y"}, {"a/b/u", "a/b"}},
      {"unmatched file deleted meanwhile", true, false, {"a/b", "a"}, {""}},
      {"failed target keeps its folders", true, true, {"a/b/y", "a/b/u"}, {"a/b/x", "a/b", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string r = testing::MakeTempDir("prune");
    const Item x = File(r + S("/a/b/x")), y = File(r + S("/a/b/y"));
    const std::string u = File(r + S("/a/b/u")).Path;
    ops_.Hooks.Inject = [&](const std::string& p, bool) -> Status {
      if (c.deleteUnmatched) fs::remove(u);
      if (c.failX && p == x.Path) return Fail("simulated failure");
      return Ok();
    };
    Run({{"rule", {r}, {x, y}, false}});
    for (const auto& p : c.gone) EXPECT_FALSE(fs::exists(r + S("/") + p)) << p;
    for (const auto& p : c.kept) EXPECT_TRUE(fs::exists(r + S("/") + p)) << p;
  }
}

TEST_F(EngineTest, NestedRootIsNeverPruned) {
  // R/deep/1/2 is a root of its own inside R. Its emptied subfolder goes; it
  // stays, and so does every folder above it that still holds it.
  const Item f = File(root_ + S("/deep/1/2/3/f"), 1);
  const Item g = File(root_ + S("/deep/1/g"), 1);
  const std::string u = File(root_ + S("/deep/1/2/3/u")).Path;
  ops_.Hooks.Inject = [&](const std::string&, bool) -> Status {
    fs::remove(u);
    return Ok();
  };
  Run({{"rule", {root_ + S("/deep/1/2"), root_}, {f, g}, true}});  // nested roots: 1/2 is kept
  EXPECT_FALSE(fs::exists(root_ + S("/deep/1/2/3")));
  EXPECT_TRUE(fs::is_directory(root_ + S("/deep/1/2")));
  EXPECT_TRUE(fs::is_directory(root_));
}

TEST_F(EngineTest, LogThatCannotOpenTouchesNothing) {
  const Item f = File(root_ + S("/f"));
  std::ofstream(logs_) << "a file where the log folder should be";
  Engine engine(Logger(logs_), ops_);
  bool called = false;
  auto r = engine.Clean(nullptr, {{"rule", {root_}, {f}, true}}, [&](const CleanProgress&) { called = true; });
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().message(), StartsWith("could not open the clean log: "));
  EXPECT_FALSE(called);
  EXPECT_TRUE(fs::exists(f.Path));
}

TEST_F(EngineTest, ProgressIsThrottled) {
  // Each removal takes 40 ms on a fake clock: callbacks at the start, after
  // targets 3, 6 and 9 (120 ms since the last), and at the end.
  auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
  ops_.Now = [clock] { return *clock; };
  ops_.Hooks.Inject = [clock](const std::string&, bool) -> Status {
    *clock += std::chrono::milliseconds(40);
    return Ok();
  };
  std::vector<Item> items;
  for (int i = 0; i < 10; i++) items.push_back(File(fmt::format("{}/f{}", root_, i), 1));
  const CleanResult r = Run({{"rule", {root_}, items, true}});
  std::vector<int64_t> done;
  for (const CleanProgress& p : progress_) done.push_back(p.FilesDone);
  EXPECT_THAT(done, ElementsAre(0, 3, 6, 9, 10));
  EXPECT_EQ(progress_.front().CurrentPath, "");
  EXPECT_EQ(progress_.front().CurrentRule, "");
  EXPECT_DOUBLE_EQ(r.Duration, 0.4);
}

TEST_F(EngineTest, NoCallbackIsFine) {
  const Item f = File(root_ + S("/f"));
  Engine engine(Logger(logs_), ops_);
  auto r = engine.Clean(nullptr, {{"rule", {root_}, {f}, true}}, nullptr);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->FilesRemoved, 1);
}

TEST(ShortenPath, Table) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {R"(C:\Users\u\AppData\Local\Temp\x\y.tmp)", ".../x/y.tmp"},
      {R"(C:\a)", R"(C:\a)"},
      {"/a", "/a"},
      {"/a/b", ".../a/b"},
      {"/home/u/.cache/app/blob", ".../app/blob"},
      {"name", "name"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortenPath(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tidyhawk::cleaner
