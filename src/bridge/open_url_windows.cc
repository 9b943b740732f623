/*
 * Converts the UTF-8 address to UTF-16 and has the Windows shell open it, turning failures into
 * error text.
 */
#include "bridge/open_url.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

#include <fmt/format.h>

namespace tidyhawk::bridge {

Status OpenURL(const std::string& url) {
  // Asks only for the length. An empty address ends in the same error as invalid UTF-8, because
  // the call returns 0 for a zero length.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, url.data(),
                              static_cast<int>(url.size()), nullptr, 0);
  if (n <= 0) return Fail(fmt::format("cannot open {}: not valid UTF-8", url));
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, url.data(), static_cast<int>(url.size()),
                      wide.data(), n);
  // ShellExecuteW returns a value above 32 on success.
  auto rc = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc <= 32) return Fail(fmt::format("cannot open {}: shell error {}", url, rc));
  return Ok();
}

}  // namespace tidyhawk::bridge
