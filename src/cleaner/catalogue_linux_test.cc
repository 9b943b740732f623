// The built-in catalogue's Linux targets against a home laid out the way the
// programs themselves lay out their data: which rule claims each file (caches
// beside the settings and data that must stay), what a scan offers per rule,
// and that cleaning every rule leaves everything else byte for byte.
//
// Targets outside the home (/var/log, /var/crash, /tmp, ...) are pointed at
// folders of the fixture before the scan: nothing here reads the machine's
// own system folders.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/context.h"
#include "cleaner/cleaner.h"
#include "cleaner/testenv.h"
#include "rules/registry.h"
#include "scanner/scanner.h"
#include "testsupport/env.h"

namespace tidyhawk::cleaner {
namespace {

namespace fs = std::filesystem;

// One file of the fixture: the program that writes it, its place below the
// fixture root ("home/" stands for ~, "var-log/" for /var/log, "var-crash/"
// for /var/crash) and the rule that must claim it (nullptr: no rule may).
// Everything below ~/.cache that no narrower rule takes belongs to
// system_caches, so the files that must stay lie outside it.
struct Place {
  const char* program;
  const char* path;
  const char* rule;
};

const Place kPlaces[] = {
    // Cargo book, "Cargo Home": $CARGO_HOME/registry/{cache,src,index},
    // git/{db,checkouts}, bin/, config.toml, credentials.toml.
    {"cargo", "home/.cargo/registry/cache/index.crates.io-6f17d22bba15001f/serde-1.0.200.crate", "cargo_registry_cache"},
    {"cargo", "home/.cargo/registry/src/index.crates.io-6f17d22bba15001f/serde-1.0.200/src/lib.rs", "cargo_registry_cache"},
    {"cargo", "home/.cargo/git/db/ripgrep-3a2b1c4d5e6f7a8b/HEAD", "cargo_git_cache"},
    {"cargo", "home/.cargo/git/checkouts/ripgrep-3a2b1c4d5e6f7a8b/0f1e2d3/Cargo.toml", "cargo_git_cache"},
    {"cargo", "home/.cargo/registry/index/index.crates.io-6f17d22bba15001f/config.json", nullptr},
    {"cargo", "home/.cargo/bin/cargo-watch", nullptr},
    {"cargo", "home/.cargo/config.toml", nullptr},
    {"cargo", "home/.cargo/credentials.toml", nullptr},
    // Maven, "Introduction to Repositories" and the settings reference: the
    // local repository ${user.home}/.m2/repository, settings in ~/.m2.
    {"maven", "home/.m2/repository/org/apache/commons/commons-lang3/3.14.0/commons-lang3-3.14.0.jar", "maven_repository"},
    {"maven", "home/.m2/repository/com/example/my-lib/1.0-SNAPSHOT/my-lib-1.0-SNAPSHOT.jar", "maven_repository"},
    {"maven", "home/.m2/settings.xml", nullptr},
    {"maven", "home/.m2/settings-security.xml", nullptr},
    // Gradle user guide, "The Gradle User Home directory": caches/,
    // wrapper/dists/, gradle.properties, init.d/.
    {"gradle", "home/.gradle/wrapper/dists/gradle-8.7-bin/bhs2wmbdwecv87pi65oeuq5iu/gradle-8.7-bin.zip", "gradle_wrapper_dists"},
    {"gradle", "home/.gradle/wrapper/dists/gradle-8.7-bin/bhs2wmbdwecv87pi65oeuq5iu/gradle-8.7/lib/gradle-core-8.7.jar", "gradle_wrapper_dists"},
    {"gradle", "home/.gradle/caches/modules-2/files-2.1/com.google.guava/guava/33.0/abc/guava-33.0.jar", "gradle_cache"},
    {"gradle", "home/.gradle/gradle.properties", nullptr},
    {"gradle", "home/.gradle/init.d/mirror.gradle", nullptr},
    // Yarn (classic) docs, "yarn cache": ~/.cache/yarn on Linux.
    {"yarn", "home/.cache/yarn/v6/npm-lodash-4.17.21-679591c564c3bffaae8454cf0b3df370c3d6911c-integrity/node_modules/lodash/package.json", "yarn_cache"},
    {"yarn", "home/.yarnrc", nullptr},
    // pnpm docs, "store-dir" ($XDG_DATA_HOME/pnpm/store) and "cache-dir"
    // ($XDG_CACHE_HOME/pnpm); global packages under PNPM_HOME stay.
    {"pnpm", "home/.local/share/pnpm/store/v3/files/00/1a2b3c4d5e6f", "pnpm_cache"},
    {"pnpm", "home/.cache/pnpm/metadata/registry.npmjs.org/lodash.json", "pnpm_cache"},
    {"pnpm", "home/.local/share/pnpm/global/5/node_modules/typescript/package.json", nullptr},
    {"pnpm", "home/.config/pnpm/rc", nullptr},
    // conda docs, "pkgs_dirs" (<base>/pkgs, ~/.conda/pkgs) and "conda clean"
    // (tarballs, index cache). Unpacked packages stay: environments link to them.
    {"conda", "home/miniconda3/pkgs/numpy-1.26.4-py312h8753938_0.conda", "conda_package_cache"},
    {"conda", "home/miniconda3/pkgs/cache/497deca9.json", "conda_package_cache"},
    {"conda", "home/anaconda3/pkgs/python-3.11.7-h955ad1f_0.tar.bz2", "conda_package_cache"},
    {"conda", "home/.conda/pkgs/zlib-1.2.13-h5eee18b_1.conda", "conda_package_cache"},
    {"conda", "home/miniconda3/pkgs/numpy-1.26.4-py312h8753938_0/lib/python3.12/site-packages/numpy/__init__.py", nullptr},
    {"conda", "home/miniconda3/pkgs/urls.txt", nullptr},
    {"conda", "home/miniconda3/envs/ml/bin/python3.12", nullptr},
    {"conda", "home/.conda/environments.txt", nullptr},
    {"conda", "home/.condarc", nullptr},
    // Flatpak docs, "Sandbox Permissions": each app's XDG folders are
    // ~/.var/app/<id>/{cache,config,data}.
    {"flatpak", "home/.var/app/org.mozilla.firefox/cache/mozilla/firefox/abc.default/cache2/entries/0A1B2C", "flatpak_app_caches"},
    {"flatpak", "home/.var/app/com.spotify.Client/cache/spotify/Data/ab/cdef0123.file", "flatpak_app_caches"},
    {"flatpak", "home/.var/app/org.mozilla.firefox/.mozilla/firefox/abc.default/places.sqlite", nullptr},
    {"flatpak", "home/.var/app/com.spotify.Client/config/spotify/prefs", nullptr},
    {"flatpak", "home/.var/app/org.gnome.Builder/data/gnome-builder/projects.gvariant", nullptr},
    // Snapcraft docs, "Environment variables": SNAP_USER_COMMON is
    // ~/snap/<name>/common, SNAP_USER_DATA ~/snap/<name>/<revision>; desktop
    // snaps keep XDG_CACHE_HOME at $SNAP_USER_COMMON/.cache.
    {"snap", "home/snap/firefox/common/.cache/mozilla/firefox/xyz.default/cache2/entries/FF00AA", "snap_app_caches"},
    {"snap", "home/snap/chromium/common/.cache/chromium/Default/Cache/Cache_Data/f_000001", "snap_app_caches"},
    {"snap", "home/snap/firefox/4173/.mozilla/firefox/xyz.default/places.sqlite", nullptr},
    {"snap", "home/snap/firefox/common/.mozilla/firefox/profiles.ini", nullptr},
    // Steam for Linux: the client's folder ~/.local/share/Steam (Debian's
    // steam-installer: ~/.steam/debian-installation), ~/.steam/steam a link
    // to it; steamapps/{shadercache,downloading,common}, userdata/.
    {"steam", "home/.local/share/Steam/steamapps/shadercache/570/fozpipelinesv6/steamapprun_pipeline_cache.foz", "steam_shader_cache"},
    {"steam", "home/.steam/debian-installation/steamapps/shadercache/730/DXVK/cs2.dxvk-cache", "steam_shader_cache"},
    {"steam", "home/.local/share/Steam/steamapps/downloading/570/game/bin/client.so", "steam_partial_downloads"},
    {"steam", "home/.local/share/Steam/steamapps/downloading/state_570_571.patch", "steam_partial_downloads"},
    {"steam", "home/.local/share/Steam/steamapps/common/dota 2 beta/game/dota/pak01_dir.vpk", nullptr},
    {"steam", "home/.local/share/Steam/steamapps/appmanifest_570.acf", nullptr},
    {"steam", "home/.local/share/Steam/userdata/12345/config/localconfig.vdf", nullptr},
    // Chromium docs, "User Data Directory": profiles in ~/.config/chromium,
    // the disk cache in $XDG_CACHE_HOME/chromium. Brave and Vivaldi keep the
    // same layout under their own names.
    {"chromium", "home/.cache/chromium/Default/Cache/Cache_Data/f_00000a", "chromium_cache"},
    {"chromium", "home/.config/chromium/Default/Bookmarks", nullptr},
    {"chromium", "home/.config/chromium/Default/Preferences", nullptr},
    {"brave", "home/.cache/BraveSoftware/Brave-Browser/Default/Cache/Cache_Data/index", "brave_cache"},
    {"brave", "home/.config/BraveSoftware/Brave-Browser/Default/Bookmarks", nullptr},
    {"vivaldi", "home/.cache/vivaldi/Default/Cache/Cache_Data/data_1", "vivaldi_cache"},
    {"vivaldi", "home/.config/vivaldi/Default/Bookmarks", nullptr},
    // GTK's GtkRecentManager: $XDG_DATA_HOME/recently-used.xbel; KDE's recent
    // documents: ~/.local/share/RecentDocuments/*.desktop.
    {"gtk", "home/.local/share/recently-used.xbel", "recent_files"},
    {"kde", "home/.local/share/RecentDocuments/report.odt.desktop", "recent_files"},
    {"xdg", "home/.local/share/applications/mimeapps.list", nullptr},
    {"gnome-keyring", "home/.local/share/keyrings/login.keyring", nullptr},
    // JetBrains docs, "Directories used by the IDE": logs in
    // ~/.cache/JetBrains/<product><version>/log, caches beside them.
    {"jetbrains", "home/.cache/JetBrains/IntelliJIdea2024.1/log/idea.log", "jetbrains_logs"},
    {"jetbrains", "home/.cache/JetBrains/IntelliJIdea2024.1/log/threadDumps-freeze-20240101/dump.txt", "jetbrains_logs"},
    {"jetbrains", "home/.cache/JetBrains/IntelliJIdea2024.1/caches/content.dat", "jetbrains_cache"},
    {"jetbrains", "home/.config/JetBrains/IntelliJIdea2024.1/options/editor.xml", nullptr},
    // Zoom support, "Gathering Zoom client logs on Linux": ~/.zoom/logs.
    {"zoom", "home/.zoom/logs/zoom_stdout_stderr.log", "zoom_logs"},
    {"zoom", "home/.zoom/data/zoomus.enc.db", nullptr},
    {"zoom", "home/.config/zoomus.conf", nullptr},
    // Microsoft Teams for Linux: its Electron folder
    // ~/.config/Microsoft/Microsoft Teams, the log file logs.txt in it.
    {"teams", "home/.config/Microsoft/Microsoft Teams/Cache/data_0", "teams_cache"},
    {"teams", "home/.config/Microsoft/Microsoft Teams/Code Cache/js/index", "teams_cache"},
    {"teams", "home/.config/Microsoft/Microsoft Teams/GPUCache/data_1", "teams_cache"},
    {"teams", "home/.config/Microsoft/Microsoft Teams/Service Worker/CacheStorage/abc/def", "teams_cache"},
    {"teams", "home/.config/Microsoft/Microsoft Teams/logs.txt", "teams_logs"},
    {"teams", "home/.config/Microsoft/Microsoft Teams/desktop-config.json", nullptr},
    {"teams", "home/.config/Microsoft/Microsoft Teams/Cookies", nullptr},
    // Apport (Ubuntu): crash reports /var/crash/<program>.<uid>.crash.
    {"apport", "var-crash/_usr_bin_gedit.1000.crash", "diagnostic_reports"},
    {"apport", "var-crash/_usr_bin_gedit.1000.upload", nullptr},
    // systemd-journald(8): /var/log/journal/<machine-id>/user-<uid>.journal
    // is being written; archived ones carry "@", unclean ones end in "~".
    {"journald", "var-log/journal/0123abcd/user-1000@0005f0a1b2c3d4e5-0000000000a1b2c3.journal", "user_journals"},
    {"journald", "var-log/journal/0123abcd/user-1000@0005f0a1b2c3d4e6-0000000000a1b2c4.journal~", "user_journals"},
    {"journald", "var-log/journal/0123abcd/user-1000.journal", nullptr},
    {"journald", "var-log/journal/0123abcd/system@0005f0a1b2c3d4e5-0000000000000001.journal", nullptr},
    // logrotate(8): rotated logs numbered, older ones compressed, both in
    // /var/log itself and in its folders.
    {"logrotate", "var-log/syslog.1", "system_logs"},
    {"logrotate", "var-log/syslog.2.gz", "system_logs"},
    {"logrotate", "var-log/kern.log.1", "system_logs"},
    {"logrotate", "var-log/apt/history.log.1.gz", "system_logs"},
    {"logrotate", "var-log/syslog", nullptr},
    {"logrotate", "var-log/kern.log", nullptr},
    {"logrotate", "var-log/Xorg.0.log", nullptr},
};

// Folders outside the home that rules name, and where the fixture holds them.
const std::pair<std::string_view, std::string_view> kSystemFolders[] = {
    {"/var/log", "var-log"}, {"/var/crash", "var-crash"}, {"/var/tmp", "var-tmp"},
    {"/tmp", "tmp"},         {"/var/lib/docker", "docker"},
};

uint64_t Checksum(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : s.str()) h = (h ^ c) * 1099511628211ull;
  return h;
}

class LinuxCatalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    auto st = registry_.Load();
    ASSERT_TRUE(st) << st.error().message();
    int n = 0;
    for (const Place& p : kPlaces) {
      fs::path file = root_ / p.path;
      fs::create_directories(file.parent_path());
      // Distinct contents and sizes, so a checksum tells files apart.
      std::string text;
      for (int i = 0; i <= n % 7; ++i) text += fmt::format("{} {}\n", p.program, p.path);
      std::ofstream(file, std::ios::binary) << text;
      sizes_[file.string()] = static_cast<int64_t>(text.size());
      ++n;
    }
    // Steam's ~/.steam/steam: a link the walk must not follow, or the
    // client's files would be found twice.
    fs::create_directory_symlink("../.local/share/Steam", root_ / "home/.steam/steam");
    for (const auto& [sys, dir] : kSystemFolders) fs::create_directories(root_ / dir);
  }

  // The Linux rules of the catalogue, system folders moved into the fixture.
  std::vector<rules::Rule> Rules() {
    std::vector<rules::Rule> out;
    for (const rules::RuleFile& f : registry_.RulesForOS("linux")) {
      for (rules::Rule r : f.Rules) {
        categories_[r.ID] = f.Category;
        for (rules::Target& t : r.Targets.at("linux")) {
          if (t.Path.starts_with("~/")) continue;
          bool moved = false;
          for (const auto& [sys, dir] : kSystemFolders) {
            if (t.Path == sys || t.Path.starts_with(std::string(sys) + "/")) {
              t.Path = (root_ / dir).string() + t.Path.substr(sys.size());
              moved = true;
              break;
            }
          }
          // A new system folder needs its place in the fixture first.
          if (!moved) ADD_FAILURE() << r.ID << ": no fixture folder for " << t.Path;
        }
        out.push_back(std::move(r));
      }
    }
    return out;
  }

  scanner::Scan RunScan() {
    auto scan = scanner::Engine().Scan(Context::Background(), Rules(), categories_, "linux", nullptr);
    EXPECT_TRUE(scan) << scan.error().message();
    return scan ? std::move(*scan) : scanner::Scan{};
  }

  const fs::path root_ = testing::MakeTempDir("catalogue");
  testsupport::ScopedEnv home_{"HOME", (root_ / "home").string()};
  rules::Registry registry_;
  std::map<std::string, std::string> categories_;
  std::map<std::string, int64_t> sizes_;  // fixture path -> size
};

