// Finding items in the freedesktop.org trash again: the trash folders that
// may hold a path's item, a trash folder named by its path, and the restore
// records of given names within a time window. Reading only: nothing here
// makes or changes a trash folder. Linux only (lookup_linux.cc).
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/unique_fd.h"

namespace tidyhawk::trash {

// One trash folder opened for reading back what it holds: its files/ and
// info/, neither reached through a link.
struct TrashFolder {
  platform::UniqueFd Files, Info;
  std::string Path;    // the trash folder, for messages
  std::string Topdir;  // the mount's top for a trash there; empty for the home trash
  // The absolute path a record's Path= names: a relative one lies below
  // Topdir; empty for a relative one in the home trash, which holds absolute
  // paths only.
  std::string Absolute(const std::string& recorded) const;
};

// The trash folders that may hold the items of these absolute paths, as our
// writer (FdTrash) chose them: the home trash, and for each path's folder (the
// nearest one still there) on another mount, that mount's $topdir/.Trash/$uid
// (under a sticky .Trash) and $topdir/.Trash-$uid. Only those that exist and,
// at a mount's top, are this user's and on that disk.
std::vector<std::unique_ptr<TrashFolder>> TrashesFor(const std::vector<std::string>& paths);

// A trash folder a clean's log names, opened when it is one of this user's:
// the home trash, or a mount's $topdir/.Trash/$uid or $topdir/.Trash-$uid.
// The folders up to the trash's parent are reached as the writer reaches them
// (links followed); the trash folder and its files/ and info/ never through
// a link, and all of them owned by this user. *missing is set when the path
// has a trash's form but is not there (the user removed the whole trash, or
// its files/ or info/): its items are gone, not refused.
std::unique_ptr<TrashFolder> OpenNamedTrash(const std::string& path, bool* missing);

// The text of the restore record `name` in the info/ folder open at infoFd
// (a regular file of at most 64 KiB, not reached through a link); nullopt
// otherwise.
std::optional<std::string> ReadRecord(int infoFd, const std::string& name);

// One record found by FindRecords: the item's entry in files/ and its
// deletion time.
struct FoundRecord {
  TrashFolder* Trash;
  std::string Entry;
  std::time_t Deleted;
};

// Adds to byPath, by the absolute path each names, the records of trash whose
// deletion time lies within [from, to] and whose entry is one our writer
// gives an item whose name's stem (TrashBase) is one of stems: "<stem>" or
// "<stem>.<n>".
void FindRecords(TrashFolder& trash, const std::unordered_set<std::string>& stems, std::time_t from, std::time_t to,
                 std::unordered_map<std::string, std::vector<FoundRecord>>& byPath);

}  // namespace tidyhawk::trash
