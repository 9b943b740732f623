// systemd user units for the unattended clean. Every file is reached from
// the open unit folder; a file or link of one of our names that this program
// did not write is never overwritten nor removed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "platform/paths.h"
#include "schedule/schedule.h"

extern char** environ;

namespace tidyhawk::schedule {

namespace {

constexpr const char* kWants = "timers.target.wants";
constexpr std::string_view kMadeFolder = "# Made folder: ";

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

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

// The folders this program made for its units, as its files record them;
// only the unit folder, its parents and the wants folder count.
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
  }
  return out;
}

// Missing folders from the top down, then made; what was made is added to
// made. Each new folder is 0755.
Status makeFolders(const std::string& path, std::set<std::string>& made) {
  std::vector<std::string> missing;
  for (std::string p = path; !p.empty() && p != "/"; p = p.substr(0, p.rfind('/'))) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) break;
    if (errno != ENOENT) return errnoFail("look at " + p);
    missing.push_back(p);
    if (p.rfind('/') == 0) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0755) != 0 && errno != EEXIST) return errnoFail("make the folder " + *it);
    made.insert(*it);
  }
  return Ok();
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
  for (const auto& p : made) out += std::string(kMadeFolder) + p + "\n";
  return out;
}

}  // namespace

std::string QuoteExecWord(std::string_view word) {
  std::string out = "\"";
  for (char c : word) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '%': out += "%%"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        else
          out.push_back(c);
    }
  }
  return out + "\"";
}

std::string ServiceUnit(const std::string& program, bool lowSpace) {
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
      lowSpace ? "clean when a drive runs low on space" : "unattended clean", QuoteExecWord(program),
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

// Runs `systemctl --user ARGS...` and gives what it printed; an error when
// it could not run or did not exit with 0.
Result<std::string> systemctlOutput(const std::vector<std::string>& args) {
  std::vector<std::string> all{"systemctl", "--user", "--no-ask-password"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errnoFail("a pipe for systemctl");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int err = ::posix_spawnp(&pid, "systemctl", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (err != 0) {
    ::close(fds[0]);
    return Fail(fmt::format("start systemctl: {}", std::strerror(err)));
  }
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return errnoFail("wait for systemctl");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fail("systemctl --user failed");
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
  return ops;
}

Status EnableSystemd(const Plan& plan, const SystemdOps& ops) {
  if (ops.UnitDir.empty()) return Fail("cannot find the user's systemd folder: neither XDG_CONFIG_HOME nor HOME is set");
  if (!plan.Program.starts_with("/")) return Fail("the program to run must be a full path: " + plan.Program);
  const auto units = unitsFor(&plan);
  const std::string wantsDir = ops.UnitDir + "/" + kWants;

  // Refuse before touching anything when a name is taken by a file not ours.
  std::set<std::string> made;
  if (Fd dir = openFolder(AT_FDCWD, ops.UnitDir); dir.ok()) {
    for (const auto& u : units)
      for (const auto& name : {u.service(), u.timer()}) {
        std::string text;
        const Kind k = fileKind(dir.get(), name, &text);
        if (k == Kind::kForeign)
          return Fail(fmt::format("{}/{} exists and was not written by tidyhawk-cli: remove or rename it first",
                                  ops.UnitDir, name));
        if (k == Kind::kOurs) made.merge(recordedFolders(text, ops.UnitDir));
      }
  } else if (errno != ENOENT) {
    return errnoFail("open " + ops.UnitDir);
  }

  const bool manager = managerRuns(ops);
  if (auto st = makeFolders(ops.UnitDir, made); !st) return st;
  // The wants folder is recorded when missing now, whoever makes it (the
  // manager's enable or this program), so that disable leaves none behind.
  if (struct stat st {}; ::lstat(wantsDir.c_str(), &st) != 0 && errno == ENOENT) made.insert(wantsDir);
  Fd dir = openFolder(AT_FDCWD, ops.UnitDir);
  if (!dir.ok()) return errnoFail("open " + ops.UnitDir);

  for (const auto& u : units) {
    if (!u.wanted) continue;
    const std::string head = header(made);
    if (auto st = writeFile(dir.get(), u.service(), head + ServiceUnit(plan.Program, u.base == kLowSpaceUnit)); !st)
      return st;
    if (auto st = writeFile(dir.get(), u.timer(), head + TimerUnit(u.period)); !st) return st;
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
      struct statvfs vs {};
      if (::statvfs(p.c_str(), &vs) != 0) return errnoFail("free space of " + p);
      Drive d;
      d.Volume = std::to_string(static_cast<uint64_t>(st.st_dev));
      d.Path = p;
      d.FreeBytes = static_cast<int64_t>(vs.f_bavail) * static_cast<int64_t>(vs.f_frsize);
      d.TotalBytes = static_cast<int64_t>(vs.f_blocks) * static_cast<int64_t>(vs.f_frsize);
      return d;
    }
    if (errno != ENOENT && errno != ENOTDIR) return errnoFail("look at " + p);
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return Fail("not a full path: " + path);
    p = slash == 0 ? "/" : p.substr(0, slash);
  }
}

}  // namespace tidyhawk::schedule
