// Our own freedesktop.org trash writer, reached only through descriptors: the
// item is named by an open descriptor of its folder and its name there, and
// every trash folder is opened without following links and checked to be on
// the item's own mount, so a folder swapped for a link during a clean can
// never send the move anywhere else. Linux only (fd_trash_linux.cc).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/error.h"

namespace tidyhawk::trash {

struct FdTrashOps;  // fd_trash_internal.h

// Moves entries into the freedesktop.org trash of their own mount. One per
// clean: it caches the trash folders it opened (or why none would do), per
// mount, and holds one journal file (under flock) for its whole life. Not
// thread-safe; one thread uses one FdTrash.
//
// Each move writes the restore record first (info/<name>.trashinfo, created
// exclusively), then renames the item into files/<name> with RENAME_NOREPLACE.
// Before the record is made its place is noted in the journal, so that a run
// killed between the two steps leaves nothing that RecoverOrphans cannot
// clean up. An item is never copied and never deleted outright: whatever
// fails, it stays where it was.
//
// Trash names are the item's name, then "<name>.1", "<name>.2", ...: each
// trash folder remembers, per name, the number after the last one it gave,
// so the k-th item of one name tries its own number first and costs one
// note, one record and one move. A name found taken (by another program, or
// left by an earlier clean) is passed: the next few numbers in turn, then in
// doubling steps.
class FdTrash {
 public:
  // journalDir: a folder of ours (the configuration folder) for the journal;
  // made when missing, at the first move.
  explicit FdTrash(std::string journalDir);
  // The same with swappable steps (fd_trash_internal.h).
  FdTrash(std::string journalDir, const FdTrashOps& ops);
  ~FdTrash();
  FdTrash(const FdTrash&) = delete;
  FdTrash& operator=(const FdTrash&) = delete;

  // Moves the entry `name` (one component, no '/') of the folder open at
  // parentFd into the trash: the home trash when the item's folder is on the
  // home trash's mount, else the trash at the top of the folder's mount
  // ($topdir/.Trash/$uid, else $topdir/.Trash-$uid). Mounts, not devices:
  // a bind mount of the home trash's disk is a mount of its own, and
  // rename(2) crosses no mount. A move the system still refuses as crossing
  // mounts fails with kCrossMountMessage (trash.h).
  // originalPath: the entry's absolute path, for the restore record.
  // item: the entry's fstatat(parentFd, name, AT_SYMLINK_NOFOLLOW), taken by
  // the caller just before.
  // On failure the item stays where it was and no record of it is left; a
  // journal that cannot be made in journalDir is a failure too.
  // before, when given, is told the trash folder (the one holding files/ and
  // info/) and the entry's name there once the restore record is written,
  // just before the item moves; when it fails, the item stays and its record
  // goes. A name found taken at the move is followed by another call with
  // another name.
  using BeforeMove = std::function<Status(const std::string& trashDir, const std::string& entry)>;
  Status Move(int parentFd, const std::string& name, const std::string& originalPath, const struct stat& item,
              const BeforeMove& before = {});

  // Removes the restore records that a run of ours created and whose item
  // never arrived (the run died between the record and the move), then that
  // run's journal. Journals still locked belong to live runs and are left
  // alone. A noted record goes only when files/<its name> is absent and it
  // holds what the run wrote, or a start of it (empty: killed before writing),
  // so complete record/item pairs and other programs' records stay. Never
  // fails; what cannot be read is left as it is.
  static void RecoverOrphans(const std::string& journalDir);

 private:
  struct Dir;  // one opened trash folder (files/ and info/ descriptors)

  Status openJournal();
  Result<Dir*> trashFor(int parentFd, const std::string& originalPath, const struct stat& item);
  Result<std::unique_ptr<Dir>> openTrashOf(int parentFd, const std::string& originalPath, uint64_t mount);
  Status note(const Dir& dir, const std::string& entry, const std::string& record);

  std::string journalDir_;
  std::string journalPath_;
  int journalFd_ = -1;
  std::map<uint64_t, std::unique_ptr<Dir>> dirs_;  // by mount key (MountKeyOf)
  std::map<uint64_t, Error> refused_;              // mounts no trash takes from, and why
  std::unique_ptr<FdTrashOps> ops_;  // never null
};

// The text of a restore record: "[Trash Info]", Path= (escaped) and
// DeletionDate= (local time). path is absolute, or relative to the top of the
// mount for a trash there.
std::string TrashInfoText(const std::string& path, time_t when);

}  // namespace tidyhawk::trash
