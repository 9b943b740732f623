#include "bridge/open_url.h"

#include <gio/gio.h>

#include <fmt/format.h>

namespace tidyhawk::bridge {

// g_app_info_launch_default_for_uri rather than gtk_show_uri: the latter
// reports success when no handler opens the address.
Status OpenURL(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string cause = error && error->message ? error->message : "no application handles it";
    if (error) g_error_free(error);
    return Fail(fmt::format("cannot open {}: {}", url, TidyErrorMessage(std::move(cause))));
  }
  return Ok();
}

}  // namespace tidyhawk::bridge
