// An exclusion keeps its file however either is spelled: written through a
// link to the folder, or by the real path behind a linked rule folder, as
// well as plainly. Real links in a fixture home (HOME points at it) and the
// catalogue's own trash rule, through the page's services.
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "rules/file_tree.h"
#include "rules/registry.h"
#include "services/cleaner_service.h"
#include "services/config_service.h"
#include "services/rules_service.h"
#include "services/scan_store.h"
#include "services/scanner_service.h"
#include "testsupport/env.h"
#include "testsupport/temp_dir.h"

namespace tidyhawk::services {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A rule over ~/.cache beside the catalogue's trash rule.
constexpr char kCacheRule[] = R"({
  "schema_version": "1.0", "type": "core", "category": "system",
  "rules": [
    {"id": "cache", "name": "Cache", "description": "d", "risk": "safe",
     "targets": {"linux": [{"path": "~/.cache", "pattern": "**"}]}}
  ]})";

// What is kept and what goes: a rule, the folder of the home its files lie
// in (the one a link may lead to), and below it the file an exclusion keeps,
// what must stay with it and what goes.
struct Road {
  const char* rule;
  const char* folder;                // below the home
  const char* kept;                  // below folder: the excluded file
  std::vector<std::string> stays;    // below folder: kept with it
  std::vector<std::string> goes;     // below folder: removed by a clean
  int64_t excluded;                  // files the scan counts as excluded
};

const Road kCache{"cache", ".cache", "app/keep.db", {}, {"app/other.db", "top.bin"}, 1};
// A folder in the trash with one file kept: the folder and its restore
// record stay (without the record no file manager shows the folder).
const Road kTrash{"trash",
                  ".local/share",
                  "Trash/files/dir/keep.txt",
                  {"Trash/info/dir.trashinfo"},
                  {"Trash/files/dir/other.txt", "Trash/files/bar", "Trash/info/bar.trashinfo"},
                  2};

// How the home is laid out and how the exclusion is written, given the
// fixture folder, the home and the road's folder below it.
struct Spelling {
  const char* name;
  std::function<void(const fs::path& fixture, const fs::path& home, const std::string& folder)> layout;
  std::function<std::string(const fs::path& fixture, const std::string& folder, const std::string& kept)> write;
  bool resolved;  // the settings keep another spelling beside it
};

// The road's folder made real at `real`, with ~/<folder> a link to it.
void linkedFolder(const fs::path& fixture, const fs::path& home, const std::string& folder) {
  const fs::path real = fixture / "real" / fs::path(folder).filename();
  fs::create_directories(real);
  fs::create_directories((home / folder).parent_path());
  fs::create_symlink(real, home / folder);
}

const Spelling kSpellings[] = {
    {"plain", [](const fs::path&, const fs::path&, const std::string&) {},
     [](const fs::path&, const std::string& folder, const std::string& kept) { return "~/" + folder + "/" + kept; },
     false},
    {"through a link to the folder",
     [](const fs::path&, const fs::path& home, const std::string& folder) {
       fs::create_directories(home / folder);
       fs::create_symlink(home / folder, home / "alias");
     },
     [](const fs::path&, const std::string&, const std::string& kept) { return "~/alias/" + kept; }, true},
    {"by the real path behind the linked folder", linkedFolder,
     [](const fs::path& fixture, const std::string& folder, const std::string& kept) {
       return (fixture / "real" / fs::path(folder).filename() / kept).string();
     },
     false},
    {"through a link to the linked folder",
     [](const fs::path& fixture, const fs::path& home, const std::string& folder) {
       linkedFolder(fixture, home, folder);
       fs::create_symlink(home / folder, home / "alias");
     },
     [](const fs::path&, const std::string&, const std::string& kept) { return "~/alias/" + kept; }, true},
};

