#include <gio/gio.h>

#include <string>

#include "services/cleaner_service.h"

namespace tidyhawk::services {

namespace {

Status launch(const char* uri) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &err)) return Ok();
  std::string msg = err ? err->message : "could not open the trash";
  if (err) g_error_free(err);
  return Fail(msg);
}

}  // namespace

Status OpenSystemTrash() {
  // File managers register for trash:///; where none does, open the trash's
  // files folder with whatever handles folders.
  if (auto st = launch("trash:///"); st) return st;
  std::string dir = std::string(g_get_user_data_dir()) + "/Trash/files";
  g_mkdir_with_parents(dir.c_str(), 0700);
  gchar* uri = g_filename_to_uri(dir.c_str(), nullptr, nullptr);
  if (!uri) return Fail("could not open the trash: invalid folder name");
  auto st = launch(uri);
  g_free(uri);
  if (!st) return FailWrap("could not open the trash", st.error());
  return Ok();
}

}  // namespace tidyhawk::services
