#include "platform/drives.h"

#include <set>
#include <string>
#include <vector>

namespace tidyhawk::platform {

namespace {

// A mountinfo field with its octal escapes (\040 for a space) undone.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// File systems that hold no user's files: the kernel's own, memory-backed
// ones, and the images snaps and live systems mount read-only.
const std::set<std::string, std::less<>> kNotUserFs = {
    "autofs",    "binfmt_misc", "bpf",     "cgroup",   "cgroup2",  "configfs", "debugfs",    "devpts",
    "devtmpfs",  "efivarfs",    "fusectl", "hugetlbfs", "mqueue",  "nsfs",     "proc",       "pstore",
    "ramfs",     "rpc_pipefs",  "securityfs", "selinuxfs", "squashfs", "sysfs", "tmpfs",      "tracefs",
    "iso9660",   "udf",         "fuse.gvfsd-fuse", "fuse.portal", "fuse.snapfuse", "nfsd"};

// Folders whose mounts are the system's, whatever their file system.
bool systemPlace(std::string_view mp) {
  for (std::string_view top : {"/proc", "/sys", "/dev", "/run", "/snap", "/var/lib/snapd", "/boot", "/var/lib/docker"}) {
    if (mp == top || (mp.starts_with(top) && mp.size() > top.size() && mp[top.size()] == '/')) {
      // Removable media mounted by the desktop live under /run/media.
      if (top == "/run" && mp.starts_with("/run/media/")) return false;
      return true;
    }
  }
  return false;
}

bool under(std::string_view path, std::string_view mp) {
  return mp == "/" || path == mp || (path.starts_with(mp) && path.size() > mp.size() && path[mp.size()] == '/');
}

struct Mount {
  std::string dev;    // "major:minor"
  std::string root;   // the folder of the file system mounted there
  std::string point;
  bool readOnly = false;
  bool userFs = true;  // a file system that can hold a user's files
};

}  // namespace

std::vector<UserDrive> DrivesOfMountInfo(std::string_view mountinfo, const std::string& home,
                                         const std::function<bool(const std::string&)>& writable) {
  std::vector<Mount> mounts;
  while (!mountinfo.empty()) {
    const size_t nl = mountinfo.find('\n');
    std::string_view line = mountinfo.substr(0, nl);
    mountinfo.remove_prefix(nl == std::string_view::npos ? mountinfo.size() : nl + 1);
    // "id parent major:minor root mountpoint options [optional...] - fstype source superoptions"
    std::vector<std::string_view> f;
    while (!line.empty()) {
      const size_t sp = line.find(' ');
      f.push_back(line.substr(0, sp));
      if (sp == std::string_view::npos) break;
      line.remove_prefix(sp + 1);
    }
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") dash++;
    if (f.size() < 6 || dash + 1 >= f.size()) continue;
    const std::string fs = unescape(f[dash + 1]);
    Mount m{std::string(f[2]), unescape(f[3]), unescape(f[4])};
    const std::string_view opts = f[5];
    m.readOnly = opts == "ro" || opts.starts_with("ro,");
    m.userFs = !kNotUserFs.contains(fs);
    if (systemPlace(m.point) || m.point.empty() || m.point[0] != '/') continue;
    // A later mount on the same point hides the earlier one.
    std::erase_if(mounts, [&](const Mount& o) { return o.point == m.point; });
    mounts.push_back(std::move(m));
  }
  // The home's: the deepest mount point above it, whatever it is (a home
  // in memory is still where the user's files are).
  const Mount* homeMount = nullptr;
  if (!home.empty())
    for (const Mount& m : mounts)
      if (under(home, m.point) && (!homeMount || m.point.size() >= homeMount->point.size())) homeMount = &m;

  std::vector<UserDrive> out;
  std::set<std::string> devs;
  if (homeMount) {
    out.push_back({homeMount->point, true});
    devs.insert(homeMount->dev);
  }
  // Whole file systems first, so that a folder bound elsewhere does not stand for its device.
  for (bool whole : {true, false}) {
    for (const Mount& m : mounts) {
      if ((m.root == "/") != whole || devs.contains(m.dev) || m.readOnly || !m.userFs) continue;
      if (!writable || !writable(m.point)) continue;
      devs.insert(m.dev);
      out.push_back({m.point, false});
    }
  }
  // Back in the table's order after the home's.
  std::vector<UserDrive> ordered;
  if (homeMount) ordered.push_back(out.front());
  for (const Mount& m : mounts)
    for (size_t i = homeMount ? 1 : 0; i < out.size(); i++)
      if (out[i].Path == m.point) ordered.push_back(out[i]);
  return ordered;
}

}  // namespace tidyhawk::platform
