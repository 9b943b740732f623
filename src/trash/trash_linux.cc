// The freedesktop.org trash through GIO: g_file_trash moves a file or a whole
// folder into the trash of the user's home ($XDG_DATA_HOME/Trash) or, on
// another mount, into that mount's .Trash/$uid or .Trash-$uid, and writes the
// .trashinfo record that lets file managers restore it. GIO never copies
// across file systems; an item it cannot trash stays where it is.
#include <gio/gio.h>
#include <sys/stat.h>

#include <cctype>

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

Status trashOne(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* err = nullptr;
  gboolean ok = g_file_trash(file, nullptr, &err);
  g_object_unref(file);
  if (ok) return Ok();
  Error e = fromGError(err);
  g_clear_error(&err);
  return Fail(std::move(e));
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
