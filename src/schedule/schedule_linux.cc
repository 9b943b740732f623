// systemd user units for the unattended clean. Every file is reached from
// the open unit folder; a file or link of one of our names that this program
// did not write is never overwritten nor removed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/utf8.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/space.h"
#include "platform/unique_fd.h"
#include "schedule/schedule.h"

extern char** environ;

namespace tidyhawk::schedule {

namespace {

constexpr const char* kWants = "timers.target.wants";
constexpr std::string_view kMadeFolder = "# Made folder: ";

using Fd = platform::UniqueFd;

std::unexpected<Error> errnoFail(const std::string& what) { return Fail(fmt::format("{}: {}", what, std::strerror(errno))); }

Fd openFolder(int at, const std::string& path) {
  return Fd(::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

enum class Kind { kAbsent, kOurs, kForeign };

// What stands at name in the folder, and for our files their text.
Kind fileKind(int dir, const std::string& name, std::string* text = nullptr) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? Kind::kAbsent : Kind::kForeign;
  if (!S_ISREG(st.st_mode) || st.st_size > 64 * 1024) return Kind::kForeign;
  Fd f(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!f.ok()) return Kind::kForeign;
  std::string data;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > 64 * 1024) return Kind::kForeign;
  }
  if (!data.starts_with(std::string(kMarker) + "\n")) return Kind::kForeign;
  if (text) *text = std::move(data);
  return Kind::kOurs;
}

Status writeFile(int dir, const std::string& name, std::string_view text) {
  const std::string tmp = fmt::format(".{}.tmp-{}", name, ::getpid());
  Fd f(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!f.ok()) return errnoFail("create " + tmp);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(f.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      auto err = errnoFail("write " + name);
      ::unlinkat(dir, tmp.c_str(), 0);
      return err;
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(f.get()) != 0 || ::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
    auto err = errnoFail("write " + name);
    ::unlinkat(dir, tmp.c_str(), 0);
    return err;
  }
  return Ok();
}

struct Unit {
  std::string base;  // kCleanUnit or kLowSpaceUnit
  bool wanted = false;
  std::string period;  // the timer's period
  std::string service() const { return base + ".service"; }
  std::string timer() const { return base + ".timer"; }
};

std::vector<Unit> unitsFor(const Plan* plan) {
  Unit clean{kCleanUnit, false, ""}, low{kLowSpaceUnit, false, ""};
  if (plan) {
    clean.wanted = plan->Every.has_value();
    clean.period = plan->Every.value_or("");
    low.wanted = plan->FreeBelowPercent.has_value();
    low.period = "hour";
  }
  return {clean, low};
}

// A link in the wants folder that is ours: it points at our unit file.
bool ourLink(int wants, const std::string& unitDir, const std::string& name) {
  char buf[4096];
  const ssize_t n = ::readlinkat(wants, name.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return false;
  const std::string target(buf, static_cast<size_t>(n));
  return target == unitDir + "/" + name || target == "../" + name;
}

// A path as one comment line carries it, whatever it holds: a backslash as
// \\, control characters, bytes that are not UTF-8 and noncharacters as \xHH.
std::string toComment(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0;
    const size_t len = DecodeUtf8(s, i, cp);
    const bool nonchar = len > 0 && ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE);
    if (c == '\\') {
      out += "\\\\";
    } else if (len == 0 || c < 0x20 || c == 0x7f || nonchar) {
      for (size_t k = 0; k < std::max<size_t>(len, 1); ++k)
        out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i + k]));
    } else {
      out.append(s.substr(i, len));
    }
    i += std::max<size_t>(len, 1);
  }
  return out;
}

// What toComment wrote, or nullopt when text is not its form.
std::optional<std::string> fromComment(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
    } else if (i + 1 < text.size() && text[i + 1] == '\\') {
      out.push_back('\\');
      ++i;
    } else if (i + 3 < text.size() && text[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16)));
      i += 3;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The folders this program made for its units, as its files record them;
