// The system's side of the session log (logger_posix.cc, logger_windows.cc):
// the log folder opened as itself, files created, listed, read and deleted
// from that open folder. Only logger.cc uses these.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tidyhawk::cleaner::logos {

// A native handle: a descriptor on POSIX, a HANDLE on Windows.
using Handle = intptr_t;
inline constexpr Handle kNoHandle = -1;

// Whether "\\" separates a path's folders on this system (Windows), so that a
// logged path writes it "/" without losing anything.
extern const bool kBackslashSeparates;

// The open log folder; closed with the object.
class Folder {
 public:
  Folder() = default;
  explicit Folder(Handle h, std::string path) : h_(h), path_(std::move(path)) {}
  Folder(Folder&& o) noexcept : h_(o.h_), path_(std::move(o.path_)) { o.h_ = kNoHandle; }
  Folder& operator=(Folder&&) = delete;
  Folder(const Folder&) = delete;
  ~Folder();

  Handle handle() const { return h_; }
  const std::string& path() const { return path_; }

 private:
  Handle h_ = kNoHandle;
  std::string path_;
};

// Opens the folder itself. A folder that is a symbolic link (or a junction)
// is refused with a message that says so; a missing one fails with kNotFound.
Result<Folder> OpenFolder(const std::string& path);

// Creates name in the folder, exclusively, for writing; never follows a link.
// nullopt when the name is taken.
Result<std::optional<Handle>> CreateNew(const Folder& dir, const std::string& name);
// Writes all of data (retrying short writes).
Status WriteAll(Handle file, std::string_view data);
// Closes the file; its error (a delayed write error on some file systems).
Status CloseFile(Handle file);

struct Entry {
  std::string Name;
  int64_t Mtime = 0;  // seconds since 1970 (UTC)
};
// The regular files of the folder (no links, no folders, no devices).
Result<std::vector<Entry>> ListFiles(const Folder& dir);
// The bytes of a regular file of the folder; a link or any other kind of
// entry in its place is refused. kNotFound when missing.
Result<std::string> ReadFile(const Folder& dir, const std::string& name);
// Deletes name from the folder when it is (still) a regular file not
// modified after cutoff (seconds since 1970).
Status RemoveIfOld(const Folder& dir, const std::string& name, int64_t cutoff);

// A regular file's size and modification time (seconds since 1970, UTC).
struct FileState {
  int64_t Size = 0;
  int64_t Mtime = 0;
};
// The state of a regular file of the folder, never through a link; a link or
// any other kind of entry is refused. kNotFound when missing.
Result<FileState> StatFile(const Folder& dir, const std::string& name);
// Reads a regular file of the folder (checked as ReadFile does) from its
// start in chunks of at most kChunkSize bytes, each handed to chunk in order
// until the end or until chunk returns false. Returns the bytes handed over
// and the file's modification time once reading stopped.
inline constexpr size_t kChunkSize = 64 * 1024;
Result<FileState> StreamFile(const Folder& dir, const std::string& name,
                             const std::function<bool(std::string_view)>& chunk);
// Gives the folder's file from the name to, replacing what to named (a
// file, or a link itself, never what it points at). Both names stay inside
// the folder.
Status Rename(const Folder& dir, const std::string& from, const std::string& to);

}  // namespace tidyhawk::cleaner::logos
