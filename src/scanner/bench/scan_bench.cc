// Runs the built-in catalogue's rules for this system over $HOME and prints
// what the scan found, for tools/bench/scan.
//
//   th_scan_bench roots DATA_DIR   the existing target folders, one a line
//   th_scan_bench scan DATA_DIR    one scan; prints a JSON line of figures
//   th_scan_bench scan-keep DATA_DIR
//                                  the same scan with what a user keeps: ten
//                                  exclusions and age filters on four rules
//
// Only targets that lie below $HOME are kept, and $HOME must not be the
// user's real home: the benchmark runs against a synthetic one.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/json.h"
#include "platform/paths.h"
#include "scanner/keep.h"
#include "scanner/scanner.h"

namespace fs = std::filesystem;
using namespace tidyhawk;

namespace {

struct Catalogue {
  std::vector<rules::Rule> rules;
  std::map<std::string, std::string> categories;
};

std::string text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Reads the rule files with only the fields a scan needs, keeping the
// targets for this system that lie below `home`.
Catalogue load(const fs::path& data, const std::string& home) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(data))
    if (e.is_regular_file() && e.path().extension() == ".json") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  const std::string os = platform::OSKey();
  Catalogue cat;
  for (const auto& f : files) {
    std::ifstream in(f);
    Json doc = Json::parse(in);
    std::string category = text(doc, "category");
    for (const Json& r : doc.value("rules", Json::array())) {
      rules::Rule rule;
      rule.ID = text(r, "id");
      rule.Name = text(r, "name");
      rule.Description = text(r, "description");
      rule.Risk = text(r, "risk");
      rule.Permanent = r.value("permanent", false);
      auto targets = r.value("targets", Json::object());
      if (!targets.contains(os)) continue;
      std::vector<rules::Target> kept;
      for (const Json& t : targets[os]) {
        rules::Target target;
        target.Path = text(t, "path");
        target.Pattern = text(t, "pattern");
        target.MaxAge = text(t, "max_age");
        target.MinSize = t.value("min_size", int64_t{0});
        auto root = platform::ExpandPath(target.Path);
        if (root && root->rfind(home + "/", 0) == 0) kept.push_back(std::move(target));
      }
      if (kept.empty()) continue;
      rule.Targets[os] = std::move(kept);
      cat.categories[rule.ID] = category;
      cat.rules.push_back(std::move(rule));
    }
  }
  return cat;
}

// What a user who keeps things might have set: folders of caches they need,
// kinds of files, one file by name, and ages on the rules that take most.
std::shared_ptr<scanner::KeepSettings> userKeep() {
  const std::vector<std::string> patterns = {
      "~/.cache/pip/http/**",
      "~/.cache/thumbnails/large/**",
      "~/.cache/mozilla/**/startupCache/**",
      "~/.cache/google-chrome/Default/Code Cache/js/**",
      "~/.npm/_cacache/index-v5/**",
      "**/*.keep",
      "**/important-*.log",
      "~/.local/share/Trash/files/project-*/**",
      "~/.cache/JetBrains/**/caches/**",
      "~/.config/Code/logs/2024*/**",
  };
  auto keep = std::make_shared<scanner::KeepSettings>();
  auto ex = match::Exclusions::Compile(patterns, nullptr);
  if (!ex) {
    std::cerr << "th_scan_bench: " << ex.error().message() << "\n";
    std::exit(1);
  }
  keep->Exclude = std::move(*ex);
  keep->MinAgeDays = {{"system_caches", 7}, {"trash", 30}, {"thumbnails", 14}, {"system_logs", 3}};
  return keep;
}

long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode != "roots" && mode != "scan" && mode != "scan-keep") {
    std::cerr << "usage: th_scan_bench roots|scan|scan-keep DATA_DIR\n";
    return 2;
  }
  const char* homeEnv = std::getenv("HOME");
  const passwd* pw = ::getpwuid(::getuid());
  if (!homeEnv || !*homeEnv || (pw && fs::path(homeEnv) == fs::path(pw->pw_dir)) || fs::path(homeEnv) == "/") {
    std::cerr << "th_scan_bench: HOME must point at a synthetic home, not the real one\n";
    return 2;
  }
  const std::string home = fs::weakly_canonical(homeEnv).string();
  Catalogue cat;
  try {
    cat = load(argv[2], home);
  } catch (const std::exception& e) {
    std::cerr << "th_scan_bench: reading rules: " << e.what() << "\n";
    return 1;
  }

  if (std::string(argv[1]) == "roots") {
    for (const auto& r : cat.rules)
      for (const auto& t : r.Targets.at(platform::OSKey())) {
        auto root = platform::ExpandPath(t.Path);
        if (root && fs::is_directory(*root)) std::cout << *root << "\n";
      }
    return 0;
  }

  const long rssBefore = statusKiB("VmRSS:");
  scanner::Engine engine;
  if (mode == "scan-keep") engine.WithKeep(userKeep());
  auto scan = engine.Scan(Context::Background(), cat.rules, cat.categories, platform::OSKey(), nullptr);
  if (!scan) {
    std::cerr << "th_scan_bench: " << scan.error().message() << "\n";
    return 1;
  }
  const long peak = statusKiB("VmHWM:");
  const auto& r = *scan->Summary;
  int64_t excluded = 0;
  for (const auto& [_, lines] : r.Categories)
    for (const auto& line : lines) excluded += line.Excluded.FileCount;
  Json out = {{"rules", cat.rules.size()},  {"excluded", excluded},  {"files", r.TotalFiles},           {"bytes", r.TotalSize},
              {"duration", r.Duration},     {"rss_before_kib", rssBefore},     {"peak_rss_kib", peak},
              {"growth_bytes_per_file", r.TotalFiles ? (peak - rssBefore) * 1024.0 / static_cast<double>(r.TotalFiles) : 0.0}};
  std::cout << DumpJson(out) << "\n";
  return 0;
}
