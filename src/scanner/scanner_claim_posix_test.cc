// Which rule a file belongs to when the built-in catalogue's targets nest: the
// rule whose target folder holds it most closely, so each rule shows and
// cleans what its name says (the thumbnails under "Thumbnail Cache", not
// under the cache folder that holds them).
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pathlex.h"
#include "rules/registry.h"
#include "scanner/scanner.h"
#include "testsupport/env.h"
#include "testsupport/temp_dir.h"

namespace tidyhawk::scanner {
namespace {

namespace fs = std::filesystem;

// The built-in rules for this system whose folders all lie in the home
// folder (a test never scans /tmp, /var/log or /var/lib), with categories.
struct Catalogue {
  std::vector<rules::Rule> rules;
  std::map<std::string, std::string> categories;
};

Catalogue homeRules() {
  rules::Registry registry;
  EXPECT_TRUE(registry.Load());
  Catalogue c;
  for (const rules::RuleFile& f : registry.RulesForOS("linux"))
    for (const rules::Rule& r : f.Rules) {
      bool home = true;
      for (const rules::Target& t : r.Targets.at("linux")) home = home && t.Path.starts_with("~/");
      if (!home) continue;
      c.rules.push_back(r);
      c.categories[r.ID] = f.Category;
    }
  return c;
}

TEST(ClaimRule, NestedCatalogueTargetsGoToTheClosestRule) {
  // A file in each folder where the catalogue's targets nest, and the rule
  // that must list it.
  const struct {
    std::string file;
    std::string owner;
  } kCases[] = {
      {".cache/thumbnails/normal/a.png", "thumbnails"},
      {".cache/thumbnails/large/b.png", "thumbnails"},
      {".cache/google-chrome/Default/Cache/Cache_Data/f_1", "chrome_cache"},
      {".cache/microsoft-edge/Default/Cache/f_2", "edge_cache"},
      {".cache/mozilla/firefox/abc.default/cache2/entries/E1", "firefox_cache"},
      {".cache/Homebrew/downloads/pkg.tar.gz", "homebrew_cache"},
      {".cache/JetBrains/IdeaIC2024.1/caches/content.dat", "jetbrains_cache"},
      // Both JetBrains rules share one folder; the log rule's pattern is the
      // narrower, so the logs are its own.
      {".cache/JetBrains/IdeaIC2024.1/log/indexing-diagnostic/project.json", "jetbrains_logs"},
      {".cache/JetBrains/IdeaIC2024.1/log/idea.log", "jetbrains_logs"},
      {".cache/chromium/Default/Cache/Cache_Data/f_3", "chromium_cache"},
      {".cache/BraveSoftware/Brave-Browser/Default/Cache/Cache_Data/f_4", "brave_cache"},
      {".cache/vivaldi/Default/Cache/Cache_Data/f_5", "vivaldi_cache"},
      {".cache/pnpm/metadata/registry.npmjs.org/left-pad.json", "pnpm_cache"},
      {".cache/yarn/v6/npm-left-pad/index.js", "yarn_cache"},
      {".cache/pip/http/a/b/c", "pip_cache"},
      {".cache/spotify/Data/ab/cd.file", "spotify_cache"},
      // The log rule's "*.log" takes only the files directly in its folder.
      {".config/discord/Cache/Cache_Data/data_1", "discord_cache"},
      {".config/discord/crash.log", "discord_logs"},
      // Teams' caches lie in the folder of its log file.
      {".config/Microsoft/Microsoft Teams/Cache/data_0", "teams_cache"},
      {".config/Microsoft/Microsoft Teams/logs.txt", "teams_logs"},
      // The recent files list lies in ~/.local/share, beside the folders of
      // the trash, pnpm's store, Telegram and Steam.
      {".local/share/recently-used.xbel", "recent_files"},
      {".local/share/Trash/files/old.txt", "trash"},
      {".local/share/pnpm/store/v3/files/00/abc", "pnpm_cache"},
      {".local/share/TelegramDesktop/tdata/user_data/cache/0/ab", "telegram_cache"},
      {".local/share/Steam/steamapps/shadercache/570/a.foz", "steam_shader_cache"},
      {".local/share/Steam/steamapps/downloading/570/b.bin", "steam_partial_downloads"},
      // Nothing more specific holds these.
      {".cache/fontconfig/x/cache-1", "system_caches"},
      {".cache/some-app/sub/blob", "system_caches"},
  };

  const testsupport::TempDir dir("th-claim");
  const fs::path home = dir.path();
  const testsupport::ScopedEnv homeVar("HOME", home.string());

  const Catalogue cat = homeRules();

  // Every nesting the catalogue has is in the table: an inner rule whose
  // folder lies below another rule's folder needs a row.
  std::set<std::string> owners, nestedInner;
  for (const auto& c : kCases) owners.insert(c.owner);
  auto folder = [&](const rules::Target& t) { return platform::Clean(home.string() + t.Path.substr(1), platform::PathStyle::kPosix); };
  for (const rules::Rule& inner : cat.rules)
    for (const rules::Rule& outer : cat.rules) {
      if (inner.ID == outer.ID) continue;
      for (const rules::Target& it : inner.Targets.at("linux"))
        for (const rules::Target& ot : outer.Targets.at("linux"))
          if (platform::IsUnder(folder(it), folder(ot), platform::PathStyle::kPosix) || folder(it) == folder(ot))
            nestedInner.insert(inner.ID);
    }
  for (const std::string& id : nestedInner)
    EXPECT_TRUE(id == "system_caches" || owners.contains(id)) << "a nested rule without a row: " << id;

  for (const auto& c : kCases) {
    fs::create_directories((home / c.file).parent_path());
    std::ofstream(home / c.file, std::ios::binary) << std::string(100, 'x');
  }
  auto scan = Engine().Scan(Context::Background(), cat.rules, cat.categories, "linux", nullptr);
  ASSERT_TRUE(scan) << scan.error().message();

  std::map<std::string, std::string> ownerOf;  // path -> rule
  std::map<std::string, int64_t> sizeOf;       // rule -> summary size
  for (const auto& [id, files] : scan->Files)
    for (const FileMatch& m : files.Files) {
      EXPECT_FALSE(ownerOf.contains(m.Path)) << m.Path << " listed under " << ownerOf[m.Path] << " and " << id;
      ownerOf[m.Path] = id;
    }
  for (const auto& [category, lines] : scan->Summary->Categories)
    for (const RuleSummary& line : lines) sizeOf[line.RuleID] = line.TotalSize;
  std::map<std::string, int64_t> want;
  for (const auto& c : kCases) {
    EXPECT_EQ(ownerOf[(home / c.file).string()], c.owner) << c.file;
    want[c.owner] += 100;
  }
  for (const auto& [id, size] : want) EXPECT_EQ(sizeOf[id], size) << id << "'s summary counts its own files";
}

}  // namespace
}  // namespace tidyhawk::scanner
