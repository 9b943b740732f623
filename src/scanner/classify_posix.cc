// Folder rights on POSIX systems, for the effective user (root may remove
// anything on a writable mount, which faccessat says for it).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "scanner/classify.h"

namespace tidyhawk::scanner {

FolderAccess AccessOf(const std::string& folder) {
  FolderAccess a;
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) {
    a.Readable = false;
    return a;
  }
  const uid_t me = ::geteuid();
  a.Writable = ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  a.Mine = st.st_uid == me;
  a.Sticky = (st.st_mode & S_ISVTX) && !a.Mine && me != 0;
  return a;
}

bool EntryIsMine(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return true;
  return st.st_uid == ::geteuid();
}

}  // namespace tidyhawk::scanner
