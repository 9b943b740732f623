// Test support, POSIX only: re-running the current GoogleTest test in a child
// inside its own mount namespace (unshare -m), so that the mounts a test makes
// (a small tmpfs, read-only bind mounts) vanish with the child and the machine
// never sees them. Linked into test binaries only.
#pragma once

#include <string>

namespace tidyhawk::testsupport {

// Set in the child's environment.
inline constexpr const char* kMountChildEnv = "TH_MOUNT_CHILD";

// Whether this process is such a child.
bool InMountChild();

// Runs the current test again (disabled tests included, so that a disabled
// test can still run in the child) in a child in a private mount namespace,
// its output going to outputPath, and fails the test when the child's run
// fails, showing that output.
void RerunInMountNamespace(const std::string& outputPath);

}  // namespace tidyhawk::testsupport
