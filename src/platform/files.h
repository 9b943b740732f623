// Whole-file reading and crash-safe replacement of small files (the user
// configuration). Paths are text in the system's form (UTF-8 on Windows).
// Safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tidyhawk::platform {

// The whole content of a file. A missing file (or a missing parent folder)
// fails with an error whose kind is kNotFound; a folder fails like any other
// unreadable entry.
Result<std::string> ReadWholeFile(const std::string& path);

// Creates the folder and any missing parents (mode 0755 less the umask where
// the system has modes). Succeeds when the folder already exists.
Status MakeFolders(const std::string& path);
// The same, each missing folder made with mode (where the system has modes;
// less the umask), and, when made is given, the folders it made added to
// it, the topmost first.
Status MakeFolders(const std::string& path, unsigned mode, std::vector<std::string>* made = nullptr);

// Replaces the file's whole content with data so that a reader, a crash or a
// failed write never sees a partial file: the bytes go to a new temporary file
// beside it (created exclusively, flushed to the disk) that is then renamed
// over the old one. The temporary file is removed on every failure. A new file
// gets mode 0644 less the umask; a replaced one keeps its mode. Where the
// system has modes, a symbolic link at path is written through, not replaced.
Status WriteFileAtomic(const std::string& path, std::string_view data);

}  // namespace tidyhawk::platform
