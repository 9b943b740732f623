// The processes running on this machine, as far as the guard needs them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tidyhawk::guard {

struct ProcessInfo {
  int64_t Pid = 0;
  // The program's full path; empty when the system would not tell (another
  // user's process). Linux: /proc/PID/exe without a " (deleted)" mark;
  // Windows: QueryFullProcessImageNameW.
  std::string ExePath;
  // argv[0] as the process left it (Linux: /proc/PID/cmdline); may be empty.
  std::string Argv0;
  // The name the system keeps for the process: /proc/PID/comm on Linux (at
  // most 15 bytes), the snapshot's szExeFile ("firefox.exe") on Windows.
  std::string Name;
};

// Lists the running processes of this user (another user's program does not
// use this user's files): on Linux those whose real user id is ours, on
// Windows those whose token user is ours (a process whose token cannot be
// read counts as another user's). Processes that end while they are being read
// are left out; a process whose details cannot be read keeps what could be.
// Fails only when the list itself cannot be had.
Result<std::vector<ProcessInfo>> ListProcesses();

using ProcessLister = std::function<Result<std::vector<ProcessInfo>>()>;

}  // namespace tidyhawk::guard
