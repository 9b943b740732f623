// What the scan says will happen to each file is what the clean then does,
// on a real tree of mounts in a private mount namespace (root only): a tmpfs
// as the fixture's "/tmp" (no trash: only a deletion for good, when asked),
// a ramfs as a second disk with its own .Trash-$uid, a read-only bind mount,
// and, scanned and cleaned by an unprivileged user, a root-owned log folder
// and a sticky shared folder holding files of two owners.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "config/config.h"
#include "scanner/scanner.h"
#include "services/cleaner_service.h"
#include "services/scan_store.h"
#include "testsupport/env.h"
#include "testsupport/rerun_posix.h"
#include "testsupport/temp_dir.h"
#include "trash/places.h"
#include "trash/trash.h"

namespace tidyhawk::services {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

constexpr uid_t kNobody = 65534;

// The run's own folder (HOME is <root>/home).
std::string runRoot() { return fs::path(std::getenv("HOME")).parent_path().string(); }

void writeFile(const std::string& path, size_t size, uid_t owner = 0) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  if (owner != 0) ::chown(path.c_str(), owner, owner);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

rules::Rule rule(const std::string& id, const std::vector<std::string>& roots) {
  rules::Rule r;
  r.ID = id;
  r.Name = id;
  r.Risk = "safe";
  for (const auto& root : roots) {
    rules::Target t;
    t.Path = root;
    t.Pattern = "**";
    r.Targets["linux"].push_back(t);
  }
  return r;
}

// Every file of a rule, by its class.
std::map<std::string, std::string> classes(const scanner::RuleFiles& rf) {
  std::map<std::string, std::string> out;
  for (const auto& f : rf.Files) out[f.Path] = "trash";
  for (const auto& f : rf.NoTrash) out[f.Path] = "noTrash";
  for (const auto& f : rf.Kept) out[f.Path] = "kept";
  return out;
}

const scanner::RuleSummary& line(const scanner::ScanResult& r, const std::string& id) {
  for (const auto& [_, lines] : r.Categories)
    for (const auto& l : lines)
      if (l.RuleID == id) return l;
  throw std::runtime_error("no line for " + id);
}

// Scans the rules and cleans them all, deleting for good what the trash
// cannot take for the rules in forGood. The scan is left in *scanOut.
Result<cleaner::CleanResult> scanAndClean(const std::vector<rules::Rule>& rules, const std::string& logs,
                                          const std::vector<std::string>& forGood,
                                          std::shared_ptr<scanner::Scan>* scanOut) {
  auto scan = scanner::Engine().WithParallelism(1).Scan(Context::Background(), rules, {}, "linux", nullptr);
  if (!scan) return Fail(scan.error());
  auto held = std::make_shared<scanner::Scan>(std::move(*scan));
  *scanOut = held;
  ScanStore store;
  store.Put(held);
  config::Store config(logs + "/config.json");
  CleanerService cleaner(store, config, logs);
  std::vector<std::string> ids;
  for (const auto& r : rules) ids.push_back(r.ID);
  return cleaner.StartClean(ids, CleanOptions{forGood});
}

TEST(ScanClasses, TheCleanDoesWhatTheScanSaid) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for mounts in a private mount namespace";
  if (!testsupport::InMountChild()) {
    testsupport::RerunInMountNamespace(testsupport::MakeUniqueDir(runRoot(), "child").string() + "/output");
    return;
  }
  // Reachable by the unprivileged user, as folders on the way to a home are.
  ::chmod(runRoot().c_str(), 0755);
  const std::string base = testsupport::MakeUniqueDir(runRoot(), "classes").string();
  ::chmod(base.c_str(), 0755);

