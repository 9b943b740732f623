// What the trash can take, per mount: the home trash's mount always; a tmpfs
// never (system-internal); another disk, or another mount of the home disk
// (a bind mount), when its top has, or lets this user make, a trash folder.
// Mounts need root and run in a copy of this binary in its own mount
// namespace.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// Passes when the new folder lies on the home trash's mount, or on another mount whose top can
// hold a trash: NoTrash is empty in both cases.
TEST(Places, HomeTrashDeviceTakesEverything) {
  const std::string dir = testsupport::MakeUniqueDir(runRoot(), "places").string();
  Places places;
  auto p = places.Of(dir);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->NoTrash, "");
  EXPECT_FALSE(p->ReadOnly);
  EXPECT_EQ(p->Drive.front(), '/');
  EXPECT_GT(p->Space.TotalBytes, 0);
  // Of took its numbers from the folder, SpaceOf takes them from the mount point. Only the totals
  // are compared, since free space can change between the two calls.
  auto space = SpaceOf(p->Drive);
  ASSERT_TRUE(space);
  EXPECT_EQ(space->TotalBytes, p->Space.TotalBytes);
  // The mount is already remembered by now, but Of opens the folder before it looks there, so a
  // missing one still fails.
  EXPECT_FALSE(places.Of(dir + "/missing"));
}

// Needs no mounts: each entry is built by hand. Either half can decide, as ext4 is internal at
// /tmp but not at /mnt/data, and tmpfs is internal even there.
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
  // The first process only starts the copy and returns; everything below runs in the copy, so its
  // mounts stay in that namespace.
  if (!testsupport::InMountChild()) {
    testsupport::RerunInMountNamespace(testsupport::MakeUniqueDir(runRoot(), "child").string() + "/output");
    return;
  }
  const std::string uid = std::to_string(::getuid());
  struct Case {
    const char* name;
    const char* type;
    unsigned long flags;
    // Runs on the mounted, still writable top. It returns void because a failing ASSERT inside it
    // does a plain return, which leaves only the setup.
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
         // The name is taken, so the folder is neither this user's nor missing, and topHasTrash
         // refuses the mount although root could write there.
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
      {"ramfs, own trash is a mount of its own", "ramfs", 0,
       [uid](const std::string& top) {
         // The folder has the right owner and device; only its mount key differs from the top's,
         // which is what onMount checks.
         fs::create_directories(top + "/.Trash-" + uid);
         fs::create_directories(top + "/other");
         ASSERT_EQ(::mount((top + "/other").c_str(), (top + "/.Trash-" + uid).c_str(), nullptr, MS_BIND, nullptr), 0);
       },
       kNoTrashFolder, false},
      // A bind mount of a folder of the home trash's disk: the same device,
      // but the home trash cannot take its files.
      {"bind mount of the home disk, trash can be made", "bind", 0, [](const std::string&) {}, "", false},
      {"bind mount of the home disk, own trash of another user", "bind", 0,
       [uid](const std::string& top) {
         fs::create_directories(top + "/.Trash-" + uid);
         ::chown((top + "/.Trash-" + uid).c_str(), 12345, 12345);
       },
       kNoTrashFolder, false},
  };
  Places home;
  auto homePlace = home.Of(runRoot());
  ASSERT_TRUE(homePlace) << homePlace.error().message();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string top = testsupport::MakeUniqueDir(runRoot(), "mnt").string();
    if (std::string_view(c.type) == "bind") {
      const std::string source = testsupport::MakeUniqueDir(runRoot(), "src").string();
      ASSERT_EQ(::mount(source.c_str(), top.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    } else {
      // Mounted writable even for the read-only case, because the folders and the setup below must
      // be written first.
      ASSERT_EQ(::mount(c.type, top.c_str(), c.type, 0, "mode=0755"), 0) << std::strerror(errno);
    }
    // Asking for a folder two levels down shows that Drive is the mount's top and not the folder
    // passed in.
    fs::create_directories(top + "/a/b");
    c.setup(top);
    if (c.flags) {
      ASSERT_EQ(::mount(nullptr, top.c_str(), nullptr, MS_REMOUNT | c.flags, "mode=0755"), 0) << std::strerror(errno);
    }
    // A new Places for each case: the kernel may reuse a mount id after an unmount, and a
    // remembered answer would then be given for the wrong mount.
    Places places;
    auto p = places.Of(top + "/a/b");
    // Where statx gives no mount id, /proc gives the same one.
    platform::UniqueFd fd(::open((top + "/a/b").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto fromProc = FdInfoMountId(fd.get());
    ::umount2(top.c_str(), MNT_DETACH);
    // Checked only after the unmount, since a failing ASSERT leaves the test at once. The unmount
    // detaches because fd still keeps the mount busy.
    ASSERT_TRUE(fromProc);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->NoTrash, c.noTrash);
    EXPECT_EQ(p->Drive, top);
    EXPECT_EQ(p->ReadOnly, c.readOnly);
    // Holds for the bind mounts too: they share the home disk's device but have a key of their
    // own.
    EXPECT_NE(p->Mount, homePlace->Mount);
    EXPECT_EQ(p->Mount, *fromProc);
    EXPECT_EQ(p->TopTrashes, (std::vector<std::string>{top + "/.Trash", top + "/.Trash-" + uid}));
  }
}

}  // namespace
}  // namespace tidyhawk::trash
