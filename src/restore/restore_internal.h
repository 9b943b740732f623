// What the files of the restore module share: the per-target outcome that
// each system's side returns, and the Recycle Bin's lookup, written against
// swappable operations so that its logic can be driven without a real bin.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "restore/restore.h"
#include "trash/recycle_info.h"

namespace tidyhawk::restore {

enum class Outcome {
  kRestored,
  kTaken,
  kGone,
  kFailed,
  kNotMoved,  // logged as about to move, found in no trash and never confirmed: it never left
  kFreed,     // removed from the trash for good (DropFromTrash)
};

struct ItemOutcome {
  Outcome Kind = Outcome::kFailed;
  std::string Reason;  // empty for kRestored
  // What went back when it differs from what the log says the item held
  // (a folder merged back in part); -1 when the log's counts stand.
  int64_t Files = -1;
  int64_t Bytes = -1;
};

// The messages of the outcomes that are not failures.
inline constexpr std::string_view kTakenReason =
    "the original path is in use again; the item was left in the trash";
inline constexpr std::string_view kGoneReason =
    "not in the trash (emptied, or restored already)";

// The running system's side: puts each of log.Trashed back, in order; one
// outcome per target. Deeper targets come after shallower ones, so that a
// folder target is back before anything that lies inside it. roots[i] is the
// rule folder (clean form) that log.Trashed[i] lies under: the item is put
// back below it and nowhere else.
std::vector<ItemOutcome> PutBack(const CleanSessionLog& log, const std::vector<std::string>& roots);

// The running system's side of freeing: removes each of log.Trashed from the
// trash it went to, with its restore record, when the record still matches
// (path, and a deletion time within the clean); one outcome per target:
// kFreed, kGone (not there, or the entry holds something else) or kFailed.
std::vector<ItemOutcome> DropFromTrash(const CleanSessionLog& log);

// The folders whose drives a freeing frees space on (see BeforeFreeing).
std::vector<std::string> FreeingFolders(const CleanSessionLog& log);

// The order targets are handled in: by depth (slashes), log order within one depth.
std::vector<size_t> ShallowFirst(const std::vector<TrashedTarget>& targets);

// --- the Recycle Bin (the logic is shared so that any build can test it) ---

// One deleted item's record in a Recycle Bin (trash/recycle_info.h).
using trash::BinRecord;

// The operations a lookup in the Recycle Bin needs.
struct BinOps {
  // The bin that serves a path (on Windows its volume's bin); read once per
  // key by Records.
  std::function<std::string(const std::string& path)> binOf;
  // Every record of one bin.
  std::function<Result<std::vector<BinRecord>>(const std::string& bin)> records;
  // Moves the recorded item back to dest without replacing anything, making
  // missing parent folders; then drops its record. kTaken when dest exists,
  // kGone when the item itself is missing.
  std::function<ItemOutcome(const BinRecord& record, const std::string& dest)> moveBack;
  // Deletes the recorded item for good, then its record: kFreed, or kGone
  // when the item itself is missing. Only DropFromBin needs it.
  std::function<ItemOutcome(const BinRecord& record)> drop = nullptr;
};

// PutBack over a Recycle Bin: each target is matched with a record of the
// bin serving its path whose original path is the same (ignoring case and
// the kind of slash) and whose deletion time lies within the session's
// window, with kWindowSlackSeconds either side.
std::vector<ItemOutcome> PutBackFromBin(const CleanSessionLog& log, const BinOps& ops);

// DropFromTrash over a Recycle Bin: each target matched as PutBackFromBin
// matches it, then ops.drop.
std::vector<ItemOutcome> DropFromBin(const CleanSessionLog& log, const BinOps& ops);

// The $I records of a $Recycle.Bin folder.
using trash::ParseRecycleInfo;
using trash::RecycleInfo;

}  // namespace tidyhawk::restore