TEST_F(LinuxCatalogue, EachFileIsClaimedByItsRuleOrByNone) {
  scanner::Scan scan = RunScan();
  std::map<std::string, std::string> claimedBy;  // path -> rule
  for (const auto& [id, rf] : scan.Files)
    for (const scanner::FileList* list : {&rf.Files, &rf.NoTrash, &rf.Kept})
      for (const auto& f : *list) {
        EXPECT_TRUE(claimedBy.emplace(f.Path, id).second) << f.Path << " claimed twice";
        // Only fixture files: the ~/.steam/steam link is never walked through.
        EXPECT_TRUE(sizes_.contains(f.Path)) << id << " claims " << f.Path;
      }
  for (const Place& p : kPlaces) {
    std::string path = (root_ / p.path).string();
    auto it = claimedBy.find(path);
    EXPECT_EQ(it == claimedBy.end() ? "not matched" : it->second, p.rule ? p.rule : "not matched")
        << p.program << ": " << p.path;
  }
}

TEST_F(LinuxCatalogue, ScanOffersAndSizesEachRule) {
  std::map<std::string, std::pair<int64_t, int64_t>> want;  // rule -> files, bytes
  for (const Place& p : kPlaces) {
    if (!p.rule) continue;
    auto& [files, bytes] = want[p.rule];
    ++files;
    bytes += sizes_.at((root_ / p.path).string());
  }
  scanner::Scan scan = RunScan();
  ASSERT_TRUE(scan.Summary);
  std::map<std::string, std::pair<int64_t, int64_t>> got;
  for (const auto& [category, summaries] : scan.Summary->Categories)
    for (const scanner::RuleSummary& s : summaries) {
      EXPECT_EQ(category, categories_.at(s.RuleID)) << s.RuleID;
      if (s.FileCount > 0) got[s.RuleID] = {s.FileCount, s.TotalSize};
      EXPECT_TRUE(s.Kept.empty()) << s.RuleID;  // the fixture is this user's own
    }
  EXPECT_EQ(got, want);
  EXPECT_EQ(categories_.at("steam_shader_cache"), "games");
}

