// Sorting a scan's files by what a clean will be able to do with them: move
// to the trash, delete for good only (the trash cannot take them), or leave
// (this user cannot remove them). Runs once the walks are done; answers are
// read per folder and remembered, so that large scans stay fast.
#pragma once

#include <map>
#include <string>

#include "scanner/result.h"

namespace tidyhawk::scanner {

// Sorts each rule's files (RuleFiles::Files on entry) into Files, NoTrash
// and Kept, and fills the rule's summary line from them: counts, sizes and
// samples of removable files only, the NoTrash and Kept groups and the
// rule's drives. Then fills the scan's drives and totals.
void ClassifyScan(Scan& scan);

// What the folder's own status says about removing entries of it, read by
// the running system (classify_posix.cc, classify_windows.cc).
struct FolderAccess {
  bool Readable = true;  // the status could be read at all
  bool Writable = true;  // this user may add and remove entries
  bool Mine = false;     // the folder is this (effective) user's own
  bool Sticky = false;   // sticky, and entries of others are not ours to remove
};
FolderAccess AccessOf(const std::string& folder);
// Whether the entry name of folder is this user's own (for sticky folders);
// true when its status cannot be read (the clean reports what it meets).
bool EntryIsMine(const std::string& folder, std::string_view name);

}  // namespace tidyhawk::scanner
