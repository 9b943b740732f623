// Writing all of a buffer to an open file, retrying short (and on POSIX
// interrupted) writes.
#pragma once

#include <string_view>

namespace tidyhawk::platform {

#ifdef _WIN32
// 0, or the Windows error code of the failed write (ERROR_WRITE_FAULT when
// the system wrote nothing). handle: a HANDLE open for writing.
unsigned long WriteAll(void* handle, std::string_view data);
#else
// 0, or the errno of the failed write (ENOSPC when the system wrote nothing).
int WriteAll(int fd, std::string_view data);
#endif

}  // namespace tidyhawk::platform