TEST_F(LinuxCatalogue, CleaningEveryRuleLeavesSettingsAndDataAsTheyWere) {
  std::map<std::string, uint64_t> before;
  for (const Place& p : kPlaces)
    if (!p.rule) before[p.path] = Checksum(root_ / p.path);

  scanner::Scan scan = RunScan();
  std::vector<RuleBatch> batches;
  int64_t items = 0;
  for (const auto& [id, rf] : scan.Files) {
    RuleBatch b{rf.RuleID, rf.Roots, {}, rf.Permanent};
    for (const auto& f : rf.Files) b.Items.push_back({f.Path, f.Size});
    items += static_cast<int64_t>(b.Items.size());
    if (!b.Items.empty()) batches.push_back(std::move(b));
  }
  Engine engine(Logger((root_ / "logs").string()));
  auto r = engine.Clean(nullptr, batches, nullptr);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Errors, 0) << (r->ErrorSamples.empty() ? "" : r->ErrorSamples[0]);
  EXPECT_EQ(r->FilesRemoved, items);

  for (const Place& p : kPlaces) {
    SCOPED_TRACE(fmt::format("{}: {}", p.program, p.path));
    if (p.rule) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / p.path)));
    } else {
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(root_ / p.path)));
      EXPECT_EQ(Checksum(root_ / p.path), before.at(p.path));
    }
  }
  EXPECT_TRUE(fs::is_symlink(root_ / "home/.steam/steam"));
  EXPECT_EQ(fs::read_symlink(root_ / "home/.steam/steam"), "../.local/share/Steam");
}

}  // namespace
}  // namespace tidyhawk::cleaner
