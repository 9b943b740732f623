
/*
 * Creates new files under random names, reads files whole and deletes them through Windows
 * handles. CreateTempFile and OpenInputFile open a handle and pass it to an object that owns it
 * from then on. Errors carry the operation, the path and the Windows code. Only a Close without
 * error tells that the data was flushed, as the destructor just closes the handle.
 */
#include "platform/longpath.h"
#include "platform/utf16.h"
#include "platform/winerror.h"
#include "platform/random.h"
#include "platform/tempfile.h"

#include <windows.h>

namespace tidyhawk::platform {

namespace {

Error pathError(std::string_view op, const std::string& path, DWORD code) {
  return Error::Wrap(fmt::format("{} {}", op, path), FromWindowsError(code));
}

// h_ is INVALID_HANDLE_VALUE once Close has run, even if it failed; Write and Close then report
// ERROR_INVALID_HANDLE.
class WinTempFile final : public TempFile {
 public:
  WinTempFile(std::string path, HANDLE h) : path_(std::move(path)), h_(h) {}
  ~WinTempFile() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }

  const std::string& path() const override { return path_; }

  Status Write(std::string_view data) override {
    if (h_ == INVALID_HANDLE_VALUE) return Fail(pathError("write", path_, ERROR_INVALID_HANDLE));
    while (!data.empty()) {
      // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB: 2.5 GiB
      // takes at least three rounds.
      const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
      DWORD n = 0;
      if (!WriteFile(h_, data.data(), chunk, &n, nullptr)) return Fail(pathError("write", path_, GetLastError()));
      // A success that wrote nothing would leave `data` as it is and keep the loop running
      // forever.
      if (n == 0) return Fail(pathError("write", path_, ERROR_WRITE_FAULT));
      data.remove_prefix(n);
    }
    return Ok();
  }

  Status Close() override {
    if (h_ == INVALID_HANDLE_VALUE) return Fail(pathError("close", path_, ERROR_INVALID_HANDLE));
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    // Each code is fetched right after its own call, since the next call may replace the thread's
    // last error.
    DWORD syncErr = FlushFileBuffers(h) ? 0 : GetLastError();
    DWORD closeErr = CloseHandle(h) ? 0 : GetLastError();
    if (syncErr) return Fail(pathError("sync", path_, syncErr));
    if (closeErr) return Fail(pathError("close", path_, closeErr));
    return Ok();
  }

 private:
  const std::string path_;
  HANDLE h_;
};

class WinInputFile final : public InputFile {
 public:
  WinInputFile(std::string path, HANDLE h) : path_(std::move(path)), h_(h) {}
  ~WinInputFile() override { CloseHandle(h_); }

  Result<std::string> ReadAll() override {
    std::string out;
    char buf[65536];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(h_, buf, sizeof buf, &n, nullptr)) return Fail(pathError("read", path_, GetLastError()));
      // At the end of a file ReadFile succeeds with zero bytes, which is what ends the loop.
      if (n == 0) return out;
      out.append(buf, n);
    }
  }

 private:
  const std::string path_;
  const HANDLE h_;
};

// The system reads a name only up to its first NUL, so "a\0b" would act on "a"; names are checked
// before they are used.
bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

std::string DefaultTempDir() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  // Zero means failure, and a result above MAX_PATH is the size needed, with no path to read in
  // buf. Both fall back to the working folder.
  if (n == 0 || n > MAX_PATH) return ".";
  return Narrow(std::wstring_view(buf, n));
}

Result<std::unique_ptr<TempFile>> CreateTempFile(const std::string& dir, std::string_view prefix,
                                                 std::string_view suffix) {
  std::string base = dir;
  // Either slash counts as an ending. An empty dir stays empty, as a lone backslash would mean the
  // root of the current drive.
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base.push_back('\\');
  if (hasNul(base) || hasNul(prefix) || hasNul(suffix))
    return Fail(pathError("open", base + std::string(prefix) + "*" + std::string(suffix), ERROR_INVALID_NAME));
  std::string path;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    path = fmt::format("{}{}{}{}", base, prefix, static_cast<uint32_t>(RandomNumber()), suffix);
    // CREATE_NEW: never an existing file. No sharing for writers: nobody
    // else may change the download while it is written and checked.
    HANDLE h = CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return std::unique_ptr<TempFile>(new WinTempFile(path, h));
    DWORD code = GetLastError();
    // Only a taken name is worth another number; other errors, such as a missing folder, are
    // reported at once.
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return Fail(pathError("open", path, code));
  }
  return Fail(pathError("open", path, ERROR_FILE_EXISTS));
}

Result<std::unique_ptr<InputFile>> OpenInputFile(const std::string& path) {
  if (hasNul(path)) return Fail(pathError("open", path, ERROR_INVALID_NAME));
  // Sharing for reading only makes this fail while a handle still has the file open for writing,
  // so a TempFile must be closed before its file is read back.
  HANDLE h = CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(pathError("open", path, GetLastError()));
  return std::unique_ptr<InputFile>(new WinInputFile(path, h));
}

Status RemoveFile(const std::string& path) {
  if (hasNul(path)) return Fail(pathError("remove", path, ERROR_INVALID_NAME));
  if (DeleteFileW(SystemPath(path).c_str())) return Ok();
  DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND) return Ok();
  return Fail(pathError("remove", path, code));
}

}  // namespace tidyhawk::platform
