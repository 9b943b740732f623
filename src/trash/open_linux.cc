#include <glib.h>

#include <string>

#include "platform/files.h"
#include "platform/open_uri.h"
#include "trash/fd_trash_layout.h"
#include "trash/trash.h"

namespace tidyhawk::trash {

Status OpenSystemTrash() {
  // File managers register for trash:///; where none does, open the trash's
  // files folder with whatever handles folders.
  if (auto st = platform::OpenWithDefault("trash:///"); st) return st;
  auto home = HomeTrashPath();
  if (!home) return FailWrap("could not open the trash", home.error());
  const std::string dir = *home + "/files";
  (void)platform::MakeFolders(dir, 0700);  // the handler reports a missing folder
  gchar* uri = g_filename_to_uri(dir.c_str(), nullptr, nullptr);
  if (!uri) return Fail("could not open the trash: invalid folder name");
  auto st = platform::OpenWithDefault(uri);
  g_free(uri);
  if (!st) return FailWrap("could not open the trash", st.error());
  return Ok();
}

}  // namespace tidyhawk::trash
