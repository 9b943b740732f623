/*
 * Feeds the kernel's live mount table to DrivesOfMountInfo, which does all the choosing.
 */
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/drives.h"

namespace tidyhawk::platform {

std::vector<UserDrive> UserDrives() {
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  const char* home = std::getenv("HOME");
  // An unset or relative HOME becomes empty, and then no drive is marked as the home's.
  return DrivesOfMountInfo(text.str(), home && home[0] == '/' ? home : "",
                           [](const std::string& p) { return ::access(p.c_str(), W_OK) == 0; });
}

}  // namespace tidyhawk::platform