  // --- An unprivileged user: a root-owned log folder, a sticky shared folder.
  const std::string uhome = base + "/uhome", varlog = base + "/varlog", shared = base + "/shared";
  fs::create_directories(uhome + "/.local/share");
  fs::create_directories(uhome + "/logs");
  for (const auto& p : fs::recursive_directory_iterator(uhome)) ::chown(p.path().c_str(), kNobody, kNobody);
  ::chown(uhome.c_str(), kNobody, kNobody);
  writeFile(varlog + "/x/app.log", 40);
  writeFile(shared + "/mine", 20, kNobody);
  writeFile(shared + "/theirs", 30);
  ::chmod(shared.c_str(), 01777);
  const std::string report = base + "/report";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // No gtest in here: findings go to the report, one per line.
    std::ofstream out(report);
    if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) {
      out << "could not become the unprivileged user\n";
      ::_exit(1);
    }
    ::setenv("HOME", uhome.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (uhome + "/.local/share").c_str(), 1);
    std::shared_ptr<scanner::Scan> scan;
    auto r = scanAndClean({rule("logs", {varlog}), rule("shared", {shared})}, uhome + "/logs", {}, &scan);
    if (!r) {
      out << "clean failed: " << r.error().message() << "\n";
      ::_exit(1);
    }
    for (const char* id : {"logs", "shared"})
      for (const auto& [path, cls] : classes(scan->Files.at(id))) out << id << " " << path << " " << cls << "\n";
    for (const char* id : {"logs", "shared"})
      for (const auto& g : line(*scan->Summary, id).Kept)
        out << id << " kept " << g.Reason << " " << g.Where << " " << g.FileCount << "\n";
    out << "removed " << r->FilesRemoved << " errors " << r->Errors << "\n";
    out.close();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::ifstream in(report);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ::testing::PrintToString(lines);
  EXPECT_THAT(lines, ElementsAre("logs " + varlog + "/x/app.log kept",      //
                                 "shared " + shared + "/mine trash",        //
                                 "shared " + shared + "/theirs kept",       //
                                 "logs kept notWritable " + varlog + "/x 1",  //
                                 "shared kept sticky " + shared + " 1",     //
                                 "removed 1 errors 0"));
  EXPECT_TRUE(exists(varlog + "/x/app.log"));
  EXPECT_TRUE(exists(shared + "/theirs"));
  EXPECT_FALSE(exists(shared + "/mine"));
  EXPECT_TRUE(exists(uhome + "/.local/share/Trash/files/mine"));

  // --- Root: a tmpfs "/tmp", a second disk, a read-only bind mount.
  const std::string home = base + "/home", tmp = base + "/tmp", disk = base + "/disk2", ro = base + "/ro";
  const std::string rosrc = base + "/rosrc", logs = base + "/logs";
  testsupport::ScopedEnv data("XDG_DATA_HOME", home + "/.local/share");
  for (const auto& d : {home, tmp, disk, ro, logs}) fs::create_directories(d);
  ASSERT_EQ(::mount("tmpfs", tmp.c_str(), "tmpfs", 0, "size=1m,mode=1777"), 0) << std::strerror(errno);
  ASSERT_EQ(::mount("ramfs", disk.c_str(), "ramfs", 0, "mode=0755"), 0) << std::strerror(errno);
  writeFile(home + "/cache/h1", 100);
  writeFile(tmp + "/app/t1", 50);
  writeFile(tmp + "/other/t2", 5);
  writeFile(disk + "/cache/d1", 70);
  writeFile(rosrc + "/r1", 9);
  ASSERT_EQ(::mount(rosrc.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  ASSERT_EQ(::mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0) << std::strerror(errno);

  std::shared_ptr<scanner::Scan> scan;
  auto r = scanAndClean({rule("mixed", {home + "/cache", disk + "/cache", tmp + "/app", ro}),
                         rule("tmponly", {tmp + "/other"})},
                        logs, {"mixed"}, &scan);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_THAT(classes(scan->Files.at("mixed")),
              UnorderedElementsAre(std::pair(home + "/cache/h1", "trash"), std::pair(disk + "/cache/d1", "trash"),
                                   std::pair(tmp + "/app/t1", "noTrash"), std::pair(ro + "/r1", "kept")));
  EXPECT_THAT(classes(scan->Files.at("tmponly")), UnorderedElementsAre(std::pair(tmp + "/other/t2", "noTrash")));
  const scanner::RuleSummary& mixed = line(*scan->Summary, "mixed");
  EXPECT_EQ(mixed.FileCount, 3);
  EXPECT_EQ(mixed.TotalSize, 220);
  ASSERT_EQ(mixed.NoTrash.size(), 1u);
  EXPECT_EQ(mixed.NoTrash[0].Reason, trash::kSystemMount);
  EXPECT_EQ(mixed.NoTrash[0].Where, tmp);
  EXPECT_EQ(mixed.NoTrash[0].TotalSize, 50);
  ASSERT_EQ(mixed.Kept.size(), 1u);
  EXPECT_EQ(mixed.Kept[0].Reason, "readOnly");
  EXPECT_EQ(mixed.Kept[0].Where, ro);
  EXPECT_THAT(mixed.Kept[0].Paths, ElementsAre(ro + "/r1"));
  std::map<std::string, int64_t> noTrashByDrive;
  for (const auto& d : mixed.Drives) noTrashByDrive[d.Drive] = d.NoTrashSize;
  EXPECT_EQ(noTrashByDrive.at(tmp), 50);
  EXPECT_EQ(noTrashByDrive.at(disk), 0);
  std::vector<std::string> drives;
  for (const auto& d : scan->Summary->Drives) drives.push_back(d.Drive);
  EXPECT_THAT(drives, ::testing::IsSupersetOf({tmp, disk}));
  EXPECT_EQ(std::find(drives.begin(), drives.end(), ro), drives.end()) << "kept files name no drive";

  // Trashed into the trash of each file's own disk, deleted for good only
  // for the rule that asked, left where nobody may remove them.
  EXPECT_EQ(r->FilesRemoved, 3);
  EXPECT_EQ(r->FilesDeleted, 1);
  EXPECT_EQ(r->Errors, 0);
  EXPECT_TRUE(exists(home + "/.local/share/Trash/files/h1"));
  EXPECT_TRUE(exists(disk + "/.Trash-0/files/d1"));
  EXPECT_FALSE(exists(tmp + "/app/t1"));
  EXPECT_FALSE(exists(tmp + "/.Trash-0"));
  EXPECT_TRUE(exists(tmp + "/other/t2"));
  EXPECT_TRUE(exists(ro + "/r1"));
  std::vector<std::string> cleaned;
  for (const auto& d : r->Drives) cleaned.push_back(d.Drive);
  EXPECT_THAT(cleaned, ::testing::IsSupersetOf({tmp, disk}));

  ::umount2(ro.c_str(), MNT_DETACH);
  ::umount2(disk.c_str(), MNT_DETACH);
  ::umount2(tmp.c_str(), MNT_DETACH);
}

// A folder of the run's disk mounted again at `to` (a bind mount: the same
// device, a mount of its own).
void bindMount(const std::string& from, const std::string& to) {
  fs::create_directories(from);
  fs::create_directories(to);
  ASSERT_EQ(::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
}

// The trash is chosen by mount, not by disk (rename(2) crosses no mount, not
// even between two mounts of one device), and the scan says so before the
// clean: a rule's folder that is a bind mount of the home disk sends its
// files to the trash at its own top, and the undo finds them there; a bind
// mount inside a rule's folder is left whole (the clean stays on the mount
// it starts from); a bind mount without a trash this user may use says why
// its files cannot go to the trash; a file on the home mount still goes to
// the home trash. No move fails across mounts. A later scan of the rule
// whose folder now holds that trash leaves the trash alone.
TEST(ScanClasses, MountsOfTheHomeDiskHaveTheirOwnTrash) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for bind mounts in a private mount namespace";
  if (!testsupport::InMountChild()) {
    testsupport::RerunInMountNamespace(testsupport::MakeUniqueDir(runRoot(), "child").string() + "/output");
    return;
  }
  const std::string base = testsupport::MakeUniqueDir(runRoot(), "binds").string();
  const std::string home = base + "/home", logs = base + "/logs", uid = std::to_string(::getuid());
  const std::string own = base + "/own", cache = home + "/cache", nobin = base + "/nobin";
  testsupport::ScopedEnv data("XDG_DATA_HOME", home + "/.local/share");
  fs::create_directories(home + "/.local/share");
  fs::create_directories(logs);
  writeFile(base + "/ownsrc/a/f1", 10);
  writeFile(base + "/ownsrc/f2", 20);
  bindMount(base + "/ownsrc", own);
  writeFile(cache + "/h1", 30);
  writeFile(base + "/innersrc/i1", 40);
  bindMount(base + "/innersrc", cache + "/inner");
  writeFile(base + "/nobinsrc/n1", 50);
  fs::create_directories(base + "/nobinsrc/.Trash-" + uid);
  ::chown((base + "/nobinsrc/.Trash-" + uid).c_str(), kNobody, kNobody);
  bindMount(base + "/nobinsrc", nobin);
  if (HasFatalFailure()) return;

  std::shared_ptr<scanner::Scan> scan;
  auto r = scanAndClean({rule("own", {own}), rule("cache", {cache}), rule("nobin", {nobin})}, logs, {}, &scan);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_THAT(classes(scan->Files.at("own")),
              UnorderedElementsAre(std::pair(own + "/a/f1", "trash"), std::pair(own + "/f2", "trash")));
  EXPECT_THAT(classes(scan->Files.at("cache")),
              UnorderedElementsAre(std::pair(cache + "/h1", "trash"), std::pair(cache + "/inner/i1", "kept")));
  EXPECT_THAT(classes(scan->Files.at("nobin")), UnorderedElementsAre(std::pair(nobin + "/n1", "noTrash")));
  const auto& kept = line(*scan->Summary, "cache").Kept;
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].Reason, scanner::kOtherMount);
  EXPECT_EQ(kept[0].Where, cache + "/inner");
  const auto& noTrash = line(*scan->Summary, "nobin").NoTrash;
  ASSERT_EQ(noTrash.size(), 1u);
  EXPECT_EQ(noTrash[0].Reason, trash::kNoTrashFolder);
  EXPECT_EQ(noTrash[0].Where, nobin);

  EXPECT_EQ(r->FilesRemoved, 3);
  EXPECT_EQ(r->Errors, 0);
  EXPECT_THAT(r->Failures, IsEmpty());
  EXPECT_THAT(DumpJson(Json(*r)), Not(HasSubstr("cross-device")));
  const std::string ownTrash = own + "/.Trash-" + uid;
  EXPECT_TRUE(exists(ownTrash + "/files/a/f1"));
  EXPECT_TRUE(exists(ownTrash + "/files/f2"));
  EXPECT_TRUE(exists(home + "/.local/share/Trash/files/h1"));
  EXPECT_FALSE(exists(home + "/.local/share/Trash/files/f2"));
  EXPECT_TRUE(exists(cache + "/inner/i1"));
  EXPECT_TRUE(exists(nobin + "/n1"));

  // The trash now inside the rule's folder is not offered again.
  std::shared_ptr<scanner::Scan> again;
  auto r2 = scanAndClean({rule("own", {own})}, logs, {"own"}, &again);
  ASSERT_TRUE(r2) << r2.error().message();
  for (const auto& [path, cls] : classes(again->Files.at("own"))) EXPECT_EQ(cls, "kept") << path;
  ASSERT_EQ(line(*again->Summary, "own").Kept.size(), 1u);
  EXPECT_EQ(line(*again->Summary, "own").Kept[0].Reason, scanner::kInTrash);
  EXPECT_EQ(line(*again->Summary, "own").Kept[0].Where, ownTrash);
  EXPECT_EQ(r2->FilesRemoved, 0);

  // The undo looks in the trash of each mount, bind mounts included.
  ScanStore store;
  config::Store config(logs + "/config.json");
  CleanerService cleaner(store, config, logs);
  const std::map<std::string, std::vector<std::string>, std::less<>> roots = {
      {"own", {own}}, {"cache", {cache}}, {"nobin", {nobin}}};
  cleaner.SetRuleRoots([&roots](std::string_view rule) {
    auto it = roots.find(rule);
    return it == roots.end() ? std::vector<std::string>{} : it->second;
  });
  auto undone = cleaner.UndoClean(r->SessionID);
  ASSERT_TRUE(undone) << undone.error().message();
  EXPECT_EQ(undone->FilesRestored, 3);
  EXPECT_THAT(undone->Failed, IsEmpty());
  EXPECT_THAT(undone->Gone, IsEmpty());
  for (const auto& p : {own + "/a/f1", own + "/f2", cache + "/h1"}) EXPECT_TRUE(exists(p)) << p;

  ::umount2(nobin.c_str(), MNT_DETACH);
  ::umount2((cache + "/inner").c_str(), MNT_DETACH);
  ::umount2(own.c_str(), MNT_DETACH);
}

