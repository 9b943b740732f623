#include "platform/open_uri.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

#include <fmt/format.h>

namespace tidyhawk::platform {

Status OpenWithDefault(const std::string& uri) {
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, uri.data(), static_cast<int>(uri.size()), nullptr, 0);
  if (n <= 0) return Fail("not valid UTF-8");
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, uri.data(), static_cast<int>(uri.size()), wide.data(), n);
  // ShellExecuteW returns a value above 32 on success.
  auto rc = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc <= 32) return Fail(fmt::format("shell error {}", rc));
  return Ok();
}

// A folder's path is opened by the shell as it is, in Explorer.
Status OpenFolderWithDefault(const std::string& folder) { return OpenWithDefault(folder); }

}  // namespace tidyhawk::platform
