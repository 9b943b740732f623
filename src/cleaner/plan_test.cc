// Planning over real temporary trees: what becomes a target, what collapses,
// what is refused.
#include "cleaner/plan.h"
#include "cleaner/plan_internal.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <algorithm>

#include <gtest/gtest.h>

#include "cleaner/testenv.h"

namespace tidyhawk::cleaner {

// Printed by gtest on a mismatch.
void PrintTo(const PlanTarget& t, std::ostream* os) {
  *os << "{" << t.Path << ", " << t.Files << ", " << t.Bytes << "}";
}
// Compares all three fields, so a right path with a wrong count or size still fails. It stands
// beside PlanTarget's own namespace rather than in the unnamed one, so that gtest's and
// std::find's templates find it by argument-dependent lookup.
bool operator==(const PlanTarget& a, const PlanTarget& b) {
  return a.Path == b.Path && a.Files == b.Files && a.Bytes == b.Bytes;
}

namespace {

namespace fs = std::filesystem;

// "@" in a fixture path stands for the case's own folder, "<top>" for the top
// of its volume; "/" is the system's separator.
std::string at(const std::string& base, std::string s) {
  // Counts only when it is the entire string; "<top>" inside a longer path is left as it is.
  if (s == "<top>") return fs::path(base).root_path().string();
  for (auto& c : s)
    if (c == '/') c = static_cast<char>(fs::path::preferred_separator);
  // Runs after the separators are converted, so base goes in exactly as given. The search starts
  // over from the beginning after each replacement, so base must not contain "@" itself or the
  // loop would not end.
  for (size_t p; (p = s.find('@')) != std::string::npos;) s.replace(p, 1, base);
  return s;
}

// Entries: "a/b" a file of 1 byte, "a/e/" an empty folder, "a/l->target" a
// symbolic link (target with "@" expanded).
void build(const std::string& base, const std::vector<std::string>& entries) {
  for (const auto& e : entries) {
    // The arrow is looked for first, so an entry with "->" is a link whatever its last character.
    // "R/A/L->@/Out" makes the link R/A/L pointing at Out in the case's folder; the target need
    // not exist yet.
    if (auto arrow = e.find("->"); arrow != std::string::npos) {
      fs::path link = base + "/" + e.substr(0, arrow);
      fs::create_directories(link.parent_path());
      fs::create_symlink(at(base, e.substr(arrow + 2)), link);
    } else if (e.back() == '/') {
      fs::create_directories(base + "/" + e);
    } else {
      fs::create_directories(fs::path(base + "/" + e).parent_path());
      // One byte on disk whatever size the case gives its item. The planned bytes come from the
      // item: R/g holds one byte here, yet its target is expected with 2.
      std::ofstream(base + "/" + e) << "x";
    }
  }
}

// One planning run: disk goes to build(), and the paths in the other lists go through at() before
// use. An item is a path with the size the scan is taken to have reported, and want and refused
// are compared in order.
struct PlanCase {
  const char* name;
  std::vector<std::string> disk;
  std::vector<std::string> roots;
  std::vector<std::pair<std::string, int64_t>> items;
  std::vector<PlanTarget> want;
  std::vector<std::string> refused;
};

// Declared ahead so that the case tables can come before the shared body.
void checkPlans(const std::vector<PlanCase>& cases);

TEST(Plan, RealTrees) {
  // Sizes are often powers of two, so a sum shows which items went into a target: x, y and z with
  // 1, 2 and 4 give folder A 3 files and 7 bytes. The vanished item still counts, so 1 and 10 give
  // 2 files and 11 bytes. Targets are expected in byte order of their paths, which puts A/B/z
  // before A/x. Refused paths keep their given spelling, ".." included.
  const std::vector<PlanCase> cases = {
      {"a file directly inside a root stays single",
       {"R/f", "R/g"}, {"@/R"}, {{"@/R/f", 1}, {"@/R/g", 2}},
       {{"@/R/f", 1, 1}, {"@/R/g", 1, 2}}, {}},
      {"a fully matched folder collapses",
       {"R/A/x", "R/A/y", "R/A/B/z"}, {"@/R"}, {{"@/R/A/x", 1}, {"@/R/A/y", 2}, {"@/R/A/B/z", 4}},
       {{"@/R/A", 3, 7}}, {}},
      {"an unmatched file keeps every folder above it",
       {"R/A/x", "R/A/y", "R/A/B/z", "R/A/B/w"}, {"@/R"},
       {{"@/R/A/x", 1}, {"@/R/A/y", 2}, {"@/R/A/B/z", 4}},
       {{"@/R/A/B/z", 1, 4}, {"@/R/A/x", 1, 1}, {"@/R/A/y", 1, 2}}, {}},
      {"an empty subfolder keeps its folder",
       {"R/A/x", "R/A/E/"}, {"@/R"}, {{"@/R/A/x", 1}},
       {{"@/R/A/x", 1, 1}}, {}},
      {"a folder holding only a covered folder collapses instead",
       {"R/A/B/z"}, {"@/R"}, {{"@/R/A/B/z", 5}},
       {{"@/R/A", 1, 5}}, {}},
      {"refusals: the root itself, outside, a sibling sharing the name's start",
       {"Temp/a/f", "Temp2/f", "Other/f"}, {"@/Temp"},
       {{"@/Temp", 1}, {"@/Temp2/f", 1}, {"@/Other/f", 1}, {"@/Temp/a/f", 3}},
       {{"@/Temp/a", 1, 3}}, {"@/Temp", "@/Temp2/f", "@/Other/f"}},
      {"roots written untidily behave like their clean form",
       {"R/A/x", "R/f"}, {"@//R//", "@/R/./"}, {{"@/R/A/x", 1}, {"@/R/f", 1}},
       {{"@/R/A", 1, 1}, {"@/R/f", 1, 1}}, {}},
      {"a root that is the top of the volume holds nothing",
       {"R/f"}, {"<top>"}, {{"@/R/f", 1}},
       {}, {"@/R/f"}},
      {"a path leaving its root through .. is judged by its clean form",
       {"R/A/x", "Other/f"}, {"@/R"}, {{"@/R/../Other/f", 1}, {"@/R/A/../../Other/f", 1}},
       {}, {"@/R/../Other/f", "@/R/A/../../Other/f"}},
      {"two spellings of one file make one target with the later size",
       {"R/f"}, {"@/R"}, {{"@/R/f", 5}, {"@/R//f", 7}},
       {{"@/R/f", 1, 7}}, {}},
      {"no items", {"R/f"}, {"@/R"}, {}, {}, {}},
      {"a vanished item does not block its folder and is counted in it",
       {"R/A/x"}, {"@/R"}, {{"@/R/A/x", 1}, {"@/R/A/gone", 10}},
       {{"@/R/A", 2, 11}}, {}},
      {"a folder now empty is not covered",
       {"R/A/"}, {"@/R"}, {{"@/R/A/g1", 1}, {"@/R/A/g2", 2}},
       {{"@/R/A/g1", 1, 1}, {"@/R/A/g2", 1, 2}}, {}},
      {"a nested root is never collapsed, folders inside it may be",
       {"R/Sub/C/q", "R/Sub/p", "R/D/d"}, {"@/R", "@/R/Sub"},
       {{"@/R/Sub/C/q", 1}, {"@/R/Sub/p", 2}, {"@/R/D/d", 4}},
       {{"@/R/D", 1, 4}, {"@/R/Sub/C", 1, 1}, {"@/R/Sub/p", 1, 2}}, {}},
      {"byte order: upper case before lower case, folders mixed with files",
       {"R/B.txt", "R/a/x"}, {"@/R"}, {{"@/R/a/x", 1}, {"@/R/B.txt", 1}},
       {{"@/R/B.txt", 1, 1}, {"@/R/a", 1, 1}}, {}},
      {"an item that is a folder now is refused",
       {"R/D/own", "R/f"}, {"@/R"}, {{"@/R/D", 1}, {"@/R/f", 1}},
       {{"@/R/f", 1, 1}}, {"@/R/D"}},
  };
  checkPlans(cases);
}

TEST(Plan, RealTreesWithLinks) {
#ifdef _WIN32
  // GTEST_SKIP returns from the test body, so on Windows the cases below are compiled but not run.
  GTEST_SKIP() << "wine cannot make symbolic links; the Linux build runs these";
#endif
  // What matters is where the link lies. Below the root, an unnamed link is an entry nobody
  // matched and blocks its folder, while a link given as an item counts as one file: x with 1 byte
  // and L with 0 make 2 files and 1 byte. Items beyond such a link are refused. A root that is
  // itself a link is followed, and the targets keep the spelling through R, not through Real.
  const std::vector<PlanCase> cases = {
      {"a link among a folder's entries keeps it from collapsing",
       {"Out/keep", "R/A/x", "R/A/L->@/Out"}, {"@/R"}, {{"@/R/A/x", 1}},
       {{"@/R/A/x", 1, 1}}, {}},
      {"a link named as an item collapses with its folder",
       {"Out/keep", "R/A/x", "R/A/L->@/Out/keep"}, {"@/R"}, {{"@/R/A/x", 1}, {"@/R/A/L", 0}},
       {{"@/R/A", 2, 1}}, {}},
      {"an item reached through a link inside the root is refused",
       {"Out/f", "Out/g", "R/L->@/Out", "R/A/x"}, {"@/R"}, {{"@/R/L/f", 1}, {"@/R/L/g", 1}, {"@/R/A/x", 1}},
       {{"@/R/A", 1, 1}}, {"@/R/L/f", "@/R/L/g"}},
      {"a link at or above the root is followed",
       {"Real/A/x", "Real/y", "R->@/Real"}, {"@/R"}, {{"@/R/A/x", 1}, {"@/R/y", 1}},
       {{"@/R/A", 1, 1}, {"@/R/y", 1, 1}}, {}},
  };
  checkPlans(cases);
}

// Builds each case's tree, expands its paths against that tree's folder and plans it as a single
// batch. SCOPED_TRACE adds the case's name to a failure, and the EXPECT checks let the remaining
// cases run after one.
void checkPlans(const std::vector<PlanCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = testing::MakeTempDir("plan");
    build(base, c.disk);
    RuleBatch batch{"rule", {}, {}, false};
    for (const auto& r : c.roots) batch.Roots.push_back(at(base, r));
    for (const auto& [p, size] : c.items) batch.Items.push_back({at(base, p), size});
    std::vector<PlanTarget> want;
    // Only the path is expanded; the file and byte counts are compared as written in the table.
    for (const auto& t : c.want) want.push_back({at(base, t.Path), t.Files, t.Bytes});
    std::vector<std::string> refused;
    for (const auto& r : c.refused) refused.push_back(at(base, r));

    PlanResult got = PlanBatch(batch);
    // Vector comparison is strict about order, so this also pins the sorting of the targets, and
    // the next check pins that refusals come in item order.
    EXPECT_EQ(got.Targets, want);
    EXPECT_EQ(got.Refused, refused);
  }
}

// A planned file that is a folder now holds what nobody matched: its
// folder is not taken whole, on the real disk as on any other.
TEST(Plan, AFileThatBecameAFolderKeepsItsFolderFromBeingTakenWhole) {
  const std::string base = testing::MakeTempDir("plan");
  // The item A/y is planned as a file below, but here it is a folder with a file that no item
  // names. Removing A whole would take that file too.
  build(base, {"R/A/x", "R/A/y/unmatched", "R/C/z"});
  RuleBatch batch{"rule", {base + "/R"}, {{base + "/R/A/x", 1}, {base + "/R/A/y", 1}, {base + "/R/C/z", 1}}, false};
  for (const PlanDisk* disk : {&SystemDisk()}) {
    PlanResult got = PlanBatch(batch, PathStyle::kPosix, *disk);
    // Checks only what must not appear: A, which holds the unmatched file, and the root R, which
    // may not become a target either.
    for (const PlanTarget& t : got.Targets) {
      EXPECT_NE(t.Path, base + "/R/A");
      EXPECT_NE(t.Path, base + "/R");
    }
    // Keeping A from collapsing must not lose its good item: x stays a target of its own with 1
    // file and 1 byte.
    EXPECT_NE(std::find(got.Targets.begin(), got.Targets.end(), PlanTarget{base + "/R/A/x", 1, 1}), got.Targets.end());
  }
}

#ifndef _WIN32
// What the scan saw whole stands in for listing: nothing is listed, and a
// folder is taken whole only while its kept items and covered subfolders
// number the entries the scan saw. Only the POSIX walk records whole folders.
TEST(Plan, TheScansWholeFoldersStandInForListings) {
  // The number in whole is how many entries the scan saw directly in that folder, not in the tree
  // below it: A holds x, y and B, so its record says 3. Exclusions are joined to the base folder,
  // which is why they start with R/, unlike the other paths.
  struct Case {
    const char* name;
    std::vector<std::string> items;                        // below R, 1 byte each
    std::vector<std::pair<std::string, uint32_t>> whole;   // below R, as the scan gives them
    std::vector<std::string> exclusions;                   // below @
    std::vector<PlanTarget> want;                          // below R
  };
  // In the first case B has 1 of 1 entries, so it is covered; A then has x, y and B, 3 of 3, and
  // collapses. Leaving out y gives A only 2 of 3, so B and x stay separate. Excluding B/z leaves B
  // with 0 of 1 and A with 2 of 3, and the excluded file is in no target.
  const std::vector<Case> cases = {
      {"records prove a folder and the one holding it", {"A/x", "A/y", "A/B/z"}, {{"A/B/", 1}, {"A/", 3}}, {},
       {{"A", 3, 3}}},
      {"an item kept back leaves its folder, not the covered one below", {"A/x", "A/B/z"},
       {{"A/B/", 1}, {"A/", 3}}, {}, {{"A/B", 1, 1}, {"A/x", 1, 1}}},
      {"a folder the scan saw with more entries", {"A/x", "A/y", "A/B/z"}, {{"A/B/", 1}, {"A/", 4}}, {},
       {{"A/B", 1, 1}, {"A/x", 1, 1}, {"A/y", 1, 1}}},
      {"an excluded file keeps its folders", {"A/x", "A/y", "A/B/z"}, {{"A/B/", 1}, {"A/", 3}}, {"R/A/B/z"},
       {{"A/x", 1, 1}, {"A/y", 1, 1}}},
      {"no record, no folder", {"A/x", "A/y", "A/B/z"}, {{"A/B/", 1}}, {},
       {{"A/B", 1, 1}, {"A/x", 1, 1}, {"A/y", 1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = testing::MakeTempDir("plan");
    // The same tree for every case, even where the record claims 4 entries in A, so the outcome
    // has to follow the records rather than the disk.
    build(base, {"R/A/x", "R/A/y", "R/A/B/z"});
    int listings = 0;
    PlanDisk disk = SystemDisk();
    // Both listing functions count their calls and still give the real answer, so a stray listing
    // shows up in the counter and not as a made-up error.
    disk.ListDir = [&](const std::string& dir) {
      ++listings;
      return SystemDisk().ListDir(dir);
    };
    disk.ListNonFiles = [&](const std::string& dir) {
      ++listings;
      return SystemDisk().ListNonFiles(dir);
    };
    RuleBatch batch{"rule", {base + "/R"}, {}, false};
    for (const auto& item : c.items) batch.Items.push_back({base + "/R/" + item, 1});
    // Records name folders with a trailing slash, such as "A/", while the targets expected below
    // have none.
    for (const auto& [dir, n] : c.whole) batch.WholeFolders.emplace_back(base + "/R/" + dir, n);
    for (const auto& e : c.exclusions) batch.Exclusions.push_back(base + "/" + e);
    // Set in every case, also where A has no record: that absence has to mean "not whole" and must
    // not lead to a listing, as the zero count below demands.
    batch.WholeFoldersKnown = true;
    std::vector<PlanTarget> want;
    for (const auto& t : c.want) want.push_back({base + "/R/" + t.Path, t.Files, t.Bytes});
    PlanResult got = PlanBatch(batch, PathStyle::kPosix, disk);
    EXPECT_EQ(got.Targets, want);
    EXPECT_EQ(listings, 0);
  }
}
#endif

// Both entries of A are items, so A would collapse if it could be listed. The failed listing alone
// makes x and y separate targets, while C, which lists normally, is still taken whole.
TEST(Plan, UnlistableFolderIsNotCollapsed) {
  const std::string base = testing::MakeTempDir("plan");
  build(base, {"R/A/x", "R/A/y", "R/C/z"});
  PlanDisk disk = SystemDisk();
  disk.ListDir = [&](const std::string& dir) -> Result<std::vector<std::string>> {
    // The error is produced here instead of through folder permissions, so the result does not
    // depend on the rights of the user running the test.
    if (dir == base + "/R/A") return Fail("list " + dir + ": permission denied", ErrorKind::kPermission);
    return SystemDisk().ListDir(dir);
  };
  RuleBatch batch{"rule", {base + "/R"}, {{base + "/R/A/x", 1}, {base + "/R/A/y", 1}, {base + "/R/C/z", 1}}, false};
  PlanResult got = PlanBatch(batch, PathStyle::kPosix, disk);
  EXPECT_EQ(got.Targets, (std::vector<PlanTarget>{{base + "/R/A/x", 1, 1}, {base + "/R/A/y", 1, 1},
                                              {base + "/R/C", 1, 1}}));
  // A failed listing costs only the collapse; the items themselves are still planned and not
  // refused.
  EXPECT_TRUE(got.Refused.empty());
}

// Windows paths cannot exist on this disk; a folder map stands in for it.
TEST(Plan, WindowsPaths) {
  // The keys are in clean backslash form and are looked up exactly, so a listing succeeds only if
  // the planner asks with the cleaned spelling, also for a root given as "C:/Temp//".
  const std::map<std::string, std::vector<std::string>> folders = {
      {"C:\\Temp", {"a", "f.tmp"}},
      {"C:\\Temp\\a", {"x", "y"}},
      {"C:\\Temp2", {"f"}},
  };
  PlanDisk disk;
  disk.ListDir = [&](const std::string& dir) -> Result<std::vector<std::string>> {
    auto it = folders.find(dir);
    if (it == folders.end()) return Fail("list " + dir + ": not found", ErrorKind::kNotFound);
    return it->second;
  };
  // Whatever is not a key counts as a file, existing or not. The refusals below therefore come
  // from comparing paths, not from the kind of entry.
  disk.KindOf = [&](const std::string& p) {
    return folders.contains(p) ? EntryKind::kDir : EntryKind::kFile;
  };
  struct Case {
    const char* name;
    std::vector<std::string> roots;
    std::vector<std::string> items;
    std::vector<PlanTarget> want;
    std::vector<std::string> refused;
  };
  // Items are 1 byte each, so files and bytes match: x and y, written with different slashes, make
  // one folder target with 2 and 2. The comparison with the root respects case, so "c:\temp" is
  // not under "C:\Temp", and refused paths come back as given, down to the trailing backslash.
  const std::vector<Case> cases = {
      {"collapse under a root written with slashes",
       {"C:/Temp//"}, {"C:\\Temp\\a\\x", "C:/Temp/a/y", "C:\\Temp\\f.tmp"},
       {{"C:\\Temp\\a", 2, 2}, {"C:\\Temp\\f.tmp", 1, 1}}, {}},
      {"sibling, other case, escape and the root itself are refused unchanged",
       {"C:\\Temp"}, {"C:\\Temp2\\f", "c:\\temp\\f.tmp", "C:\\Temp\\..\\Other\\f", "C:\\Temp\\"},
       {}, {"C:\\Temp2\\f", "c:\\temp\\f.tmp", "C:\\Temp\\..\\Other\\f", "C:\\Temp\\"}},
      {"a volume's top holds nothing", {"C:\\"}, {"C:\\Temp\\f.tmp"}, {}, {"C:\\Temp\\f.tmp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuleBatch batch{"rule", c.roots, {}, false};
    for (const auto& p : c.items) batch.Items.push_back({p, 1});
    // The style is passed explicitly, so these paths are read by Windows rules on whatever system
    // runs the test.
    PlanResult got = PlanBatch(batch, PathStyle::kWindows, disk);
    EXPECT_EQ(got.Targets, c.want);
    EXPECT_EQ(got.Refused, c.refused);
  }
}

// All three folders above /r/a/b/c/f are covered, and the topmost one, /r/a, wins. For /r/x/f the
// covered /r/x/y does not help, since it is not above the file. An empty string means that no
// folder above is covered.
TEST(Collapse, HighestCoveredAncestor) {
  const PathSet covered = {"/r/a", "/r/a/b", "/r/a/b/c", "/r/x/y"};
  EXPECT_EQ(HighestCoveredAncestor("/r/a/b/c/f", covered, PathStyle::kPosix), "/r/a");
  EXPECT_EQ(HighestCoveredAncestor("/r/x/y/f", covered, PathStyle::kPosix), "/r/x/y");
  EXPECT_EQ(HighestCoveredAncestor("/r/x/f", covered, PathStyle::kPosix), "");
  EXPECT_EQ(HighestCoveredAncestor("/r/f", covered, PathStyle::kPosix), "");
}

// The kept items by folder: items of folders that come interleaved, a path
// given twice (the later size counts), on both systems' paths; a copy holds
// the same.
TEST(ItemIndex, GroupsByFolderAndKeepsTheLaterSizeOfARepeatedPath) {
  struct Case {
    PathStyle style;
    std::string a, b;  // two folders
    char sep;
  } cases[] = {{PathStyle::kPosix, "/r/a", "/r/b", '/'}, {PathStyle::kWindows, "C:\\r\\a", "C:\\r\\b", '\\'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a);
    auto in = [&](const std::string& dir, const std::string& name) { return dir + c.sep + name; };
    ItemIndex index(c.style);
    // Five calls leave four entries: a's z comes first with 1 and again with 4 after items of both
    // folders, and 4 stays. Finish follows the last Add and comes before the first lookup.
    index.Add(in(c.a, "z"), 1);
    index.Add(in(c.b, "y"), 2);
    index.Add(in(c.a, "x"), 3);
    index.Add(in(c.a, "z"), 4);
    index.Add(in(c.b, "w"), 5);
    index.Finish();
    // The braced list holds copies, one of them made from an explicit copy, so every check runs on
    // copied indexes.
    for (const ItemIndex& got : {index, ItemIndex(index)}) {
      EXPECT_EQ(got.size(), 4u);
      const std::map<std::string, int64_t> want = {
          {in(c.a, "x"), 3}, {in(c.a, "z"), 4}, {in(c.b, "w"), 5}, {in(c.b, "y"), 2}};
      for (const auto& [path, size] : want) {
        const ItemIndex::Entry* e = got.Find(path);
        // ASSERT rather than EXPECT, because the next line dereferences the entry.
        ASSERT_NE(e, nullptr) << path;
        EXPECT_EQ(e->Size, size) << path;
      }
      // Near misses: y exists only in b and z only in a, a folder is not an item, and neither is a
      // path below an item.
      for (const std::string& path : {in(c.a, "y"), in(c.b, "z"), c.a, in(in(c.a, "x"), "deeper")})
        EXPECT_FALSE(got.contains(path)) << path;
      const ItemIndex::Folder* a = got.FolderOf(c.a);
      ASSERT_NE(a, nullptr);
      ASSERT_EQ(a->Entries.size(), 2u);
      // Entries are sorted by name within a folder, so x precedes z although z was added first.
      EXPECT_EQ(a->Entries[0].Name, "x");
      EXPECT_EQ(a->PathOf(a->Entries[1]), in(c.a, "z"));
      EXPECT_EQ(got.FolderOf(in(c.a, "x")), nullptr);
    }
  }
}

TEST(Item, Json) {
  Item item{"C:\\a\\b.tmp", 42};
  Json j = item;
  // The raw string shows the JSON text itself, where each single backslash of the path is written
  // as two; reading it back must give the original path.
  EXPECT_EQ(DumpJson(j), R"({"path":"C:\\a\\b.tmp","size":42})");
  EXPECT_EQ(j.get<Item>().Path, item.Path);
  EXPECT_EQ(j.get<Item>().Size, 42);
}

}  // namespace
}  // namespace tidyhawk::cleaner
