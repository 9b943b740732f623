// The session log's folder and files on Windows. The folder is opened as
// itself (a reparse point, such as a symbolic link or junction, is refused)
// and held open without delete sharing, so it cannot be renamed or replaced
// while the logger uses it; its files are opened without following reparse
// points and checked through their handles before they are read or deleted.
#include <memory>

#include <fmt/format.h>

#include "cleaner/logger_os.h"
#include "platform/longpath.h"
#include "platform/utf16.h"
#include "platform/winerror.h"
#include "platform/write_all.h"

#include <windows.h>

namespace tidyhawk::cleaner::logos {

// On Windows a backslash cannot be part of a file name, so writing it as "/" in the log loses
// nothing and needs no bytes form beside it.
const bool kBackslashSeparates = true;

namespace {

HANDLE native(Handle h) { return reinterpret_cast<HANDLE>(h); }

// Entries are reached by path, not relative to the folder's handle. The Folder must therefore stay
// alive during each call, so that the path keeps meaning the same folder.
std::string join(const Folder& dir, std::string_view name) { return fmt::format("{}\\{}", dir.path(), name); }

// Reads the thread's last error, so it has to be called before CloseHandle or another system call
// can overwrite that value.
std::unexpected<Error> failLast(std::string_view what, std::string_view path) {
  return FailWrap(fmt::format("{} {}", what, path), platform::LastWindowsError());
}

// FILETIME (100 ns since 1601) -> seconds since 1970.
int64_t unixSeconds(FILETIME ft) {
  // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
  const int64_t ticks = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // The difference is in 100 ns ticks, 10,000,000 to the second, and the fraction is dropped:
  // 15,000,000 ticks after the start of 1970 give 1.
  return (ticks - INT64_C(116444736000000000)) / 10000000;
}

bool plainFile(DWORD attrs) {
  return !(attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

// Opens an entry of the folder as itself, never through a reparse point.
HANDLE openEntry(const Folder& dir, const std::string& name, DWORD access) {
  // Sharing is wide so that a log a session is still writing can be read.
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so callers can reject it by its attributes.
  return CreateFileW(platform::SystemPath(platform::Widen(join(dir, name))).c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

Folder::~Folder() {
  if (h_ != kNoHandle) CloseHandle(native(h_));
}

Result<Folder> OpenFolder(const std::string& path) {
  // FILE_LIST_DIRECTORY is needed for the hold on the folder: a handle with attribute access alone
  // takes no part in sharing checks, so leaving out FILE_SHARE_DELETE would then protect nothing.
  HANDLE h = CreateFileW(platform::SystemPath(platform::Widen(path)).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failLast("open log folder", path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    auto e = failLast("open log folder", path);
    CloseHandle(h);
    return e;
  }
  // From here dir owns the handle, so the refusals below close it by returning.
  Folder dir(reinterpret_cast<Handle>(h), path);
  // Tested before the folder attribute, because a junction carries both and would otherwise pass
  // as a folder.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return Fail(fmt::format("the log folder {} is a symbolic link or junction; refused (make it a real folder)", path));
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return Fail(fmt::format("open log folder {}: not a folder", path));
  return dir;
}

// Has three outcomes: a handle the caller must close, an empty optional when the name is taken, so
// another can be tried, or an error. CREATE_NEW checks and creates in one step, so two sessions
// cannot both get the same name.
Result<std::optional<Handle>> CreateNew(const Folder& dir, const std::string& name) {
  HANDLE h = CreateFileW(platform::SystemPath(platform::Widen(join(dir, name))).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  if (h != INVALID_HANDLE_VALUE) return std::optional<Handle>(reinterpret_cast<Handle>(h));
  // Saved at once, before building the message can disturb it.
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return std::optional<Handle>();
  return FailWrap(fmt::format("create {}", join(dir, name)), platform::FromWindowsError(code));
}

Status WriteAll(Handle file, std::string_view data) {
  if (const DWORD err = platform::WriteAll(native(file), data)) return Fail(platform::FromWindowsError(err));
  return Ok();
}

Status CloseFile(Handle file) {
  if (!CloseHandle(native(file))) return Fail(platform::LastWindowsError());
  return Ok();
}

Result<std::vector<Entry>> ListFiles(const Folder& dir) {
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileExW(platform::SystemPath(platform::Widen(dir.path() + "\\*")).c_str(), FindExInfoBasic,
                              &data, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  std::vector<Entry> out;
  if (h == INVALID_HANDLE_VALUE) {
    // A folder normally yields at least "." and "..", but a drive's root has neither and can match
    // nothing.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return out;  // no entries at all
    return failLast("list", dir.path());
  }
  do {
    // Drops "." and ".." along with other folders and reparse points.
    if (plainFile(data.dwFileAttributes))
      out.push_back({platform::Narrow(data.cFileName), unixSeconds(data.ftLastWriteTime)});
  } while (FindNextFileW(h, &data));
  // Read before FindClose, which could replace it. The loop ends both at the end of the listing
  // and on a failure, and only this code tells them apart.
  const DWORD code = GetLastError();
  FindClose(h);
  if (code != ERROR_NO_MORE_FILES && code != ERROR_SUCCESS)
    return FailWrap(fmt::format("list {}", dir.path()), platform::FromWindowsError(code));
  return out;
}

Result<std::string> ReadFile(const Folder& dir, const std::string& name) {
  HANDLE h = openEntry(dir, name, GENERIC_READ);
  if (h == INVALID_HANDLE_VALUE) return failLast("open", join(dir, name));
  BY_HANDLE_FILE_INFORMATION info{};
  // The check is made on the open handle, so it holds for the very file read below, even if the
  // name is given to another file meanwhile.
  if (!GetFileInformationByHandle(h, &info) || !plainFile(info.dwFileAttributes)) {
    CloseHandle(h);
    return Fail(fmt::format("{} is not a regular file", join(dir, name)));
  }
  std::string out;
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    // The leading "::" picks the Windows call, which this function's own name would hide. Success
    // with zero bytes means the end of the file.
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      auto e = failLast("read", join(dir, name));
      CloseHandle(h);
      return e;
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  CloseHandle(h);
  return out;
}

Status RemoveIfOld(const Folder& dir, const std::string& name, int64_t cutoff) {
  // A log still being written was opened sharing reads only, so asking for DELETE access fails
  // here and the file stays.
  HANDLE h = openEntry(dir, name, DELETE | FILE_READ_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return failLast("open", join(dir, name));
  BY_HANDLE_FILE_INFORMATION info{};
  Status st = Ok();
  if (!GetFileInformationByHandle(h, &info)) {
    st = failLast("stat", join(dir, name));
  } else if (plainFile(info.dwFileAttributes) && unixSeconds(info.ftLastWriteTime) <= cutoff) {
    FILE_DISPOSITION_INFO disposition{};
    // Marks the open file for deletion through its handle, so the file just checked is the one
    // that goes, not whatever bears the name by then. It disappears once its handles are closed.
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition))
      st = failLast("remove", join(dir, name));
  }
  CloseHandle(h);
  return st;
}

Result<FileState> StatFile(const Folder& dir, const std::string& name) {
  // Attribute access does not conflict with other handles' sharing, so this works on a log in use.
  HANDLE h = openEntry(dir, name, FILE_READ_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return failLast("stat", join(dir, name));
  BY_HANDLE_FILE_INFORMATION info{};
  const bool got = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!got || !plainFile(info.dwFileAttributes)) return Fail(fmt::format("{} is not a regular file", join(dir, name)));
  return FileState{static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow),
                   unixSeconds(info.ftLastWriteTime)};
}

// Passes the file on in pieces of at most kChunkSize bytes until the end or until chunk returns
// false. Size counts the bytes handed over, the last refused piece included, so after an early
// stop it is less than or equal to the file's size.
Result<FileState> StreamFile(const Folder& dir, const std::string& name,
                             const std::function<bool(std::string_view)>& chunk) {
  HANDLE h = openEntry(dir, name, GENERIC_READ);
  if (h == INVALID_HANDLE_VALUE) return failLast("open", join(dir, name));
  // Closed on every way out, a throwing chunk included.
  struct Closer {
    HANDLE h;
    ~Closer() { CloseHandle(h); }
  } closer{h};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) || !plainFile(info.dwFileAttributes))
    return Fail(fmt::format("{} is not a regular file", join(dir, name)));
  const auto buf = std::make_unique<char[]>(kChunkSize);
  FileState state;
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf.get(), static_cast<DWORD>(kChunkSize), &n, nullptr)) return failLast("read", join(dir, name));
    if (n == 0) break;
    state.Size += n;
    if (!chunk(std::string_view(buf.get(), n))) break;
  }
  // Asked again after reading, so a write during the reading can show in the time. If the query
  // fails, the time keeps its initial value.
  if (GetFileInformationByHandle(h, &info)) state.Mtime = unixSeconds(info.ftLastWriteTime);
  return state;
}

// Replaces an existing target. Both names lie in the same folder, so the move stays on one volume
// and needs no copying.
Status Rename(const Folder& dir, const std::string& from, const std::string& to) {
  if (!MoveFileExW(platform::SystemPath(platform::Widen(join(dir, from))).c_str(),
                   platform::SystemPath(platform::Widen(join(dir, to))).c_str(), MOVEFILE_REPLACE_EXISTING))
    return failLast("rename", join(dir, from));
  return Ok();
}

}  // namespace tidyhawk::cleaner::logos
