/*
 * Reads and replaces whole files and makes folders with Windows calls, turning UTF-8 paths into
 * UTF-16 on the way in. A replacement is written to a new file beside the old one, flushed, closed
 * and only then moved over it. Errors travel through the thread's last-error value, so each must
 * be read before another system call overwrites it.
 */
#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "platform/random.h"
#include "platform/write_all.h"
#include "platform/utf16.h"

#include <windows.h>

namespace tidyhawk::platform {

namespace {

// Keeps the system's message but sets the kind itself for the codes callers tell apart: a missing
// file and a missing parent folder both become kNotFound.
Error windowsError(DWORD code) {
  Error e = FromErrorCode(std::error_code(static_cast<int>(code), std::system_category()));
  ErrorKind kind = e.kind();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) kind = ErrorKind::kNotFound;
  if (code == ERROR_ACCESS_DENIED) kind = ErrorKind::kPermission;
  return Error(e.message(), kind);
}

std::unexpected<Error> failLast(std::string_view what, const std::string& path) {
  DWORD code = GetLastError();
  return FailWrap(fmt::format("{} {}", what, path), windowsError(code));
}

}  // namespace

// Returns 0 or the system's error code.
unsigned long WriteAll(void* handle, std::string_view data) {
  while (!data.empty()) {
    // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 2.5 GiB takes
    // at least three calls.
    const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD n = 0;
    if (!::WriteFile(static_cast<HANDLE>(handle), data.data(), chunk, &n, nullptr)) return GetLastError();
    if (n == 0) return ERROR_WRITE_FAULT;
    data.remove_prefix(n);
  }
  return 0;
}

Result<std::string> ReadWholeFile(const std::string& path) {
  // Sharing everything lets others write, rename or delete the file while it is being read.
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failLast("open", path);
  std::string out;
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      auto e = failLast("read", path);
      CloseHandle(h);
      return e;
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  CloseHandle(h);
  return out;
}

Status MakeFolders(const std::string& path) {
  if (path.empty()) return Ok();
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(Widen(path)), ec);
  if (ec) return FailWrap(fmt::format("create folder {}", path), FromErrorCode(ec));
  return Ok();
}

// Windows folders have no modes: mode is not used.
Status MakeFolders(const std::string& path, unsigned, std::vector<std::string>* made) {
  if (!made) return MakeFolders(path);
  if (path.empty()) return Ok();
  namespace fs = std::filesystem;
  std::vector<fs::path> missing;
  std::error_code ec;
  // Climbs from the path to the nearest folder that exists: for C:\a\b\c with only C:\a there,
  // missing holds c, then b. The loop below goes backwards, since a parent must exist before its
  // child.
  for (fs::path p(Widen(path)); !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    // A root is its own parent, so a drive that does not exist would keep the loop going forever.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!fs::create_directory(*it, ec) && ec)
      return FailWrap(fmt::format("create folder {}", Narrow(it->wstring())), FromErrorCode(ec));
    made->push_back(Narrow(it->wstring()));
  }
  return Ok();
}

Status WriteFileAtomic(const std::string& path, std::string_view data) {
  const std::wstring wpath = Widen(path);
  std::string tmp;
  std::wstring wtmp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; attempt++) {
    tmp = path + ".tmp-" + UniqueSuffix();
    wtmp = Widen(tmp);
    h = CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return failLast("create", tmp);
  }
  if (h == INVALID_HANDLE_VALUE) return failLast("create", tmp);

  auto fail = [&](std::string_view what, const std::string& p) {
    // Taken before the clean-up, whose calls can replace the last error.
    auto e = failLast(what, p);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    DeleteFileW(wtmp.c_str());
    return e;
  };
  if (const DWORD err = WriteAll(h, data)) {
    // WriteAll hands back the code, while fail reads the last error, so it is put back there.
    SetLastError(err);
    return fail("write", tmp);
  }
  if (!FlushFileBuffers(h)) return fail("sync", tmp);
  // The handle was opened without sharing, so the move would be refused while it is open.
  if (!CloseHandle(h)) {
    h = INVALID_HANDLE_VALUE;
    return fail("close", tmp);
  }
  h = INVALID_HANDLE_VALUE;
  // Write-through makes the call return only once the move has reached the disk.
  if (!MoveFileExW(wtmp.c_str(), wpath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail("replace", path);
  return Ok();
}

}  // namespace tidyhawk::platform
