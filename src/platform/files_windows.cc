#include <atomic>
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/files.h"
#include "platform/utf16.h"

#include <windows.h>

namespace tidyhawk::platform {

namespace {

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

std::string randomSuffix() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 gen{std::random_device{}() ^ GetCurrentProcessId()};
  return fmt::format("{:x}{:x}", gen() & 0xffffffffffffULL, counter.fetch_add(1));
}

}  // namespace

Result<std::string> ReadWholeFile(const std::string& path) {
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

Status WriteFileAtomic(const std::string& path, std::string_view data) {
  const std::wstring wpath = Widen(path);
  std::string tmp;
  std::wstring wtmp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; attempt++) {
    tmp = path + ".tmp-" + randomSuffix();
    wtmp = Widen(tmp);
    h = CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return failLast("create", tmp);
  }
  if (h == INVALID_HANDLE_VALUE) return failLast("create", tmp);

  auto fail = [&](std::string_view what, const std::string& p) {
    auto e = failLast(what, p);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    DeleteFileW(wtmp.c_str());
    return e;
  };
  while (!data.empty()) {
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD n = 0;
    if (!::WriteFile(h, data.data(), chunk, &n, nullptr)) return fail("write", tmp);
    data.remove_prefix(n);
  }
  if (!FlushFileBuffers(h)) return fail("sync", tmp);
  if (!CloseHandle(h)) {
    h = INVALID_HANDLE_VALUE;
    return fail("close", tmp);
  }
  h = INVALID_HANDLE_VALUE;
  if (!MoveFileExW(wtmp.c_str(), wpath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail("replace", path);
  return Ok();
}

}  // namespace tidyhawk::platform
