#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/relaunch.h"

extern char** environ;

namespace tidyhawk::platform {

Result<std::string> RunningExecutablePath() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return FailWrap("read /proc/self/exe", FromErrorCode(ec));
  return p.string();
}

Status StartDetached(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // glibc's posix_spawn reports a failed exec as its result, so a missing or
  // non-executable file is an error here rather than a child that dies.
  int err = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
  if (err != 0) return FailWrap(fmt::format("start {}", path), FromErrno(err));
  return Ok();
}

}  // namespace tidyhawk::platform
