// Putting a clean's targets back from the Recycle Bin (see restore.h). The
// bin of each volume is read once from its records: the folder X:\$Recycle.Bin\<SID>
// holds $I<name> (the original path and the deletion time) beside $R<name>
// (the item). An item goes back with MoveFileExW without REPLACE_EXISTING
// (and without COPY_ALLOWED: a move to another volume is refused), then its
// $I record is deleted. The matching is PutBackFromBin's, shared with every
// build.
#include <windows.h>
#include <sddl.h>

#include <fmt/format.h>

#include "cleaner/remove.h"
#include "platform/longpath.h"
#include "platform/utf16.h"
#include "platform/winerror.h"
#include "restore/restore_internal.h"

namespace tidyhawk::restore {

namespace {

std::string backslashed(std::string s) {
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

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

// The volume's root of a path ("C:\"), or "" when it has none.
std::string binOf(const std::string& path) {
  const std::wstring w = platform::Widen(backslashed(path));
  wchar_t root[MAX_PATH + 1];
  if (GetVolumePathNameW(w.c_str(), root, MAX_PATH + 1)) return platform::Narrow(root);
  if (path.size() >= 3 && path[1] == ':') return backslashed(path.substr(0, 3));
  return {};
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

Result<std::vector<BinRecord>> records(const std::string& root) {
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

// Makes the missing folders of dest's parent, one by one from the volume's
// root; a folder that is now a link or junction is refused.
std::optional<ItemOutcome> makeParents(const std::string& dest) {
  const std::string path = backslashed(dest);
  const size_t last = path.rfind('\\');
  if (last == std::string::npos || last < 2) return ItemOutcome{Outcome::kFailed, "the logged path is not absolute"};
  for (size_t i = path.find('\\', 3); i != std::string::npos && i <= last; i = path.find('\\', i + 1)) {
    const std::string prefix = path.substr(0, i);
    const std::wstring w = platform::SystemPath(prefix);
    DWORD attr = GetFileAttributesW(w.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES) {
      if (!CreateDirectoryW(w.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return ItemOutcome{Outcome::kFailed, fmt::format("could not re-create the folder {}: {}", prefix,
                                                          platform::LastWindowsError().message())};
      attr = GetFileAttributesW(w.c_str());
    }
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT))
      return ItemOutcome{Outcome::kFailed,
                         fmt::format("the folder {} is now a link; refused, the item was left in the Recycle Bin", prefix)};
    if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY))
      return ItemOutcome{Outcome::kFailed, fmt::format("{} is no longer a folder; the item was left in the Recycle Bin", prefix)};
  }
  return std::nullopt;
}

ItemOutcome moveBack(const BinRecord& rec, const std::string& dest) {
  // $I<name> -> $R<name>, in the same folder.
  std::string item = rec.Handle;
  const size_t slash = item.rfind('\\');
  if (slash == std::string::npos || item.compare(slash + 1, 2, "$I") != 0)
    return {Outcome::kFailed, "not a Recycle Bin record: " + rec.Handle};
  item[slash + 2] = 'R';
  const std::wstring from = platform::SystemPath(item);
  if (GetFileAttributesW(from.c_str()) == INVALID_FILE_ATTRIBUTES) return {Outcome::kGone, std::string(kGoneReason)};
  if (auto failed = makeParents(dest)) return *failed;
  const std::wstring to = platform::SystemPath(backslashed(dest));
  if (!MoveFileExW(from.c_str(), to.c_str(), 0)) {
    const DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return {Outcome::kTaken, std::string(kTakenReason)};
    if (err == ERROR_FILE_NOT_FOUND) return {Outcome::kGone, std::string(kGoneReason)};
    return {Outcome::kFailed, fmt::format("could not move the item back from the Recycle Bin: {}; it was left there",
                                          platform::FromWindowsError(err).message())};
  }
  DeleteFileW(platform::SystemPath(rec.Handle).c_str());  // left behind, it names nothing: harmless
  return {Outcome::kRestored, {}};
}

// Deletes a record's $R item for good (a folder with what it holds, links
// never followed), then the $I record.
ItemOutcome drop(const BinRecord& rec) {
  std::string item = rec.Handle;
  const size_t slash = item.rfind('\\');
  if (slash == std::string::npos || item.compare(slash + 1, 2, "$I") != 0)
    return {Outcome::kFailed, "not a Recycle Bin record: " + rec.Handle};
  item[slash + 2] = 'R';
  if (GetFileAttributesW(platform::SystemPath(item).c_str()) == INVALID_FILE_ATTRIBUTES)
    return {Outcome::kGone, std::string(kGoneReason)};
  if (Status st = cleaner::RemoveAll(item); !st)
    return {Outcome::kFailed, fmt::format("could not remove it from the Recycle Bin: {}; what is left stays there",
                                          st.error().message())};
  DeleteFileW(platform::SystemPath(rec.Handle).c_str());
  return {Outcome::kFreed, {}};
}

}  // namespace

std::vector<ItemOutcome> DropFromTrash(const CleanSessionLog& log) {
  BinOps ops{binOf, records, moveBack};
  ops.drop = drop;
  return DropFromBin(log, ops);
}

// Undos and freeings of one program run one at a time through its service;
// no lock is taken across programs here.
LogFolderLock::LogFolderLock(const std::string&) {}
LogFolderLock::~LogFolderLock() = default;

std::vector<ItemOutcome> PutBack(const CleanSessionLog& log, const std::vector<std::string>& roots) {
  (void)roots;  // the shared code refused what lies outside them; the bin's record names the rest
  const BinOps ops{binOf, records, moveBack};
  return PutBackFromBin(log, ops);
}

}  // namespace tidyhawk::restore
