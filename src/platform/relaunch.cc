#include "platform/relaunch.h"

#include "platform/paths.h"

namespace tidyhawk::platform {

namespace {

void appendQuoted(std::string& out, const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    out += arg;
    return;
  }
  out += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each is
    // doubled and the quote escaped.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote follows: the backslashes before it are doubled.
  out.append(backslashes * 2, '\\');
  out += '"';
}

}  // namespace

std::string WindowsCommandLine(const std::vector<std::string>& argv) {
  std::string out;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) out += ' ';
    appendQuoted(out, argv[i]);
  }
  return out;
}

Result<std::string> ProgramBeside(std::string_view name) {
  auto self = RunningExecutablePath();
  if (!self) return Fail(self.error());
  const bool windows = OSKey() == "windows";
  const size_t slash = self->find_last_of(windows ? "\\/" : "/");
  if (slash == std::string::npos) return Fail("cannot tell the running program's folder: " + *self);
  return self->substr(0, slash + 1) + std::string(name) + (windows ? ".exe" : "");
}

}  // namespace tidyhawk::platform
