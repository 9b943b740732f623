#include "platform/drives.h"

#include <set>

#include <gtest/gtest.h>

namespace tidyhawk::platform {
namespace {

// A desktop's mount table: the kernel's mounts, a separate /home, a snap, a
// USB stick the desktop mounted, a folder of /home bound into /srv, a
// read-only stick, a data disk the user cannot write and one mounted twice.
constexpr char kMountInfo[] =
    "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
    "22 27 0:21 / /sys rw,relatime - sysfs sysfs rw\n"
    "23 27 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw\n"
    "25 23 0:23 / /dev/shm rw,relatime - tmpfs tmpfs rw\n"
    "27 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "28 27 8:3 / /home rw,relatime shared:2 - ext4 /dev/sda3 rw\n"
    "29 27 0:30 / /tmp rw - tmpfs tmpfs rw\n"
    "30 27 7:1 / /snap/core/123 ro,nodev - squashfs /dev/loop1 ro\n"
    "31 27 8:1 / /boot/efi rw - vfat /dev/sda1 rw\n"
    "32 27 8:17 / /run/media/ana/My\\040Stick rw,nosuid - vfat /dev/sdb1 rw\n"
    "33 27 8:3 /ana/shared /srv/shared rw - ext4 /dev/sda3 rw\n"
    "34 27 8:33 / /media/ro-stick ro,nosuid - vfat /dev/sdc1 ro\n"
    "35 27 8:49 / /data rw - xfs /dev/sdd1 rw\n"
    "36 27 8:65 / /mnt/backup rw - ext4 /dev/sde1 rw\n"
    "37 27 8:65 / /mnt/backup-again rw - ext4 /dev/sde1 rw\n"
    "38 27 0:40 / /run/user/1000 rw - tmpfs tmpfs rw\n"
    "bad line\n";

TEST(Drives, MountTableGivesTheUsersDrives) {
  // The user may write the stick, the backup disk (both mounts) and the bound folder, not /data nor /.
  const std::set<std::string> writable = {"/run/media/ana/My Stick", "/mnt/backup", "/mnt/backup-again",
                                          "/srv/shared", "/media/ro-stick", "/proc", "/tmp"};
  auto canWrite = [&](const std::string& p) { return writable.contains(p); };
  const struct {
    const char* home;
    std::vector<std::pair<std::string, bool>> want;
  } cases[] = {
      {"/home/ana", {{"/home", true}, {"/run/media/ana/My Stick", false}, {"/mnt/backup", false}}},
      // A home on the root file system: / is listed though the user cannot write it.
      // /home's disk, not writable whole, counts through the folder bound from it.
      {"/root", {{"/", true}, {"/run/media/ana/My Stick", false}, {"/srv/shared", false}, {"/mnt/backup", false}}},
      // No home: only what the user may write.
      {"", {{"/run/media/ana/My Stick", false}, {"/srv/shared", false}, {"/mnt/backup", false}}},
      // A home in memory is still listed; other memory mounts are not.
      {"/tmp/ana", {{"/tmp", true}, {"/run/media/ana/My Stick", false}, {"/srv/shared", false}, {"/mnt/backup", false}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, bool>> got;
    for (const auto& d : DrivesOfMountInfo(kMountInfo, c.home, canWrite)) got.emplace_back(d.Path, d.Home);
    EXPECT_EQ(got, c.want) << c.home;
  }
  // A device whose only mount is a bound folder still counts, through it.
  const char* bound = "40 1 8:3 /ana/shared /srv/shared rw - ext4 /dev/sda3 rw\n";
  auto only = DrivesOfMountInfo(bound, "/home/ana", canWrite);
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].Path, "/srv/shared");
  EXPECT_FALSE(only[0].Home);
}

#ifndef _WIN32
TEST(Drives, ThisSystemListsTheHomesDriveFirst) {
  // The test's HOME is a folder of some mount: that mount comes first, once.
  auto drives = UserDrives();
  ASSERT_FALSE(drives.empty());
  EXPECT_TRUE(drives.front().Home);
  std::set<std::string> paths;
  for (const auto& d : drives) EXPECT_TRUE(paths.insert(d.Path).second) << d.Path;
}
#endif

}  // namespace
}  // namespace tidyhawk::platform