const scanner::RuleSummary* summaryOf(const scanner::ScanResult& r, std::string_view id) {
  for (const auto& [_, rules] : r.Categories)
    for (const auto& rule : rules)
      if (rule.RuleID == id) return &rule;
  return nullptr;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One road under one spelling: a fresh fixture home laid out, its files
// made, the services started over it.
class Harness {
 public:
  Harness(const Road& road, const Spelling& spelling) : road_(road) {
    home_ = fs::canonical(fixture_.path()) / "home";
    fs::create_directories(home_);
    spelling.layout(home_.parent_path(), home_, road.folder);
    const fs::path folder = home_ / road.folder;
    for (const std::string& rel : std::vector<std::string>{road.kept} + road.stays + road.goes)
      writeFile(folder / rel, rel.ends_with(".trashinfo") ? "[Trash Info]\nPath=/x\nDeletionDate=2020-01-01T00:00:00\n"
                                                          : std::string(10, 'x'));
    pattern_ = spelling.write(home_.parent_path(), road.folder, road.kept);

    writeFile(fixture_.path() / "rules/data/core/cache.json", kCacheRule);
    writeFile(fixture_.path() / "rules/data/core/trash.json",
              readFile(fs::path(TIDYHAWK_SOURCE_DIR) / "data/core/trash.json"));
    loaded_ = static_cast<bool>(registry_.LoadTree(rules::DiskTree(fixture_.path() / "rules"), "data"));
  }

  bool loaded() const { return loaded_; }
  const fs::path& fixture() const { return fixture_.path(); }
  fs::path folder() const { return home_ / road_.folder; }
  const std::string& pattern() const { return pattern_; }

  // Adds the exclusion as the page does.
  Status Exclude() {
    auto cfg = config_.GetConfig();
    if (!cfg) return Fail(cfg.error());
    cfg->Exclusions.push_back(pattern_);
    return config_.SaveConfig(*cfg);
  }
  // Takes it out again, as the page's "Undo keep" does.
  Status Unexclude() {
    auto saved = config_.RemoveExclusions({pattern_});
    if (!saved) return Fail(saved.error());
    return Ok();
  }

  ScannerService& scanner() { return scanner_; }
  CleanerService& cleaner() { return cleaner_; }

 private:
  const Road& road_;
  testsupport::TempDir fixture_{"th-exclusion-spellings"};
  // The home at its real location, so that only the links made here count.
  testsupport::ScopedEnv homeVar_{"HOME", fs::canonical(fixture_.path()).string() + "/home"};
  fs::path home_;
  std::string pattern_;
  bool loaded_ = false;
  rules::Registry registry_;
  detector::AppDetector detector_;
  scanner::Engine engine_;
  ScanStore store_;
  config::Store cfgStore_{(fixture_.path() / "config.json").string()};
  RulesService rules_{registry_, detector_, cfgStore_, platform::OSKey()};
  ScannerService scanner_{engine_, rules_, store_, cfgStore_};
  CleanerService cleaner_{store_, cfgStore_, (fixture_.path() / "logs").string()};
  ConfigService config_{cfgStore_};
};

// Each road, each spelling: a scan leaves the file out and counts it.
TEST(ExclusionSpellings, ScanLeavesTheFileOutAndCountsIt) {
  for (const Road* road : {&kCache, &kTrash})
    for (const Spelling& spelling : kSpellings) {
      SCOPED_TRACE(fmt::format("{} / {}", road->rule, spelling.name));
      Harness h(*road, spelling);
      ASSERT_TRUE(h.loaded());
      ASSERT_TRUE(h.Exclude());
      // The settings keep the real location beside the spelling written,
      // only when the two differ.
      const Json saved = Json::parse(readFile(h.fixture() / "config.json"));
      EXPECT_EQ(saved.contains("exclusions_resolved"), spelling.resolved) << saved.dump();
      if (spelling.resolved) {
        const std::string real = fs::canonical(h.folder()).string() + "/" + road->kept;
        EXPECT_EQ(saved["exclusions_resolved"], (Json{{h.pattern(), real}}));
      }

      auto scan = h.scanner().StartScan();
      ASSERT_TRUE(scan) << scan.error().message();
      const auto* line = summaryOf(*scan, road->rule);
      ASSERT_NE(line, nullptr);
      EXPECT_EQ(line->Excluded.FileCount, road->excluded);
      EXPECT_EQ(line->FileCount, static_cast<int64_t>(road->goes.size()));
    }
}

// Each road, each spelling: the clean of a scan made before the exclusion
// was added keeps the file (and, in the trash, its folder and record), and
// so does the clean of a scan made after.
TEST(ExclusionSpellings, CleanKeepsTheFile) {
  for (const bool scanFirst : {true, false})
    for (const Road* road : {&kCache, &kTrash})
      for (const Spelling& spelling : kSpellings) {
        SCOPED_TRACE(fmt::format("{} / {} / {}", road->rule, spelling.name,
                                 scanFirst ? "scanned before the exclusion" : "scanned after it"));
        Harness h(*road, spelling);
        ASSERT_TRUE(h.loaded());
        if (!scanFirst) {
          ASSERT_TRUE(h.Exclude());
        }
        auto scan = h.scanner().StartScan();
        ASSERT_TRUE(scan) << scan.error().message();
        if (scanFirst) {
          ASSERT_TRUE(h.Exclude());
        }
        auto cleaned = h.cleaner().StartClean({road->rule});
        ASSERT_TRUE(cleaned) << cleaned.error().message();
        EXPECT_EQ(cleaned->Errors, 0);
        EXPECT_EQ(cleaned->FilesRemoved, static_cast<int64_t>(road->goes.size()));
        EXPECT_TRUE(fs::exists(h.folder() / road->kept));
        for (const std::string& rel : road->stays) EXPECT_TRUE(fs::exists(h.folder() / rel)) << rel;
        for (const std::string& rel : road->goes) EXPECT_FALSE(fs::exists(h.folder() / rel)) << rel;
      }
}

// Each road, each spelling: kept after the scan, the recount moves the file
// from the rule's counts to its kept ones; taken out again, it comes back.
TEST(ExclusionSpellings, RecountFollowsTheExclusions) {
  for (const Road* road : {&kCache, &kTrash})
    for (const Spelling& spelling : kSpellings) {
      SCOPED_TRACE(fmt::format("{} / {}", road->rule, spelling.name));
      Harness h(*road, spelling);
      ASSERT_TRUE(h.loaded());
      auto scan = h.scanner().StartScan();
      ASSERT_TRUE(scan) << scan.error().message();
      const auto* found = summaryOf(*scan, road->rule);
      ASSERT_NE(found, nullptr);
      const int64_t all = found->FileCount;
      const int64_t bytes = found->TotalSize;
      ASSERT_EQ(found->Excluded.FileCount, 0);

      ASSERT_TRUE(h.Exclude());
      auto kept = h.scanner().Recount();
      ASSERT_TRUE(kept) << kept.error().message();
      const auto* line = summaryOf(*kept, road->rule);
      ASSERT_NE(line, nullptr);
      EXPECT_EQ(line->FileCount, static_cast<int64_t>(road->goes.size()));
      EXPECT_EQ(line->Excluded.FileCount, road->excluded);
      EXPECT_EQ(line->TotalSize + line->Excluded.TotalSize, bytes);
      EXPECT_EQ(kept->TotalFiles, scan->TotalFiles - road->excluded);
      for (const auto& f : line->SampleFiles) EXPECT_FALSE(f.Path.ends_with(road->kept)) << f.Path;

      ASSERT_TRUE(h.Unexclude());
      auto back = h.scanner().Recount();
      ASSERT_TRUE(back) << back.error().message();
      line = summaryOf(*back, road->rule);
      ASSERT_NE(line, nullptr);
      EXPECT_EQ(line->FileCount, all);
      EXPECT_EQ(line->TotalSize, bytes);
      EXPECT_EQ(line->Excluded.FileCount, 0);
    }
}

// Only a folder the scan reported is opened; anything else is refused
// before the file manager is asked.
TEST(ExclusionSpellings, OpenFolderRefusesWhatTheScanDidNotReport) {
  Harness h(kCache, kSpellings[0]);
  ASSERT_TRUE(h.loaded());
  const std::string folder = (h.folder() / "app").string();
  auto before = h.scanner().OpenFolder(folder);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().kind(), ErrorKind::kInvalid);
  ASSERT_TRUE(h.scanner().StartScan());
  for (const std::string& other : {(h.fixture() / "rules").string(), std::string("/"), folder + "/../app", folder + "/app.db",
                                   std::string("relative/app")}) {
    auto st = h.scanner().OpenFolder(other);
    ASSERT_FALSE(st) << other;
    EXPECT_EQ(st.error().kind(), ErrorKind::kInvalid) << other;
  }
}

}  // namespace
}  // namespace tidyhawk::services
