#include "platform/open_uri.h"

#include <gio/gio.h>

namespace tidyhawk::platform {

// g_app_info_launch_default_for_uri rather than gtk_show_uri: the latter
// reports success when no handler opens the address.
Status OpenWithDefault(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return Ok();
  std::string cause = error && error->message ? error->message : "no application handles it";
  if (error) g_error_free(error);
  return Fail(std::move(cause));
}

Status OpenFolderWithDefault(const std::string& folder) {
  // The file name's bytes as they are, whatever their encoding.
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  if (!uri) return Fail("not a full path");
  auto st = OpenWithDefault(uri);
  g_free(uri);
  return st;
}

}  // namespace tidyhawk::platform