// only the unit folder, its parents and the wants folder count. Files of
// earlier versions hold the paths as they are, later ones as toComment
// wrote them.
std::set<std::string> recordedFolders(const std::string& text, const std::string& unitDir) {
  std::set<std::string> allowed{unitDir + "/" + kWants};
  for (std::string p = unitDir; p.size() > 1; p = p.substr(0, p.rfind('/'))) {
    allowed.insert(p);
    if (p.rfind('/') == 0 || p.rfind('/') == std::string::npos) break;
  }
  std::set<std::string> out;
  size_t at = 0;
  while ((at = text.find(kMadeFolder, at)) != std::string::npos) {
    at += kMadeFolder.size();
    const size_t nl = text.find('\n', at);
    const std::string path = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (allowed.contains(path)) out.insert(path);
    if (auto plain = fromComment(path); plain && allowed.contains(*plain)) out.insert(*plain);
  }
  return out;
}

// Removes the recorded folders that are empty now, deepest first.
void removeEmptyFolders(const std::set<std::string>& folders) {
  std::vector<std::string> order(folders.begin(), folders.end());
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& p : order) ::rmdir(p.c_str());  // a folder that holds anything stays
}

Status systemctl(const SystemdOps& ops, std::vector<std::string> args) {
  if (!ops.Systemctl) return Fail("no way to reach the service manager");
  std::string shown;
  for (const auto& a : args) shown += " " + a;
  auto rc = ops.Systemctl(args);
  if (!rc) return FailWrap("systemctl --user" + shown, rc.error());
  if (*rc != 0) return Fail(fmt::format("systemctl --user{} failed (exit status {})", shown, *rc));
  return Ok();
}

bool managerRuns(const SystemdOps& ops) { return ops.ManagerRunning && ops.ManagerRunning(); }

std::string header(const std::set<std::string>& made) {
  std::string out = std::string(kMarker) + "\n# Removed again by `tidyhawk-cli schedule disable`.\n";
  for (const auto& p : made) out += std::string(kMadeFolder) + toComment(p) + "\n";
  return out;
}

}  // namespace

Result<std::string> QuoteExecWord(std::string_view program) {
  // systemd's own test for a program path (string_is_safe) turns these away
  // however they are quoted; a line that is not UTF-8 it ignores.
  if (auto st = ProgramCarried(program, "/", "\"'\\\x7f", "a systemd unit"); !st) return Fail(st.error());
  std::string out = "\"";
  for (char c : program) {
    if (c == '%')
      out += "%%";
    else
      out.push_back(c);
  }
  return out + "\"";
}

Result<std::string> ServiceUnit(const std::string& program, bool lowSpace) {
  auto exec = QuoteExecWord(program);
  if (!exec) return Fail(exec.error());
  return fmt::format(
      "[Unit]\n"
      "Description=Tidyhawk: {}\n"
      "Documentation=man:tidyhawk-cli(1)\n"
      "\n"
      "[Service]\n"
      "Type=oneshot\n"
      "ExecStart={} clean --scheduled{}\n"
      "Nice=10\n"
      "IOSchedulingClass=idle\n",
      lowSpace ? "clean when a drive runs low on space" : "unattended clean", *exec,
      lowSpace ? " --if-low-space" : "");
}

std::string TimerUnit(const std::string& every) {
  const std::string calendar = every == "day"     ? "daily"
                               : every == "week"  ? "weekly"
                               : every == "month" ? "monthly"
                                                  : "hourly";
  return fmt::format(
      "[Unit]\n"
      "Description=Tidyhawk: {}\n"
      "\n"
      "[Timer]\n"
      "OnCalendar={}\n"
      "Persistent=true\n"
      "RandomizedDelaySec={}\n"
      "\n"
      "[Install]\n"
      "WantedBy=timers.target\n",
      every == "hour" ? "check the free space every hour" : "clean every " + every, calendar,
      every == "hour" ? "5min" : "10min");
}

namespace {

struct Ran {
  int status = 0;  // the exit status, 128 + the signal when one ended it
  std::string output;
};

// Runs argv (found on PATH) with env as its environment, its standard input
// empty, and gives its exit status and what it printed on its standard
// output, and on its standard error when withErrors (else thrown away). An
// error when it could not start; kNotFound when no such program is found.
Result<Ran> run(std::vector<std::string> argv, char** env, bool withErrors) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errnoFail("a pipe for " + argv[0]);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  if (withErrors)
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  else
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int err = ::posix_spawnp(&pid, argv[0].c_str(), &fa, nullptr, args.data(), env);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (err != 0) {
    ::close(fds[0]);
    return Fail(fmt::format("start {}: {}", argv[0], std::strerror(err)),
                err == ENOENT ? ErrorKind::kNotFound : ErrorKind::kOther);
  }
  Ran out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      out.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return errnoFail("wait for " + argv[0]);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

// Runs `systemctl --user ARGS...` and gives what it printed; an error when
// it could not run or did not exit with 0.
Result<std::string> systemctlOutput(const std::vector<std::string>& args) {
  std::vector<std::string> all{"systemctl", "--user", "--no-ask-password"};
  all.insert(all.end(), args.begin(), args.end());
  auto ran = run(all, environ, false);
  if (!ran) return Fail(ran.error());
  if (ran->status != 0) return Fail("systemctl --user failed");
  return std::move(ran->output);
}

// The lines of text that hold more than white space, trimmed at the end.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    std::string line(text.substr(at, nl - at));
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (!line.empty()) out.push_back(std::move(line));
    at = nl + 1;
  }
  return out;
}

