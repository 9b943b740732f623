// The disk reads of planning on Windows.
#include <fmt/format.h>

#include "cleaner/plan.h"
#include "platform/longpath.h"
#include "platform/utf16.h"
#include "platform/winerror.h"

#include <windows.h>

namespace tidyhawk::cleaner {

namespace {

EntryKind kindFromAttributes(DWORD attrs) {
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::kLink;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kDir;
  return EntryKind::kFile;
}

EntryKind kindNoFollow(const std::string& path) {
  if (path.find('\0') != std::string::npos) return EntryKind::kUnknown;
  DWORD attrs = GetFileAttributesW(platform::SystemPath(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? EntryKind::kMissing
                                                                        : EntryKind::kUnknown;
  }
  return kindFromAttributes(attrs);
}

Result<std::vector<std::string>> listDirNoFollow(const std::string& dir) {
  // A folder replaced by a link or junction must not be judged by the
  // listing of whatever it points to.
  EntryKind kind = kindNoFollow(dir);
  if (kind != EntryKind::kDir) {
    DWORD code = kind == EntryKind::kMissing ? ERROR_PATH_NOT_FOUND
                 : kind == EntryKind::kLink  ? ERROR_CANT_ACCESS_FILE
                                             : ERROR_DIRECTORY;
    return FailWrap("list " + dir, platform::FromWindowsError(code));
  }
  std::wstring pattern = platform::Widen(dir);
  if (pattern.empty() || (pattern.back() != L'\\' && pattern.back() != L'/')) pattern.push_back(L'\\');
  pattern.push_back(L'*');
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileExW(platform::SystemPath(pattern).c_str(), FindExInfoBasic, &data,
                              FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return FailWrap("list " + dir, platform::LastWindowsError());
  std::vector<std::string> names;
  do {
    const wchar_t* n = data.cFileName;
    if (n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0))) continue;
    names.push_back(platform::Narrow(n));
  } while (FindNextFileW(h, &data));
  DWORD code = GetLastError();
  FindClose(h);
  if (code != ERROR_NO_MORE_FILES) return FailWrap("list " + dir, platform::FromWindowsError(code));
  return names;
}

}  // namespace

const PlanDisk& SystemDisk() {
  // No inodes (IdOf stays empty); folder rights are not read ahead here
  // (CanUnlink empty): a refusal is reported by the clean.
  static const PlanDisk disk{listDirNoFollow, kindNoFollow, {}, {}};
  return disk;
}

}  // namespace tidyhawk::cleaner
