#include "testsupport/program_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "testsupport/temp_dir.h"

namespace tidyhawk::testsupport {

GuardedProgramLock::GuardedProgramLock() {
  const auto path = TestRoot() / "guarded-program.lock";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return;  // no lock: the tests still run, only not serialised
  while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

GuardedProgramLock::~GuardedProgramLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tidyhawk::testsupport
