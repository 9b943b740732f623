// Test support: one lock for the tests that start a program under a guarded
// name (a copy of sleep called "firefox-esr"). Such a program is seen by every
// process of this user, so two of these tests side by side (ctest -j) would
// see each other's; each holds this lock from before its "is it running?"
// check until its program is reaped.
#pragma once

namespace tidyhawk::testsupport {

class GuardedProgramLock {
 public:
  GuardedProgramLock();  // blocks until no other test holds it
  ~GuardedProgramLock();
  GuardedProgramLock(const GuardedProgramLock&) = delete;
  GuardedProgramLock& operator=(const GuardedProgramLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace tidyhawk::testsupport
