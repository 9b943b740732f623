// The Recycle Bin through the shell's SHFileOperationW: up to 256 paths a
// call, with undo allowed (which is what sends them to the bin rather than
// deleting them), and no window, confirmation or error dialog.
#include "trash/trash_windows.h"

#include <fmt/format.h>

#include "platform/utf16.h"
#include "trash/trash.h"

#include <windows.h>
#include <shellapi.h>

namespace tidyhawk::trash {

namespace {

constexpr size_t kShellBatch = 256;
// FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOCONFIRMMKDIR |
// FOF_NOERRORUI | FOF_WANTNUKEWARNING. Without the last one the shell
// silently deletes for good an item the Recycle Bin cannot take (a volume
// without a bin, a network share, an item larger than the bin): the user asked
// for a removal that can be undone. With it the shell asks first, and when
// nobody agrees the call ends as aborted and the item stays on disk, reported
// as a failure of that item.
constexpr FILEOP_FLAGS kFlags = 0x4654;
static_assert(kFlags ==
              (FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI | FOF_WANTNUKEWARNING));

using ShFileOperation = int(WINAPI*)(LPSHFILEOPSTRUCTW);

// shell32.dll from the system folder only: a copy planted beside the program
// or on the search path must never be loaded. Loaded once, kept for the life
// of the process.
ShFileOperation entryPoint() {
  static const ShFileOperation fn = []() -> ShFileOperation {
    wchar_t dir[MAX_PATH];
    UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return nullptr;
    std::wstring path(dir, n);
    path += L"\\shell32.dll";
    HMODULE lib = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!lib) return nullptr;
    return reinterpret_cast<ShFileOperation>(
        reinterpret_cast<void*>(GetProcAddress(lib, "SHFileOperationW")));
  }();
  return fn;
}

}  // namespace

Result<std::wstring> DoubleNullList(std::span<const std::string> paths) {
  std::wstring list;
  for (const auto& p : paths) {
    if (p.find('\0') != std::string::npos) return Fail("path contains a NUL byte: invalid argument");
    list += platform::Widen(p);
    list.push_back(L'\0');
  }
  list.push_back(L'\0');
  return list;
}

Error ShellCodeError(int code) {
  return Error(fmt::format("SHFileOperationW failed with code 0x{:x}", static_cast<unsigned>(code)));
}

Status ShDelete(std::span<const std::string> paths) {
  Result<std::wstring> from = DoubleNullList(paths);
  if (!from) return Fail(from.error());
  ShFileOperation fn = entryPoint();
  if (!fn) return Fail("SHFileOperationW is not available");
  SHFILEOPSTRUCTW op{};
  op.hwnd = nullptr;
  op.wFunc = FO_DELETE;
  op.pFrom = from->c_str();
  op.pTo = nullptr;
  op.fFlags = kFlags;
  op.fAnyOperationsAborted = FALSE;
  op.hNameMappings = nullptr;
  op.lpszProgressTitle = nullptr;
  int rc = fn(&op);
  if (rc != 0) return Fail(ShellCodeError(rc));
  if (op.fAnyOperationsAborted) return Fail("the operation was aborted");
  return Ok();
}

void ClearReadOnly(const std::string& path) {
  if (path.find('\0') != std::string::npos) return;
  const std::wstring w = platform::Widen(path);
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(w.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

bool PresentNoFollow(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  // Attributes are read from the entry itself; a link's target is not consulted.
  WIN32_FILE_ATTRIBUTE_DATA data;
  return GetFileAttributesExW(platform::Widen(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

const Ops& SystemOps() {
  static const Ops ops{
      .Trash = ShDelete,
      .Present = PresentNoFollow,
      .Prepare = ClearReadOnly,
      .BatchSize = kShellBatch,
      .StillThereMessage = "the shell reported success but the item is still on disk",
  };
  return ops;
}

}  // namespace tidyhawk::trash
