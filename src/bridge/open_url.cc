/*
 * Passes the address to the platform layer's default opener and puts the address into any failure
 * text.
 */
#include "bridge/open_url.h"

#include <fmt/format.h>

#include "platform/open_uri.h"

namespace tidyhawk::bridge {

Status OpenURL(const std::string& url) {
  if (Status st = platform::OpenWithDefault(url); !st)
    return Fail(fmt::format("cannot open {}: {}", url, TidyErrorMessage(st.error().message())));
  return Ok();
}

}  // namespace tidyhawk::bridge
