#include <string>

#include "platform/winerror.h"
#include "trash/trash.h"

#include <windows.h>

namespace tidyhawk::trash {

Status OpenSystemTrash() {
  // Started, not waited for: the call returns while the window stays open.
  std::wstring cmd = L"\"explorer.exe\" \"shell:RecycleBinFolder\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return Fail(platform::LastWindowsError());
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return Ok();
}

}  // namespace tidyhawk::trash
