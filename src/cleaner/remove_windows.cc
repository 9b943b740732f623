// Outright deletion on Windows. Attributes come from the listing of the
// parent folder (or one call for the path itself); a reparse point (symbolic
// link, junction, mount point) is removed as itself and never entered, so a
// link met anywhere cannot lead the deletion outside the tree. Read-only
// entries are cleared first, since the system refuses to delete them.
#include "cleaner/remove.h"

#include <fmt/format.h>

#include "platform/longpath.h"
#include "platform/utf16.h"
#include "platform/winerror.h"

#include <windows.h>

namespace tidyhawk::cleaner {

namespace {

bool gone(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

class Remover {
 public:
  Status result() const {
    if (failed_) return Fail(first_);
    return Ok();
  }

  void removeTop(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return note(path, ERROR_INVALID_NAME);
    std::wstring w = platform::Widen(path);
    DWORD attrs = GetFileAttributesW(platform::SystemPath(w).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
      DWORD code = GetLastError();
      if (!gone(code)) note(path, code);
      return;
    }
    // Trailing separators would make the calls below act on a link's target.
    while (w.size() > 3 && (w.back() == L'\\' || w.back() == L'/')) w.pop_back();
    std::string narrow = path;
    while (narrow.size() > 3 && (narrow.back() == '\\' || narrow.back() == '/')) narrow.pop_back();
    removeEntry(w, narrow, attrs);
  }

 private:
  void note(const std::string& path, DWORD code) {
    if (failed_) return;
    failed_ = true;
    first_ = Error::Wrap("remove " + path, platform::FromWindowsError(code));
  }

  void removeEntry(const std::wstring& w, const std::string& narrow, DWORD attrs) {
    const bool dir = attrs & FILE_ATTRIBUTE_DIRECTORY;
    const bool reparse = attrs & FILE_ATTRIBUTE_REPARSE_POINT;
    if (dir && !reparse) clearDir(w, narrow);
    if (DWORD code = deleteItself(w, attrs); code != ERROR_SUCCESS && !gone(code)) note(narrow, code);
  }

  // Deletes the entry itself through a handle opened on it, never on what a
  // link or junction leads to: the handle is opened without following a
  // reparse point, and the name the system gives the opened file must be the
  // entry's own (a system that follows links regardless, such as wine with
  // Linux links, shows the target's name there, and such an entry is left
  // alone). Read-only entries are cleared through the same handle.
  static DWORD deleteItself(const std::wstring& w, DWORD attrs) {
    HANDLE h = CreateFileW(platform::SystemPath(w).c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD code = ERROR_SUCCESS;
    if (!opensItself(h, w)) {
      code = ERROR_CANT_ACCESS_FILE;
    } else {
      if (attrs & FILE_ATTRIBUTE_READONLY) {
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = (attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) | FILE_ATTRIBUTE_NORMAL;
        if (basic.FileAttributes != FILE_ATTRIBUTE_NORMAL) basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL);
        SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
      }
      FILE_DISPOSITION_INFO disposition{};
      disposition.DeleteFile = TRUE;
      if (!SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition))
        code = GetLastError();
    }
    CloseHandle(h);
    return code;
  }

  static bool opensItself(HANDLE h, const std::wstring& w) {
    std::wstring final(1024, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
    if (n >= final.size()) {
      final.resize(n + 1);
      n = GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
    }
    if (n == 0 || n >= final.size()) return false;
    final.resize(n);
    auto lastName = [](std::wstring_view p) {
      while (!p.empty() && (p.back() == L'\\' || p.back() == L'/')) p.remove_suffix(1);
      size_t at = p.find_last_of(L"\\/");
      return at == std::wstring_view::npos ? p : p.substr(at + 1);
    };
    std::wstring_view a = lastName(final), b = lastName(w);
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
  }

  void clearDir(const std::wstring& w, const std::string& narrow) {
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileExW(platform::SystemPath(w + L"\\*").c_str(), FindExInfoBasic, &data,
                                FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD code = GetLastError();
      if (!gone(code)) note(narrow, code);
      return;
    }
    do {
      const wchar_t* n = data.cFileName;
      if (n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0))) continue;
      removeEntry(w + L"\\" + n, narrow + "\\" + platform::Narrow(n), data.dwFileAttributes);
    } while (FindNextFileW(h, &data));
    DWORD code = GetLastError();
    FindClose(h);
    if (code != ERROR_NO_MORE_FILES && code != ERROR_SUCCESS) note(narrow, code);
  }

  bool failed_ = false;
  Error first_;
};

}  // namespace

Status RemoveAll(const std::string& path) {
  Remover r;
  r.removeTop(path);
  return r.result();
}

}  // namespace tidyhawk::cleaner
