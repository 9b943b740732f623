// The trash rule's age filter over a real freedesktop trash folder (a
// fixture: HOME and XDG_DATA_HOME point into a scratch folder).
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "scanner/keep.h"
#include "scanner/scanner.h"
#include "testsupport/env.h"
#include "testsupport/temp_dir.h"

namespace tidyhawk::scanner {
namespace {

std::string localDate(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

TEST(Keep, TrashAgeIsTheDeletionDateOfEachItemsRecord) {
  testsupport::TempDir home("th-keep-trash");
  testsupport::ScopedEnv h("HOME", home.str());
  testsupport::ScopedEnv d("XDG_DATA_HOME", home / ".local/share");
  const std::string trash = home / ".local/share/Trash";
  const std::time_t now = std::time(nullptr);
  auto record = [&](const std::string& name, std::time_t when) {
    std::ofstream(trash + "/info/" + name + ".trashinfo")
        << "[Trash Info]\nPath=/home/u/" << name << "\nDeletionDate=" << localDate(when) << "\n";
  };
  home.file(".local/share/Trash/files/old", 4);
  home.file(".local/share/Trash/files/olddir/a", 1);
  home.file(".local/share/Trash/files/olddir/sub/b", 2);
  home.file(".local/share/Trash/files/new", 8);
  home.file(".local/share/Trash/files/orphan", 16);  // no record: its age is unknown
  home.file(".local/share/Trash/info/broken.trashinfo", 3);  // no valid date
  record("old", now - 40 * 86400);
  record("olddir", now - 31 * 86400);
  record("new", now - 2 * 86400);

  rules::Rule r;
  r.ID = "trash";
  r.Name = "Trash";
  r.Risk = "safe";
  r.Permanent = true;
  rules::Target files, info;
  files.Path = "~/.local/share/Trash/files";
  info.Path = "~/.local/share/Trash/info";
  r.Targets[platform::OSKey()] = {files, info};

  auto keep = std::make_shared<KeepSettings>();
  keep->MinAgeDays = {{"trash", 30}};
  Engine engine;
  engine.WithKeep(keep);
  auto scan = engine.Scan(Context::Background(), {r}, {}, platform::OSKey(), nullptr);
  ASSERT_TRUE(scan.has_value()) << scan.error().message();
  std::vector<std::string> offered;
  for (const auto& f : scan->Files.at("trash").Files) offered.push_back(f.Path.substr(trash.size()));
  std::sort(offered.begin(), offered.end());
  EXPECT_EQ(offered, (std::vector<std::string>{"/files/old", "/files/olddir/a", "/files/olddir/sub/b",
                                               "/info/old.trashinfo", "/info/olddir.trashinfo"}));

  // Without the filter every entry is offered.
  engine.WithKeep(nullptr);
  auto all = engine.Scan(Context::Background(), {r}, {}, platform::OSKey(), nullptr);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->Files.at("trash").Files.size(), 9u);
}

// An item kept by an exclusion, whole or in part, keeps its restore record:
// without it no file manager shows the item. Records of items that go, and
// of items that are gone, are offered.
TEST(Keep, TrashRecordStaysWithTheItemAnExclusionKeeps) {
  testsupport::TempDir home("th-keep-trash-records");
  testsupport::ScopedEnv h("HOME", home.str());
  const std::string trash = home / ".local/share/Trash";
  home.file(".local/share/Trash/files/foo", 4);            // kept whole
  home.file(".local/share/Trash/files/dir/keep.txt", 1);   // kept inside dir
  home.file(".local/share/Trash/files/dir/other.txt", 2);  // goes
  home.file(".local/share/Trash/files/bar", 8);            // goes
  std::filesystem::create_directories(trash + "/info");
  for (const char* name : {"foo", "dir", "bar", "ghost"})   // ghost: its item is gone
    std::ofstream(trash + "/info/" + name + ".trashinfo")
        << "[Trash Info]\nPath=/home/u/" << name << "\nDeletionDate=2020-01-01T00:00:00\n";

  rules::Rule r;
  r.ID = "trash";
  r.Name = "Trash";
  r.Risk = "moderate";
  r.Permanent = true;
  rules::Target files, info;
  files.Path = "~/.local/share/Trash/files";
  files.Pattern = "**";
  info.Path = "~/.local/share/Trash/info";
  info.Pattern = "**";
  r.Targets[platform::OSKey()] = {files, info};

  auto keep = std::make_shared<KeepSettings>();
  auto ex = Exclusions::Compile({"~/.local/share/Trash/files/foo", "**/keep.txt"});
  ASSERT_TRUE(ex.has_value()) << ex.error().message();
  keep->Exclude = std::move(*ex);
  Engine engine;
  engine.WithKeep(keep);
  auto scan = engine.Scan(Context::Background(), {r}, {}, platform::OSKey(), nullptr);
  ASSERT_TRUE(scan.has_value()) << scan.error().message();
  std::vector<std::string> offered;
  for (const auto& f : scan->Files.at("trash").Files) offered.push_back(f.Path.substr(trash.size()));
  std::sort(offered.begin(), offered.end());
  EXPECT_EQ(offered, (std::vector<std::string>{"/files/bar", "/files/dir/other.txt", "/info/bar.trashinfo",
                                               "/info/ghost.trashinfo"}));
  const RuleSummary* line = nullptr;
  for (const auto& [_, lines] : scan->Summary->Categories)
    for (const auto& l : lines)
      if (l.RuleID == "trash") line = &l;
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->Excluded.FileCount, 4);  // foo, dir/keep.txt and their records
}

}  // namespace
}  // namespace tidyhawk::scanner
