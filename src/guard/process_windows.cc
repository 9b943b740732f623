// The process list from a Tool Help snapshot.
#include <windows.h>
#include <tlhelp32.h>

#include <string>

#include "guard/process.h"
#include "platform/utf16.h"
#include "platform/winerror.h"

namespace tidyhawk::guard {
namespace {

// The full program path, when this user may ask (not for protected or other
// users' processes); empty otherwise.
std::string imagePath(DWORD pid) {
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!h) return {};
  std::wstring buf(32768, L'\0');
  DWORD size = static_cast<DWORD>(buf.size());
  std::string out;
  if (::QueryFullProcessImageNameW(h, 0, buf.data(), &size)) out = platform::Narrow(std::wstring_view(buf.data(), size));
  ::CloseHandle(h);
  return out;
}

}  // namespace

Result<std::vector<ProcessInfo>> ListProcesses() {
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE)
    return FailWrap("cannot list the running programs", platform::LastWindowsError());
  std::vector<ProcessInfo> out;
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  BOOL more = ::Process32FirstW(snap, &pe);
  if (!more && ::GetLastError() != ERROR_NO_MORE_FILES) {
    Error err = platform::LastWindowsError();
    ::CloseHandle(snap);
    return FailWrap("cannot list the running programs", err);
  }
  for (; more; more = ::Process32NextW(snap, &pe)) {
    if (pe.th32ProcessID == 0) continue;  // the idle process
    ProcessInfo p;
    p.Pid = pe.th32ProcessID;
    p.Name = platform::Narrow(pe.szExeFile);
    // A process that ended since the snapshot gives no path; its name is
    // still the snapshot's.
    p.ExePath = imagePath(pe.th32ProcessID);
    out.push_back(std::move(p));
  }
  ::CloseHandle(snap);
  return out;
}

}  // namespace tidyhawk::guard
