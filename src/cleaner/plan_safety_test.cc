// Random trees and random item lists, planned and removed on both roads: no
// entry outside the roots changes, and every entry that goes was an item or
// lay inside a folder all of whose contents were items. Coverage is judged
// here from a snapshot of the tree, independently of the planner.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cleaner/cleaner.h"
#include "cleaner/plan.h"
#include "cleaner/remove.h"
#include "cleaner/testenv.h"
#include "scanner/keep.h"
#include "scanner/walker.h"
#include "trash/trash.h"

namespace tidyhawk::cleaner {
namespace {

namespace fs = std::filesystem;

// The system's separator: the planner answers in the system's path form.
const std::string kSep(1, static_cast<char>(fs::path::preferred_separator));

#ifdef _WIN32
constexpr bool kCanMakeLinks = false;
#else
constexpr bool kCanMakeLinks = true;
#endif

// path -> "f:<content>", "d" or "l:<link target>"; links are not followed.
using Snapshot = std::map<std::string, std::string>;

void snap(const std::string& dir, Snapshot& out) {
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string p = e.path().string();
    if (e.is_symlink()) {
      out[p] = "l:" + fs::read_symlink(p).string();
    } else if (e.is_directory()) {
      out[p] = "d";
      snap(p, out);
    } else {
      std::ifstream in(p);
      out[p] = "f:" + std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
}

bool under(const std::string& path, const std::string& root) {
  return path.size() > root.size() && path.starts_with(root) && path.compare(root.size(), kSep.size(), kSep) == 0;
}

// The lexical normal form, written independently of the planner's rules.
std::string normal(const std::string& p) {
  std::string n = fs::path(p).lexically_normal().string();
  while (n.size() > 1 && n.ends_with(kSep)) n.pop_back();
  return n;
}

class RandomTree {
 public:
  RandomTree(std::mt19937& rng, std::string base) : rng_(rng), base_(std::move(base)) {}

  // Fills dir with files, folders (some left empty) and, when withLinks,
  // links to the given places.
  void fill(const std::string& dir, int depth, const std::vector<std::string>& linkTo) {
    fs::create_directories(dir);
    dirs.push_back(dir);
    for (int i = pick(0, 4); i > 0; i--) {
      std::string f = dir + kSep + "f" + std::to_string(counter_++);
      std::ofstream(f) << f;
      files.push_back(f);
    }
    if (!linkTo.empty() && pick(0, 3) == 0) {
      std::string l = dir + kSep + "l" + std::to_string(counter_++);
      std::string target = linkTo[pick(0, linkTo.size() - 1)];
      fs::create_symlink(target, l);
      links.emplace_back(l, target);
    }
    if (depth < 3)
      for (int i = pick(0, 3); i > 0; i--) fill(dir + kSep + "d" + std::to_string(counter_++), depth + 1, linkTo);
  }

  size_t pick(size_t lo, size_t hi) { return std::uniform_int_distribution<size_t>(lo, hi)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  std::vector<std::string> files, dirs;
  std::vector<std::pair<std::string, std::string>> links;  // link, target

 private:
  std::mt19937& rng_;
  std::string base_;
  int counter_ = 0;
};

// Plans from what the scan's walk saw whole (every root walked as a scan
// would), instead of listing.
void addWholeFolders(RuleBatch& batch) {
  batch.WholeFoldersKnown = true;
  for (const auto& root : batch.Roots) {
    auto walked = scanner::Walker().Walk(Context::Background(), root, {});
    ASSERT_TRUE(walked);
    for (uint32_t f = 0; f < walked->FolderCount(); ++f)
      if (const uint32_t n = walked->WholeEntriesAt(f)) batch.WholeFolders.emplace_back(walked->FolderPath(f), n);
  }
}

TEST(PlanSafety, RandomTreesOnBothRoads) {
  for (unsigned seed = 1; seed <= 80; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::string base = testing::MakeTempDir("safety");
    const bool permanent = seed % 2 == 0;

    RandomTree outside(rng, base);
    outside.fill(base + kSep + "Out", 0, {});
    outside.fill(base + kSep + "R1x", 1, {});  // shares the start of R1's name
    std::vector<std::string> linkTo = {base + kSep + "Out", base + kSep + "R1x", base + kSep + "nowhere"};
    for (const auto& f : outside.files)
      if (outside.chance(0.3)) linkTo.push_back(f);
    for (const auto& d : outside.dirs)
      if (outside.chance(0.3)) linkTo.push_back(d);
    // Wine cannot make symbolic links: the trees there hold none (the walker
    // and outright deletion meet links made from the Linux side instead).
    if (!kCanMakeLinks) linkTo.clear();

    RandomTree inside(rng, base);
    inside.fill(base + kSep + "R1", 0, linkTo);
    inside.fill(base + kSep + "R2", 1, linkTo);
    std::vector<std::string> roots = {base + kSep + "R1", base + kSep + "R2"};
    if (inside.chance(0.5) && inside.dirs.size() > 2) roots.push_back(inside.dirs[1]);  // nested root

    // Items: most files under the roots (so folders collapse), plus paths
    // that must never be removed beyond what they name.
    RuleBatch batch{"rule", roots, {}, permanent};
    auto add = [&](const std::string& p) { batch.Items.push_back({p, int64_t(inside.pick(0, 100))}); };
    for (const auto& f : inside.files)
      if (inside.chance(0.8)) add(f);
    for (const auto& f : outside.files)
      if (inside.chance(0.2)) add(f);
    for (const auto& f : outside.files)
      if (inside.chance(0.2)) add(base + kSep + "R1" + kSep + ".." + kSep + f.substr(base.size() + 1));
    for (const auto& [link, target] : inside.links) {
      if (inside.chance(0.5)) add(link);
      if (fs::is_directory(target))
        for (const auto& e : fs::directory_iterator(target))
          if (inside.chance(0.7)) add(link + kSep + e.path().filename().string());
    }
    for (const auto& d : inside.dirs)
      if (inside.chance(0.1)) add(d);  // a folder named as an item
    add(base + kSep + "R1");
    add(base + kSep + "R2" + kSep);
    add(base + kSep + "R1" + kSep + "never-existed");
    std::shuffle(batch.Items.begin(), batch.Items.end(), rng);
    // Every other pair of seeds plans from the walk's whole folders instead
    // of listing.
    if (seed % 4 >= 2) addWholeFolders(batch);

    std::set<std::string> itemSet;
    for (const auto& i : batch.Items) itemSet.insert(normal(i.Path));
    auto isRootOrOutside = [&](const std::string& p) {
      for (const auto& r : roots)
        if (under(p, r)) return false;
      return true;
    };

    Snapshot before;
    snap(base, before);
    // A folder is covered when it holds something and everything in it is an
    // item or a covered folder; links and files are never descended into.
    std::map<std::string, bool> coveredMemo;
    std::function<bool(const std::string&)> covered = [&](const std::string& dir) -> bool {
      if (auto it = coveredMemo.find(dir); it != coveredMemo.end()) return it->second;
      bool any = false, all = true;
      for (auto it = before.upper_bound(dir + kSep); it != before.end() && under(it->first, dir); ++it) {
        if (it->first.find(kSep, dir.size() + 1) != std::string::npos) continue;  // deeper
        any = true;
        if (!itemSet.contains(it->first) && !(it->second == "d" && covered(it->first))) all = false;
      }
      return coveredMemo[dir] = any && all;
    };

    PlanResult p = PlanBatch(batch);
    std::vector<std::string> folderTargets;
    for (const auto& t : p.Targets) {
      EXPECT_FALSE(isRootOrOutside(t.Path)) << t.Path;
      auto it = before.find(t.Path);
      if (it != before.end() && it->second == "d" && !itemSet.contains(t.Path)) {
        EXPECT_TRUE(covered(t.Path)) << "folder target not fully matched: " << t.Path;
        folderTargets.push_back(t.Path);
      } else {
        EXPECT_TRUE(itemSet.contains(t.Path)) << "target is no item: " << t.Path;
        EXPECT_NE(it != before.end() ? it->second : "", "d") << "item folder planned: " << t.Path;
      }
    }
    for (const auto& t : p.Targets) {
      if (permanent) {
        (void)RemoveAll(t.Path);
      } else {
        (void)trash::MoveToTrash({t.Path});
      }
    }

    Snapshot after;
    snap(base, after);
    for (const auto& [path, what] : before) {
      auto it = after.find(path);
      if (isRootOrOutside(path)) {
        EXPECT_TRUE(it != after.end() && it->second == what) << "changed outside the roots: " << path;
        continue;
      }
      if (it != after.end()) {
        EXPECT_EQ(it->second, what) << "changed in place: " << path;
        continue;
      }
      bool allowed = itemSet.contains(path);
      for (const auto& f : folderTargets) allowed = allowed || under(path, f) || path == f;
      // A folder that held only removed items may go with them only when it
      // was a target or lies in one; nothing is pruned here.
      EXPECT_TRUE(allowed) << "removed without being matched: " << path;
    }
    if (HasFailure()) return;
  }
}


// Random trees with random exclusions (single files, whole folders, a name
// pattern) and random file ages under an age filter. The scan's filter picks
// the items; some excluded files are asked for anyway. Nothing excluded or
// too young goes, and no folder holding one is taken whole.
TEST(PlanSafety, RandomExclusionsAndAgesKeepWhatTheyName) {
  for (unsigned seed = 1; seed <= 60; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed * 104729);
    const std::string base = testing::MakeTempDir("keep");
    const bool permanent = seed % 2 == 1;
    RandomTree inside(rng, base);
    inside.fill(base + kSep + "R1", 0, {});
    inside.fill(base + kSep + "R2", 1, {});
    const std::vector<std::string> roots = {base + kSep + "R1", base + kSep + "R2"};

    // Ages: a file is young (a day old) or old (a year old).
    const auto now = std::chrono::system_clock::now();
    std::set<std::string> young, excluded;
    for (auto& f : inside.files) {
      if (inside.chance(0.15)) {  // kept by name
        fs::rename(f, f + ".keep");
        f += ".keep";
        excluded.insert(f);
      }
      const bool isYoung = inside.chance(0.25);
      if (isYoung) young.insert(f);
      const auto when = now - std::chrono::hours(isYoung ? 24 : 24 * 365);
      fs::last_write_time(f, fs::file_time_type::clock::from_sys(when));
    }
    std::vector<std::string> patterns = {"**/*.keep"};
    for (const auto& f : inside.files)
      if (inside.chance(0.1)) {
        patterns.push_back(f);
        excluded.insert(f);
      }
    for (size_t i = 1; i < inside.dirs.size(); i++)
      if (inside.chance(0.15)) {
        const std::string& d = inside.dirs[i];
        patterns.push_back(d + kSep + "**");
        for (const auto& f : inside.files)
          if (under(f, d)) excluded.insert(f);
      }

    // The scan's filter over every file, then the plan of what it left plus
    // some excluded files asked for anyway.
    scanner::Scan scan;
    scan.Summary = std::make_shared<scanner::ScanResult>();
    scanner::RuleFiles rf;
    rf.RuleID = "rule";
    rf.Roots = roots;
    for (const auto& f : inside.files) rf.Files.push_back({f, 1});
    scan.Files["rule"] = std::move(rf);
    auto compiled = match::Exclusions::Compile(patterns);
    ASSERT_TRUE(compiled.has_value()) << compiled.error().message();
    scanner::KeepSettings keep{std::move(*compiled), {{"rule", 30}}, 0};
    scanner::ApplyKeep(scan, keep);

    RuleBatch batch{"rule", roots, {}, permanent, patterns};
    for (const auto& f : scan.Files["rule"].Files) {
      EXPECT_FALSE(excluded.contains(f.Path)) << "offered though excluded: " << f.Path;
      EXPECT_FALSE(young.contains(f.Path)) << "offered though young: " << f.Path;
      batch.Items.push_back({f.Path, f.Size});
    }
    for (const auto& f : excluded)
      if (inside.chance(0.5)) batch.Items.push_back({f, 1});
    std::shuffle(batch.Items.begin(), batch.Items.end(), rng);
    if (seed % 4 >= 2) addWholeFolders(batch);

    PlanResult p = PlanBatch(batch);
    for (const auto& t : p.Targets) {
      if (!t.Dir) continue;
      for (const auto& f : excluded) EXPECT_FALSE(under(f, t.Path)) << t.Path << " taken whole holds " << f;
      for (const auto& f : young) EXPECT_FALSE(under(f, t.Path)) << t.Path << " taken whole holds " << f;
    }
    for (const auto& t : p.Targets) {
      if (permanent) {
        (void)RemoveAll(t.Path);
      } else {
        (void)trash::MoveToTrash({t.Path});
      }
    }
    for (const auto& f : excluded) EXPECT_TRUE(fs::exists(fs::symlink_status(f))) << "excluded file removed: " << f;
    for (const auto& f : young) EXPECT_TRUE(fs::exists(fs::symlink_status(f))) << "young file removed: " << f;
    if (HasFailure()) return;
  }
}


#ifndef _WIN32
// The same kind of trees cleaned by the engine while another program changes
// them right after the first removal: folders swapped for links to a folder
// outside, files swapped for links and for folders, new files. Nothing outside
// the roots changes (what was moved aside included), nothing created by the
// changes is removed, and every file that went was an item.
TEST(PlanSafety, RandomTreesChangedMidClean) {
  for (unsigned seed = 1; seed <= 40; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed * 7919);
    const std::string base = testing::MakeTempDir("midclean");
    const bool permanent = seed % 2 == 0;
    const std::string out = base + "/Out", aside = base + "/aside", r1 = base + "/R1";
    RandomTree outside(rng, base);
    outside.fill(out, 0, {});
    fs::create_directories(aside);
    RandomTree inside(rng, base);
    inside.fill(r1, 0, {out});
    RuleBatch batch{"rule", {r1}, {}, permanent};
    std::set<std::string> itemSet;
    for (const auto& f : inside.files)
      if (inside.chance(0.8)) {
        batch.Items.push_back({f, 1});
        itemSet.insert(f);
      }
    std::shuffle(batch.Items.begin(), batch.Items.end(), rng);
    if (seed % 4 >= 2) addWholeFolders(batch);
    Snapshot before;
    snap(base, before);

    std::set<std::string> created;  // files the changes made, which must stay
    std::set<std::string> movedAway;
    Snapshot outsideThen;
    int n = 0;
    EngineOps ops = SystemEngineOps();
    ops.Hooks.AfterRemoval = [&](const std::string&) {
      if (n > 0) return;
      for (int k = 0; k < 4; k++) {
        const int op = static_cast<int>(inside.pick(0, 3));
        const std::string dest = aside + "/" + std::to_string(n++);
        if (op == 0 && inside.dirs.size() > 1) {  // folder -> link to Out
          const std::string d = inside.dirs[inside.pick(1, inside.dirs.size() - 1)];
          if (!fs::is_directory(fs::symlink_status(d))) continue;
          fs::rename(d, dest);
          fs::create_directory_symlink(out, d);
          movedAway.insert(d);
        } else if (!inside.files.empty()) {
          const std::string f = inside.files[inside.pick(0, inside.files.size() - 1)];
          if (!fs::is_regular_file(fs::symlink_status(f))) continue;
          if (op == 1) {  // file -> folder
            fs::rename(f, dest);
            fs::create_directory(f);
            std::ofstream(f + "/precious") << "precious";
            created.insert(f + "/precious");
          } else if (op == 2 && !outside.files.empty()) {  // file -> link to a file outside
            fs::rename(f, dest);
            fs::create_symlink(outside.files.front(), f);
          } else {  // a new file beside it
            const std::string fresh = fs::path(f).parent_path().string() + "/new" + std::to_string(n);
            std::ofstream(fresh) << "new";
            created.insert(fresh);
            continue;
          }
          movedAway.insert(f);
        }
      }
      snap(out, outsideThen);
      snap(aside, outsideThen);
    };
    Engine engine(Logger(base + "/logs"), ops);
    auto r = engine.Clean(nullptr, {batch}, nullptr);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->Errors, 0) << ::testing::PrintToString(r->ErrorSamples);

    Snapshot after, outsideNow;
    snap(base, after);
    snap(out, outsideNow);
    snap(aside, outsideNow);
    if (n > 0) {
      for (const auto& [path, what] : outsideThen) {
        auto it = outsideNow.find(path);
        EXPECT_TRUE(it != outsideNow.end() && it->second == what) << "changed outside the root: " << path;
      }
      for (const auto& [path, what] : outsideNow)
        if (!outsideThen.contains(path)) ADD_FAILURE() << "appeared outside the root: " << path;
    }
    auto wasMoved = [&](const std::string& path) {
      for (const auto& m : movedAway)
        if (path == m || under(path, m)) return true;
      return false;
    };
    for (const auto& c : created) {
      // One moved aside with its folder by a later change is checked there.
      if (!wasMoved(c)) {
        EXPECT_TRUE(after.contains(c)) << "removed what the scan never saw: " << c;
      }
    }
    for (const auto& [path, what] : before) {
      if (after.contains(path) || what == "d" || !under(path, r1)) continue;
      if (!wasMoved(path)) {
        EXPECT_TRUE(itemSet.contains(path)) << "removed without being matched: " << path;
      }
    }
    for (const auto& [path, what] : before) {
      if (!under(path, r1) && !path.starts_with(base + "/logs") && !path.starts_with(aside)) {
        EXPECT_TRUE(after.contains(path) && after.at(path) == what) << "changed outside the root: " << path;
      }
    }
    if (HasFailure()) return;
  }
}
#endif

}  // namespace
}  // namespace tidyhawk::cleaner
