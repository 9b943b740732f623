#include "platform/relaunch.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "platform/utf16.h"
#include "platform/winerror.h"

#include <windows.h>

namespace tidyhawk::platform {

Result<std::string> RunningExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return FailWrap("the executable's path", LastWindowsError());
    // A full buffer means the name was cut short.
    if (n < buf.size()) {
      buf.resize(n);
      return Narrow(buf);
    }
    if (buf.size() >= 32768) return FailWrap("the executable's path", FromWindowsError(ERROR_INSUFFICIENT_BUFFER));
    buf.resize(buf.size() * 2);
  }
}

Status StartDetached(const std::string& path, const std::vector<std::string>& args) {
  if (path.find('\0') != std::string::npos)
    return FailWrap(fmt::format("start {}", path), FromWindowsError(ERROR_INVALID_NAME));
  for (const std::string& a : args)
    if (a.find('\0') != std::string::npos)
      return FailWrap(fmt::format("start {}", path), FromWindowsError(ERROR_INVALID_PARAMETER));
  const std::wstring exe = Widen(path);
  // The program name in quotes (a Windows path holds no quote), then the
  // arguments, each quoted as it must be.
  std::string line = "\"" + path + "\"";
  if (!args.empty()) line += " " + WindowsCommandLine(args);
  std::wstring cmd = Widen(line);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Handles are inherited so that the new process writes to this one's
  // standard output and error; no new console, same folder and environment.
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    return FailWrap(fmt::format("start {}", path), LastWindowsError());
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return Ok();
}

}  // namespace tidyhawk::platform