std::vector<std::string> splitWords(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    if (j > i) out.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

SystemdOps SystemSystemdOps() {
  SystemdOps ops;
  auto abs = [](std::optional<std::string> v) { return v && v->starts_with("/") ? *v : std::string(); };
  if (auto xdg = abs(platform::GetEnv("XDG_CONFIG_HOME")); !xdg.empty())
    ops.UnitDir = xdg + "/systemd/user";
  else if (auto home = abs(platform::GetEnv("HOME")); !home.empty())
    ops.UnitDir = home + "/.config/systemd/user";
  while (ops.UnitDir.size() > 1 && ops.UnitDir.ends_with("/")) ops.UnitDir.pop_back();
  // A manager counts only when it reads units from the folder written here:
  // one started with other settings (another XDG_CONFIG_HOME or HOME) would
  // be told to enable units it cannot see, or ones of the same name it does.
  ops.ManagerRunning = [unitDir = ops.UnitDir] {
    const std::string runtime = platform::GetEnv("XDG_RUNTIME_DIR").value_or("");
    if (!runtime.starts_with("/")) return false;
    struct stat st {};
    if (::stat((runtime + "/systemd/private").c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    auto paths = systemctlOutput({"show", "--property=UnitPath", "--value"});
    if (!paths) return false;
    for (const auto& p : splitWords(*paths))
      if (p == unitDir) return true;
    return false;
  };
  ops.Systemctl = [](const std::vector<std::string>& args) -> Result<int> {
    std::vector<std::string> all{"systemctl", "--user", "--no-ask-password"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int err = ::posix_spawnp(&pid, "systemctl", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (err != 0) return Fail(fmt::format("start systemctl: {}", std::strerror(err)));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) return errnoFail("wait for systemctl");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  };
  ops.Verify = SystemdAnalyzeVerify;
  return ops;
}

Status SystemdAnalyzeVerify(const std::string& unitDir, const std::vector<std::string>& names) {
  std::vector<std::string> argv{"systemd-analyze", "verify", "--man=no", "--"};
  for (const auto& n : names) argv.push_back(unitDir + "/" + n);
  // Its complaints only, not its account of what it loaded.
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("SYSTEMD_LOG_LEVEL=")) envText.emplace_back(*e);
  envText.emplace_back("SYSTEMD_LOG_LEVEL=notice");
  std::vector<char*> env;
  for (auto& e : envText) env.push_back(e.data());
  env.push_back(nullptr);
  auto ran = run(argv, env.data(), true);
  if (!ran) return ran.error().IsNotFound() ? Ok() : Status(Fail(ran.error()));
  if (ran->status == 0) return Ok();
  // One line of its lines, as an error message is.
  std::string said;
  for (const auto& line : splitLines(ran->output)) said += (said.empty() ? "" : "; ") + line;
  constexpr size_t kMost = 4000;
  if (said.size() > kMost) said = said.substr(0, kMost) + " ...";
  if (said.empty()) return Fail(fmt::format("systemd-analyze verify failed (exit status {})", ran->status));
  return Fail("systemd-analyze verify: " + said);
}

Status EnableSystemd(const Plan& plan, const SystemdOps& ops) {
  if (ops.UnitDir.empty()) return Fail("cannot find the user's systemd folder: neither XDG_CONFIG_HOME nor HOME is set");
  if (!plan.Program.starts_with("/")) return Fail("the program to run must be a full path: " + plan.Program);
  const auto units = unitsFor(&plan);
  const std::string wantsDir = ops.UnitDir + "/" + kWants;

  // The units' text first: a program path systemd cannot carry changes
  // nothing.
  std::vector<std::pair<std::string, std::string>> files;  // name, text after the header
  for (const auto& u : units) {
    if (!u.wanted) continue;
    auto service = ServiceUnit(plan.Program, u.base == kLowSpaceUnit);
    if (!service) return Fail(service.error());
    files.emplace_back(u.service(), std::move(*service));
    files.emplace_back(u.timer(), TimerUnit(u.period));
  }

  // Refuse before touching anything when a name is taken by a file not ours;
  // what our files hold now is put back should the new ones be refused.
  std::set<std::string> made;
  std::map<std::string, std::string> before;
  if (Fd dir = openFolder(AT_FDCWD, ops.UnitDir); dir.ok()) {
    for (const auto& u : units)
      for (const auto& name : {u.service(), u.timer()}) {
        std::string text;
        const Kind k = fileKind(dir.get(), name, &text);
        if (k == Kind::kForeign)
          return Fail(fmt::format("{}/{} exists and was not written by tidyhawk-cli: remove or rename it first",
                                  ops.UnitDir, name));
        if (k == Kind::kOurs) {
          made.merge(recordedFolders(text, ops.UnitDir));
          before[name] = std::move(text);
        }
      }
  } else if (errno != ENOENT) {
    return errnoFail("open " + ops.UnitDir);
  }

  const bool manager = managerRuns(ops);
  std::vector<std::string> madeList;
  const Status madeAll = platform::MakeFolders(ops.UnitDir, 0755, &madeList);
  const std::set<std::string> madeNow(madeList.begin(), madeList.end());
  if (!madeAll) {
    removeEmptyFolders(madeNow);
    return madeAll;
  }
  made.insert(madeNow.begin(), madeNow.end());
  // The wants folder is recorded when missing now, whoever makes it (the
  // manager's enable or this program), so that disable leaves none behind.
  if (struct stat st {}; ::lstat(wantsDir.c_str(), &st) != 0 && errno == ENOENT) made.insert(wantsDir);
  Fd dir = openFolder(AT_FDCWD, ops.UnitDir);
  if (!dir.ok()) {
    auto err = errnoFail("open " + ops.UnitDir);
    removeEmptyFolders(madeNow);
    return err;
  }

  // The files written so far taken away again, ours as they were put back,
  // and the folders made for them removed: the folder as it was.
  std::vector<std::string> written;
  auto undo = [&] {
    for (const auto& name : written) {
      if (auto it = before.find(name); it != before.end())
        (void)writeFile(dir.get(), name, it->second);
      else
        ::unlinkat(dir.get(), name.c_str(), 0);
    }
    dir = Fd();
    removeEmptyFolders(madeNow);
  };
  const std::string head = header(made);
  for (const auto& [name, text] : files) {
    if (auto st = writeFile(dir.get(), name, head + text); !st) {
      undo();
      return st;
    }
    written.push_back(name);
  }
  // systemd's own reading of them, before any manager or link sees them.
  if (ops.Verify)
    if (auto st = ops.Verify(ops.UnitDir, written); !st) {
      undo();
      return FailWrap("systemd does not accept the units written, so they were taken away again", st.error());
    }

  // Our units no longer wanted go.
  for (const auto& u : units) {
    if (u.wanted || fileKind(dir.get(), u.timer()) != Kind::kOurs) continue;
    if (manager) (void)systemctl(ops, {"disable", "--now", u.timer()});
    if (Fd wants = openFolder(dir.get(), kWants); wants.ok() && ourLink(wants.get(), ops.UnitDir, u.timer()))
      ::unlinkat(wants.get(), u.timer().c_str(), 0);
    for (const auto& name : {u.timer(), u.service()})
      if (fileKind(dir.get(), name) == Kind::kOurs) ::unlinkat(dir.get(), name.c_str(), 0);
  }

  if (manager) {
    if (auto st = systemctl(ops, {"daemon-reload"}); !st) return st;
    for (const auto& u : units)
      if (u.wanted)
        if (auto st = systemctl(ops, {"enable", "--now", u.timer()}); !st) return st;
    return Ok();
  }
  // No manager now: the links it would make, so the timers start with the
  // next login.
  if (::mkdirat(dir.get(), kWants, 0755) != 0 && errno != EEXIST) return errnoFail("make the folder " + wantsDir);
  Fd wants = openFolder(dir.get(), kWants);
  if (!wants.ok()) return errnoFail("open " + wantsDir);
  for (const auto& u : units) {
    if (!u.wanted) continue;
    const std::string target = ops.UnitDir + "/" + u.timer();
    if (ourLink(wants.get(), ops.UnitDir, u.timer())) continue;
    if (::symlinkat(target.c_str(), wants.get(), u.timer().c_str()) != 0)
      return errnoFail(fmt::format("link {}/{}", wantsDir, u.timer()));
  }
  return Ok();
}

Status DisableSystemd(const SystemdOps& ops) {
  if (ops.UnitDir.empty()) return Ok();
  Fd dir = openFolder(AT_FDCWD, ops.UnitDir);
  if (!dir.ok()) return errno == ENOENT ? Ok() : errnoFail("open " + ops.UnitDir);
  const bool manager = managerRuns(ops);
  std::set<std::string> made;
  std::optional<Error> firstErr;
  bool any = false;
  for (const auto& u : unitsFor(nullptr)) {
    std::string text;
    if (fileKind(dir.get(), u.timer(), &text) == Kind::kOurs) {
      made.merge(recordedFolders(text, ops.UnitDir));
      if (manager)
        if (auto st = systemctl(ops, {"disable", "--now", u.timer()}); !st && !firstErr) firstErr = st.error();
    }
    if (Fd wants = openFolder(dir.get(), kWants); wants.ok() && ourLink(wants.get(), ops.UnitDir, u.timer()))
      ::unlinkat(wants.get(), u.timer().c_str(), 0);
    for (const auto& name : {u.timer(), u.service()}) {
      std::string t;
      if (fileKind(dir.get(), name, &t) != Kind::kOurs) continue;
      made.merge(recordedFolders(t, ops.UnitDir));
      if (::unlinkat(dir.get(), name.c_str(), 0) != 0 && !firstErr)
        firstErr = Error(fmt::format("remove {}/{}: {}", ops.UnitDir, name, std::strerror(errno)));
      any = true;
    }
  }
  if (manager && any)
    if (auto st = systemctl(ops, {"daemon-reload"}); !st && !firstErr) firstErr = st.error();
  dir = Fd();
  removeEmptyFolders(made);
  if (firstErr) return Fail(*firstErr);
  return Ok();
}

Installed InspectSystemd(const SystemdOps& ops) {
  Installed out;
  if (ops.UnitDir.empty()) return out;
  Fd dir = openFolder(AT_FDCWD, ops.UnitDir);
  const bool manager = managerRuns(ops);
  if (manager) out.Active = false;
  if (!dir.ok()) return out;
  Fd wants = openFolder(dir.get(), kWants);
  bool allActive = true, anyTimer = false;
  for (const auto& u : unitsFor(nullptr)) {
    for (const auto& name : {u.service(), u.timer()})
      if (fileKind(dir.get(), name) == Kind::kOurs) out.Entries.push_back(ops.UnitDir + "/" + name);
    if (wants.ok() && ourLink(wants.get(), ops.UnitDir, u.timer()))
      out.Entries.push_back(ops.UnitDir + "/" + kWants + "/" + u.timer());
    if (manager && fileKind(dir.get(), u.timer()) == Kind::kOurs) {
      anyTimer = true;
      auto rc = ops.Systemctl ? ops.Systemctl({"is-active", "--quiet", u.timer()}) : Result<int>(Fail("none"));
      allActive = allActive && rc && *rc == 0;
    }
  }
  if (manager) out.Active = anyTimer && allActive;
  return out;
}

Status Enable(const Plan& plan) { return EnableSystemd(plan, SystemSystemdOps()); }
Status Disable() { return DisableSystemd(SystemSystemdOps()); }
Installed Inspect() { return InspectSystemd(SystemSystemdOps()); }

Result<Drive> DriveOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.ends_with("/")) p.pop_back();
  for (;;) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      const auto space = platform::SpaceOf(p);
      if (!space) return errnoFail("free space of " + p);
      Drive d;
      d.Volume = std::to_string(static_cast<uint64_t>(st.st_dev));
      d.Path = p;
      d.FreeBytes = space->FreeBytes;
      d.TotalBytes = space->TotalBytes;
      return d;
    }
    if (errno != ENOENT && errno != ENOTDIR) return errnoFail("look at " + p);
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return Fail("not a full path: " + path);
    p = slash == 0 ? "/" : p.substr(0, slash);
  }
}

}  // namespace tidyhawk::schedule
