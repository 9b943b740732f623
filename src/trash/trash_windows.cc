// The Recycle Bin through the shell's file operation: up to 256 paths per
// request, undo allowed, no window, no confirmation, no error dialog.
#ifndef NOMINMAX
#ifndef NOMINMAX
#define NOMINMAX
#endif
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <string>

#include <fmt/format.h>

#include "trash/trash.h"

namespace tidyhawk::trash {

namespace {

using ShFileOperationFn = int(WINAPI*)(SHFILEOPSTRUCTW*);

// FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI
constexpr FILEOP_FLAGS kFlags = 0x0654;

// Loaded once, from the system folder only (never beside the program or on
// the search path), and kept for the life of the process.
ShFileOperationFn entryPoint() {
  static const ShFileOperationFn fn = [] {
    HMODULE lib = ::LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!lib) return ShFileOperationFn(nullptr);
    return reinterpret_cast<ShFileOperationFn>(
        reinterpret_cast<void*>(::GetProcAddress(lib, "SHFileOperationW")));
  }();
  return fn;
}

Result<std::wstring> toWide(const std::string& s) {
  if (s.find('\0') != std::string::npos) return Fail("path contains a NUL byte: invalid argument");
  if (s.empty()) return std::wstring();
  int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), nullptr, 0);
  if (n <= 0) return Fail("path is not valid UTF-8: invalid argument");
  std::wstring w(size_t(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), w.data(), n);
  return w;
}

// The shell's path list: each path NUL-terminated, one more NUL at the end.
Result<std::wstring> doubleNullList(std::span<const std::string> paths) {
  std::wstring list;
  for (const auto& p : paths) {
    auto w = toWide(p);
    if (!w) return Fail(w.error());
    list += *w;
    list.push_back(L'\0');
  }
  list.push_back(L'\0');
  return list;
}

Status shDelete(std::span<const std::string> paths) {
  auto list = doubleNullList(paths);
  if (!list) return Fail(list.error());
  ShFileOperationFn fn = entryPoint();
  if (!fn) return Fail("the shell's file operation is not available");
  SHFILEOPSTRUCTW op{};
  op.hwnd = nullptr;
  op.wFunc = FO_DELETE;
  op.pFrom = list->c_str();
  op.pTo = nullptr;
  op.fFlags = kFlags;
  op.fAnyOperationsAborted = FALSE;
  int rc = fn(&op);
  if (rc != 0) return Fail(fmt::format("SHFileOperationW failed with code 0x{:x}", unsigned(rc)));
  if (op.fAnyOperationsAborted) return Fail("the operation was aborted");
  return Ok();
}

// GetFileAttributesW reads a link or junction itself, never its target.
bool present(const std::string& path) {
  auto w = toWide(path);
  return w && ::GetFileAttributesW(w->c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Only the path itself: files inside a folder keep their attributes.
void clearReadOnly(const std::string& path) {
  auto w = toWide(path);
  if (!w) return;
  DWORD attrs = ::GetFileAttributesW(w->c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY))
    ::SetFileAttributesW(w->c_str(), attrs & ~DWORD(FILE_ATTRIBUTE_READONLY));
}

}  // namespace

const Ops& SystemOps() {
  static const Ops ops{
      .trash = shDelete,
      .present = present,
      .prepare = clearReadOnly,
      .batchSize = 256,
      .stillThereMessage = "the shell reported success but the item is still on disk",
  };
  return ops;
}

}  // namespace tidyhawk::trash
