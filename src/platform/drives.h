// The drives a user keeps files on: on Linux the mounted file systems the
// user can write (the one holding the home always), never the kernel's own
// (proc, sysfs, tmpfs...), snaps or read-only mounts; on Windows the fixed
// drives.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tidyhawk::platform {

struct UserDrive {
  std::string Path;   // mount point ("/", "/home", "/media/u/USB") or drive root ("C:\\")
  bool Home = false;  // holds the user's home folder
};

// The drives of a mount table in /proc/self/mountinfo's form, the one holding
// home first, then in the table's order. A device mounted twice counts once
// (its whole-file-system mount, else its first); a mount other than home's
// is kept only when writable(mount point) says the user may write there;
// home's is kept whatever its file system.
std::vector<UserDrive> DrivesOfMountInfo(std::string_view mountinfo, const std::string& home,
                                         const std::function<bool(const std::string&)>& writable);

// This system's: /proc/self/mountinfo with $HOME and access(W_OK) on Linux,
// the fixed drives (GetDriveTypeW) on Windows, the home's first. Empty when
// the system does not say.
std::vector<UserDrive> UserDrives();

}  // namespace tidyhawk::platform
