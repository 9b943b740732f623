// Putting a clean's targets back from the Recycle Bin (see restore.h). The
// bin of each volume is read once from its records (trash::BinRecords: the
// folder X:\$Recycle.Bin\<SID> holds $I<name>, the original path and the
// deletion time, beside $R<name>, the item). An item goes back with MoveFileExW without REPLACE_EXISTING
// (and without COPY_ALLOWED: a move to another volume is refused), then its
// $I record is deleted. The matching is PutBackFromBin's, shared with every
// build.
#include <windows.h>

#include <fmt/format.h>

#include "cleaner/remove.h"
#include "platform/longpath.h"
#include "platform/utf16.h"
#include "platform/winerror.h"
#include "restore/restore_internal.h"

namespace tidyhawk::restore {

namespace {

// Makes the missing folders of dest's parent, one by one from the volume's
// root; a folder that is now a link or junction is refused.
std::optional<ItemOutcome> makeParents(const std::string& dest) {
  const std::string path = platform::Backslashed(dest);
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
  const auto item = trash::BinItemOf(rec.Handle);
  if (!item) return {Outcome::kFailed, "not a Recycle Bin record: " + rec.Handle};
  const std::wstring from = platform::SystemPath(*item);
  if (GetFileAttributesW(from.c_str()) == INVALID_FILE_ATTRIBUTES) return {Outcome::kGone, std::string(kGoneReason)};
  if (auto failed = makeParents(dest)) return *failed;
  const std::wstring to = platform::SystemPath(platform::Backslashed(dest));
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
  const auto item = trash::BinItemOf(rec.Handle);
  if (!item) return {Outcome::kFailed, "not a Recycle Bin record: " + rec.Handle};
  if (GetFileAttributesW(platform::SystemPath(*item).c_str()) == INVALID_FILE_ATTRIBUTES)
    return {Outcome::kGone, std::string(kGoneReason)};
  if (Status st = cleaner::RemoveAll(*item); !st)
    return {Outcome::kFailed, fmt::format("could not remove it from the Recycle Bin: {}; what is left stays there",
                                          st.error().message())};
  DeleteFileW(platform::SystemPath(rec.Handle).c_str());
  return {Outcome::kFreed, {}};
}

}  // namespace

std::vector<ItemOutcome> DropFromTrash(const CleanSessionLog& log) {
  BinOps ops{trash::BinOf, trash::BinRecords, moveBack};
  ops.drop = drop;
  return DropFromBin(log, ops);
}

// Undos and freeings of one program run one at a time through its service;
// no lock is taken across programs here.
LogFolderLock::LogFolderLock(const std::string&) {}
LogFolderLock::~LogFolderLock() = default;

std::vector<ItemOutcome> PutBack(const CleanSessionLog& log, const std::vector<std::string>& roots) {
  (void)roots;  // the shared code refused what lies outside them; the bin's record names the rest
  const BinOps ops{trash::BinOf, trash::BinRecords, moveBack};
  return PutBackFromBin(log, ops);
}

}  // namespace tidyhawk::restore