// A move the system still refuses as crossing mounts, though the scan found
// the folder on the home trash's mount (an overlay moves no folder of its
// lower layer whole when redirect_dir is off): the folder stays and its files
// count under a cause of our own, with its code for the page, in the result
// and the session log; the system's "invalid cross-device link" is nowhere.
TEST(ScanClasses, AMoveAcrossMountsIsACauseOfOurOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for an overlay in a private mount namespace";
  if (!testsupport::InMountChild()) {
    testsupport::RerunInMountNamespace(testsupport::MakeUniqueDir(runRoot(), "child").string() + "/output");
    return;
  }
  const std::string base = testsupport::MakeUniqueDir(runRoot(), "overlay").string();
  const std::string merged = base + "/merged", logs = base + "/logs";
  for (const std::string& d : {base + "/upper", base + "/work", merged, logs}) fs::create_directories(d);
  writeFile(base + "/lower/cache/folder/f1", 10);
  writeFile(base + "/lower/cache/folder/f2", 20);
  const std::string options =
      fmt::format("lowerdir={0}/lower,upperdir={0}/upper,workdir={0}/work,redirect_dir=off", base);
  if (::mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0)
    GTEST_SKIP() << "no overlay file system here: " << std::strerror(errno);
  testsupport::ScopedEnv data("XDG_DATA_HOME", merged + "/data");

  std::shared_ptr<scanner::Scan> scan;
  auto r = scanAndClean({rule("cache", {merged + "/cache"})}, logs, {}, &scan);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_THAT(classes(scan->Files.at("cache")), UnorderedElementsAre(std::pair(merged + "/cache/folder/f1", "trash"),
                                                                     std::pair(merged + "/cache/folder/f2", "trash")));
  EXPECT_EQ(r->FilesRemoved, 0);
  EXPECT_EQ(r->Errors, 2);
  ASSERT_EQ(r->Failures.size(), 1u);
  EXPECT_EQ(r->Failures[0].Code, trash::kCrossMount);
  EXPECT_EQ(r->Failures[0].Reason, trash::kCrossMountMessage);
  EXPECT_EQ(r->Failures[0].Files, 2);
  EXPECT_THAT(r->Failures[0].Paths, ElementsAre(merged + "/cache/folder"));
  const std::string json = DumpJson(Json(*r));
  EXPECT_THAT(json, HasSubstr("\"code\":\"crossMount\""));
  EXPECT_THAT(json, Not(HasSubstr("cross-device")));
  ScanStore store;
  config::Store config(logs + "/config.json");
  CleanerService cleaner(store, config, logs);
  auto log = cleaner.SessionLog(r->SessionID);
  ASSERT_TRUE(log) << log.error().message();
  EXPECT_THAT(DumpJson(*log), HasSubstr(std::string(trash::kCrossMountMessage)));
  EXPECT_THAT(DumpJson(*log), Not(HasSubstr("cross-device")));
  EXPECT_TRUE(exists(merged + "/cache/folder/f1"));
  EXPECT_TRUE(exists(merged + "/cache/folder/f2"));
  ::umount2(merged.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace tidyhawk::services
