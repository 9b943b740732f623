// What the trash can take, per file system: the home trash's device always;
// a tmpfs never (system-internal); another disk when its top has, or lets
// this user make, a trash folder. Mounts need root and run in a copy of this
// binary in its own mount namespace.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "testsupport/rerun_posix.h"
#include "testsupport/temp_dir.h"
#include "trash/fd_trash_layout.h"
#include "trash/places.h"

namespace tidyhawk::trash {
namespace {

namespace fs = std::filesystem;

// The run's own folder (HOME is <root>/home).
std::string runRoot() { return fs::path(std::getenv("HOME")).parent_path().string(); }

TEST(Places, HomeTrashDeviceTakesEverything) {
  const std::string dir = testsupport::MakeUniqueDir(runRoot(), "places").string();
  Places places;
  auto p = places.Of(dir);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->NoTrash, "");
  EXPECT_FALSE(p->ReadOnly);
  EXPECT_EQ(p->Drive.front(), '/');
  EXPECT_GT(p->Space.TotalBytes, 0);
  auto space = SpaceOf(p->Drive);
  ASSERT_TRUE(space);
  EXPECT_EQ(space->TotalBytes, p->Space.TotalBytes);
  EXPECT_FALSE(places.Of(dir + "/missing"));
}

TEST(Places, SystemInternalFollowsGlib) {
  struct Case {
    MountEntry mount;
    bool system;
  } cases[] = {
      {{"/mnt/data", "tmpfs"}, true},   {{"/mnt/data", "ramfs"}, false}, {{"/mnt/data", "ext4"}, false},
      {{"/tmp", "ext4"}, true},         {{"/var/log", "xfs"}, true},     {{"/proc", "proc"}, true},
      {{"/media/usb", "vfat"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mount.MountPoint + " " + c.mount.FsType);
    EXPECT_EQ(SystemInternal(c.mount), c.system);
  }
}

TEST(PlacesMounts, EachFileSystemByItsTrash) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for mounts in a private mount namespace";
  if (!testsupport::InMountChild()) {
    testsupport::RerunInMountNamespace(testsupport::MakeUniqueDir(runRoot(), "child").string() + "/output");
    return;
  }
  const std::string uid = std::to_string(::getuid());
  struct Case {
    const char* name;
    const char* type;
    unsigned long flags;
    std::function<void(const std::string& top)> setup;
    std::string_view noTrash;
    bool readOnly;
  } cases[] = {
      {"tmpfs", "tmpfs", 0, [](const std::string&) {}, kSystemMount, false},
      {"ramfs, trash can be made", "ramfs", 0, [](const std::string&) {}, "", false},
      {"ramfs, own trash there", "ramfs", 0,
       [uid](const std::string& top) { fs::create_directories(top + "/.Trash-" + uid); }, "", false},
      {"ramfs, shared sticky .Trash", "ramfs", 0,
       [](const std::string& top) {
         fs::create_directories(top + "/.Trash");
         ::chmod((top + "/.Trash").c_str(), 01777);
       },
       "", false},
      {"ramfs, own trash of another user", "ramfs", 0,
       [uid](const std::string& top) {
         fs::create_directories(top + "/.Trash-" + uid);
         ::chown((top + "/.Trash-" + uid).c_str(), 12345, 12345);
       },
       kNoTrashFolder, false},
      {"ramfs, own trash is a link", "ramfs", 0,
       [uid](const std::string& top) {
         fs::create_directories(top + "/elsewhere");
         fs::create_symlink(top + "/elsewhere", top + "/.Trash-" + uid);
       },
       kNoTrashFolder, false},
      {"ramfs, read-only", "ramfs", MS_RDONLY, [](const std::string&) {}, kNoTrashFolder, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string top = testsupport::MakeUniqueDir(runRoot(), "mnt").string();
    ASSERT_EQ(::mount(c.type, top.c_str(), c.type, 0, "mode=0755"), 0) << std::strerror(errno);
    fs::create_directories(top + "/a/b");
    c.setup(top);
    if (c.flags) {
      ASSERT_EQ(::mount(nullptr, top.c_str(), nullptr, MS_REMOUNT | c.flags, "mode=0755"), 0) << std::strerror(errno);
    }
    Places places;
    auto p = places.Of(top + "/a/b");
    ::umount2(top.c_str(), MNT_DETACH);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->NoTrash, c.noTrash);
    EXPECT_EQ(p->Drive, top);
    EXPECT_EQ(p->ReadOnly, c.readOnly);
  }
}

}  // namespace
}  // namespace tidyhawk::trash
