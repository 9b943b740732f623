/*
 * Removes one folder through rmdir, which fails unless the folder is empty.
 */
#include <unistd.h>

#include <cerrno>

#include "cleaner/remove.h"

namespace tidyhawk::cleaner {

Status RemoveEmptyDir(const std::string& dir) {
  if (::rmdir(dir.c_str()) != 0) return Fail(FromErrno(errno));
  return Ok();
}

}  // namespace tidyhawk::cleaner
