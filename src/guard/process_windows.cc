// The process list from a Tool Help snapshot.
#include <windows.h>
#include <tlhelp32.h>

#include <memory>
#include <string>
#include <vector>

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

// The user SID of a process's token, as bytes; empty when it cannot be read
// (a protected or another user's process).
std::vector<BYTE> tokenUser(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  std::vector<BYTE> out;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size > 0) {
    std::vector<BYTE> buf(size);
    if (::GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
      PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
      if (::IsValidSid(sid)) {
        const BYTE* b = static_cast<const BYTE*>(sid);
        out.assign(b, b + ::GetLengthSid(sid));
      }
    }
  }
  ::CloseHandle(token);
  return out;
}

// Whether the process pid runs as the user `ours` (a SID's bytes).
bool sameUser(DWORD pid, const std::vector<BYTE>& ours) {
  if (ours.empty()) return false;
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!h) return false;
  std::vector<BYTE> theirs = tokenUser(h);
  ::CloseHandle(h);
  return !theirs.empty() && theirs.size() == ours.size() &&
         ::EqualSid(static_cast<PSID>(theirs.data()), const_cast<BYTE*>(ours.data()));
}

}  // namespace

Result<std::vector<ProcessInfo>> ListProcesses() {
  // Only this user's programs use this user's profile; a process whose
  // user cannot be read is taken for another user's.
  const std::vector<BYTE> ours = tokenUser(::GetCurrentProcess());
  if (ours.empty()) return FailWrap("cannot list the running programs", platform::LastWindowsError());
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
    if (!sameUser(pe.th32ProcessID, ours)) continue;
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
