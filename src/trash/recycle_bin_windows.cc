// Reading a volume's Recycle Bin (see recycle_info.h): the folder
// X:\$Recycle.Bin\<SID> of the current user holds $I<name> (the original
// path and the deletion time) beside $R<name> (the item).
#include <windows.h>
#include <sddl.h>

#include "platform/longpath.h"
#include "platform/utf16.h"
#include "platform/winerror.h"
#include "trash/recycle_info.h"

namespace tidyhawk::trash {

namespace {

// The current user's SID as text ("S-1-5-21-..."), or "" when it cannot be read.
std::string userSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD len = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &len);
  std::string buf(len, '\0');
  std::string out;
  if (len && GetTokenInformation(token, TokenUser, buf.data(), len, &len)) {
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) {
      out = platform::Narrow(text);
      LocalFree(text);
    }
  }
  CloseHandle(token);
  return out;
}

std::optional<std::string> readSmallFile(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string out(64 * 1024, '\0');
  DWORD n = 0;
  const bool ok = ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &n, nullptr);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  out.resize(n);
  return out;
}

}  // namespace

// The volume's root of a path ("C:\\"), or "" when it has none.
std::string BinOf(const std::string& path) {
  const std::wstring w = platform::Widen(platform::Backslashed(path));
  wchar_t root[MAX_PATH + 1];
  if (GetVolumePathNameW(w.c_str(), root, MAX_PATH + 1)) return platform::Narrow(root);
  if (path.size() >= 3 && path[1] == ':') return platform::Backslashed(path.substr(0, 3));
  return {};
}

Result<std::vector<BinRecord>> BinRecords(const std::string& root) {
  std::vector<BinRecord> out;
  if (root.empty()) return Fail("the path is on no volume with a Recycle Bin");
  const std::string sid = userSid();
  if (sid.empty()) return Fail("could not read the user's SID");
  const std::string dir = root + (root.ends_with('\\') ? "" : "\\") + "$Recycle.Bin\\" + sid;
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW(platform::SystemPath(dir + "\\$I*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return out;  // an empty or missing bin
    return FailWrap("could not list " + dir, platform::FromWindowsError(err));
  }
  do {
    if (fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    const std::string record = dir + "\\" + platform::Narrow(fd.cFileName);
    auto bytes = readSmallFile(platform::SystemPath(record));
    if (!bytes) continue;
    auto info = ParseRecycleInfo(*bytes);
    if (!info) continue;
    out.push_back({std::move(info->OriginalPath), info->Deleted, record});
  } while (FindNextFileW(find, &fd));
  FindClose(find);
  return out;
}

}  // namespace tidyhawk::trash
