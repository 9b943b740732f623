#include <fmt/format.h>

#include "platform/longpath.h"
#include "platform/utf16.h"
#include "platform/winerror.h"
#include "updater/replace.h"

#include <windows.h>

namespace tidyhawk::updater {

namespace {

Error opError(std::string_view op, std::string_view path, DWORD code) {
  return Error::Wrap(fmt::format("{} {}", op, path), platform::FromWindowsError(code));
}

bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

Status writeFile(const std::string& path, std::string_view data, const std::string&) {
  if (hasNul(path)) return Fail(opError("open", path, ERROR_INVALID_NAME));
  const std::wstring w = platform::SystemPath(path);
  // A hidden or read-only side file left by an earlier attempt would make
  // CREATE_ALWAYS fail; it is ours to replace.
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY) &&
      (attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM)))
    SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL);
  HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(opError("open", path, GetLastError()));
  auto fail = [&](std::string_view op) {
    DWORD code = GetLastError();
    CloseHandle(h);
    return Fail(opError(op, path, code));
  };
  while (!data.empty()) {
    const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD n = 0;
    if (!WriteFile(h, data.data(), chunk, &n, nullptr)) return fail("write");
    data.remove_prefix(n);
  }
  // On disk before the rename, so a crash cannot leave an empty executable.
  if (!FlushFileBuffers(h)) return fail("sync");
  if (!CloseHandle(h)) return Fail(opError("close", path, GetLastError()));
  return Ok();
}

Status removeFile(const std::string& path) {
  if (hasNul(path)) return Fail(opError("remove", path, ERROR_INVALID_NAME));
  const std::wstring w = platform::SystemPath(path);
  if (DeleteFileW(w.c_str())) return Ok();
  DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND) return Ok();
  if (code == ERROR_ACCESS_DENIED) {
    // A hidden ".old" side file of an earlier update may be read-only too.
    DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) &&
        SetFileAttributesW(w.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
      if (DeleteFileW(w.c_str())) return Ok();
      code = GetLastError();
    }
  }
  return Fail(opError("remove", path, code));
}

Status renameFile(const std::string& from, const std::string& to) {
  if (hasNul(from) || hasNul(to)) return Fail(opError("rename", fmt::format("{} {}", from, to), ERROR_INVALID_NAME));
  if (MoveFileExW(platform::SystemPath(from).c_str(), platform::SystemPath(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return Ok();
  return Fail(opError("rename", fmt::format("{} {}", from, to), GetLastError()));
}

Status hideFile(const std::string& path) {
  if (hasNul(path)) return Fail(opError("hide", path, ERROR_INVALID_NAME));
  const std::wstring w = platform::SystemPath(path);
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return Fail(opError("hide", path, GetLastError()));
  if (attrs & FILE_ATTRIBUTE_HIDDEN) return Ok();
  attrs &= ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL);
  if (!SetFileAttributesW(w.c_str(), attrs | FILE_ATTRIBUTE_HIDDEN)) return Fail(opError("hide", path, GetLastError()));
  return Ok();
}

}  // namespace

ReplaceOps DefaultReplaceOps() {
  return ReplaceOps{
      .WriteFile = writeFile,
      .Remove = removeFile,
      .Rename = renameFile,
      // Windows does not delete the file of a running program; hidden, it
      // stays out of sight until the next update deletes it.
      .Hide = hideFile,
  };
}

}  // namespace tidyhawk::updater
