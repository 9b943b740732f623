// The freedesktop.org trash through GIO: g_file_trash moves a file or a whole
// folder into the trash of the user's home ($XDG_DATA_HOME/Trash) or, on
// another mount, into that mount's .Trash/$uid or .Trash-$uid, and writes the
// .trashinfo record that lets file managers restore it. GIO never copies
// across file systems; an item it cannot trash stays where it is.
#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "trash/trash.h"

namespace tidyhawk::trash {

namespace {

Error fromGError(const GError* e) {
  std::string msg = e && e->message ? e->message : "unknown error";
  if (!msg.empty()) msg[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(msg[0])));
  while (!msg.empty() && (msg.back() == '.' || msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  ErrorKind kind = ErrorKind::kOther;
  if (e && e->domain == G_IO_ERROR) {
    if (e->code == G_IO_ERROR_NOT_FOUND)
      kind = ErrorKind::kNotFound;
    else if (e->code == G_IO_ERROR_PERMISSION_DENIED)
      kind = ErrorKind::kPermission;
  }
  return Error(std::move(msg), kind);
}

// Where a trashed item went: its place under Trash/files and its record
// under Trash/info.
struct trashed {
  std::string file;
  std::string info;
};

// The trash folders an item of this path can have gone to: the home trash,
// then those at the top of the item's own mount.
std::vector<std::string> trashDirs(const std::string& path, dev_t dev) {
  std::vector<std::string> dirs{std::string(g_get_user_data_dir()) + "/Trash"};
  // The mount's top: the highest folder above the path on the same device.
  std::string top = path;
  for (;;) {
    const size_t slash = top.rfind('/');
    if (slash == std::string::npos) break;
    const std::string up = slash == 0 ? "/" : top.substr(0, slash);
    struct stat st;
    if (up == top || ::lstat(up.c_str(), &st) != 0 || st.st_dev != dev) break;
    top = up;
  }
  if (top != path) {
    const std::string base = top == "/" ? "" : top;
    dirs.push_back(fmt::format("{}/.Trash/{}", base, ::getuid()));
    dirs.push_back(fmt::format("{}/.Trash-{}", base, ::getuid()));
  }
  return dirs;
}

// Finds the item GIO just moved, by its device and inode, among the names
// GIO gives: the item's own name, then with ".1", ".2", ... added.
std::optional<trashed> findTrashed(const std::string& path, dev_t dev, ino_t ino) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (const std::string& dir : trashDirs(path, dev)) {
    for (int n = 0; n < 10000; n++) {
      const std::string entry = n == 0 ? name : fmt::format("{}.{}", name, n);
      const std::string file = dir + "/files/" + entry;
      struct stat st;
      if (::lstat(file.c_str(), &st) != 0) {
        // GIO takes the first free name, but a record without its file can
        // hold a number: look a little past the first gap.
        if (n > 0 && ::access((dir + "/info/" + entry + ".trashinfo").c_str(), F_OK) != 0) break;
        continue;
      }
      if (st.st_dev == dev && st.st_ino == ino) return trashed{file, dir + "/info/" + entry + ".trashinfo"};
    }
  }
  return std::nullopt;
}

// A restore record names the original path; GIO leaves an empty one behind
// when it cannot write it (a full disk) and still reports success.
bool recordComplete(const std::string& info) {
  FILE* f = ::fopen(info.c_str(), "re");
  if (!f) return false;
  char buf[4096];
  const size_t n = ::fread(buf, 1, sizeof buf, f);
  ::fclose(f);
  const std::string_view text(buf, n);
  return text.starts_with("[Trash Info]") && text.find("\nPath=") != std::string_view::npos &&
         text.find("\nDeletionDate=") != std::string_view::npos;
}

Status trashOne(const std::string& path) {
  struct stat before;
  const bool known = ::lstat(path.c_str(), &before) == 0;
  GFile* file = g_file_new_for_path(path.c_str());
  GError* err = nullptr;
  gboolean ok = g_file_trash(file, nullptr, &err);
  g_object_unref(file);
  if (!ok) {
    Error e = fromGError(err);
    g_clear_error(&err);
    return Fail(std::move(e));
  }
  if (!known) return Ok();
  // An item in the trash without its record cannot be restored to its place:
  // put it back and report it, rather than call it trashed.
  auto moved = findTrashed(path, before.st_dev, before.st_ino);
  if (!moved || recordComplete(moved->info)) return Ok();
  if (::renameat2(AT_FDCWD, moved->file.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
    ::unlink(moved->info.c_str());
    return Fail("the trash could not write the item's restore record (is the disk full?); the item was left in place");
  }
  return Fail(fmt::format("the trash could not write the item's restore record, and the item could not be put back: it is at {}",
                          moved->file));
}

Status trashEach(std::span<const std::string> paths) {
  Status first = Ok();
  for (const auto& p : paths)
    if (Status s = trashOne(p); !s && first) first = std::move(s);
  return first;
}

bool presentNoFollow(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

const Ops& SystemOps() {
  static const Ops ops{
      .trash = trashEach,
      .present = presentNoFollow,
      .prepare = nullptr,
      .batchSize = 1,
      .stillThereMessage = "the trash reported success but the item is still on disk",
  };
  return ops;
}

}  // namespace tidyhawk::trash
