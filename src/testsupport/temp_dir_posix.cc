/*
 * Makes a uniquely named folder with mkdtemp, and gives the owner's rights back across a tree so
 * that it can be deleted.
 */
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "testsupport/temp_dir_os.h"

namespace tidyhawk::testsupport::os {

namespace fs = std::filesystem;

fs::path MakeUniqueDir(const fs::path& parent, std::string_view prefix) {
  // mkdtemp replaces the six X in place, so tmpl holds the real name afterwards.
  std::string tmpl = (parent / (std::string(prefix) + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror(("mkdtemp " + tmpl).c_str());
    std::abort();
  }
  return tmpl;
}

void MakeRemovable(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(path, ec))) return;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  // Each folder gets its rights back before the walk enters it.
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code eec;
    // permissions follows links, so a link to a folder is skipped; otherwise its target, perhaps
    // outside the tree, would be changed.
    if (it->is_directory(eec) && !it->is_symlink(eec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, eec);
  }
}

}  // namespace tidyhawk::testsupport::os
