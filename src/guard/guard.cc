/*
 * Matches a list of processes against the guard table and words the notice for an application
 * found running. Check takes the patterns for one system, expands their paths once per
 * application, then walks the processes until one fits a name or a path. Guard ties this to a
 * lister: Notice asks Guards first, then Running lists and checks, and NoticeFor picks the one
 * entry wanted. A listing error goes back to the caller, so it stays distinct from "not running".
 */
#include "guard/guard.h"

#include <algorithm>

#include <fmt/format.h>

namespace tidyhawk::guard {
namespace {

// The last path component; on Windows "\\" separates as well as "/".
std::string_view baseName(std::string_view path, bool windows) {
  // For "/usr/bin/firefox" the cut is 8 and the view starts at 9. The result points into path, so
  // it must not outlive it.
  size_t cut = path.find_last_of(windows ? std::string_view("/\\") : std::string_view("/"));
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// ASCII only, whatever the locale: bytes of other letters pass unchanged and must match exactly.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameText(std::string_view a, std::string_view b, bool caseBlind) {
  if (!caseBlind) return a == b;
  // The sizes must be compared first: this form of std::equal reads as many bytes of b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

// Windows paths: case-blind, and "/" and "\\" are the same separator.
bool samePath(std::string_view a, std::string_view b, bool windows) {
  if (!windows) return a == b;
  // Only single characters are folded, so a doubled or trailing separator still makes two paths
  // differ.
  auto norm = [](char c) { return c == '/' ? '\\' : lowerAscii(c); };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return norm(x) == norm(y); });
}

// The kernel keeps 15 bytes of a Linux process's name.
constexpr size_t kLinuxCommLength = 15;

bool nameMatches(const ProcessInfo& p, std::string_view name, bool windows, bool isLinux) {
  if (!p.Name.empty()) {
    if (sameText(p.Name, name, windows)) return true;
    // Only a full 15 bytes can be a cut name: a 16-byte table name matches its first 15 bytes, but
    // not its first 8.
    if (isLinux && p.Name.size() == kLinuxCommLength && name.size() > kLinuxCommLength &&
        name.starts_with(p.Name))
      return true;
  }
  // Tried even when Name is set but did not match, because a process can rename itself.
  if (!p.ExePath.empty() && sameText(baseName(p.ExePath, windows), name, windows)) return true;
  if (!p.Argv0.empty() && sameText(baseName(p.Argv0, windows), name, windows)) return true;
  return false;
}

bool pathMatches(const ProcessInfo& p, std::string_view path, bool windows) {
  // A known ExePath decides alone, even on a mismatch, since argv[0] is whatever the process or
  // its starter put there.
  if (!p.ExePath.empty()) return samePath(p.ExePath, path, windows);
  return !p.Argv0.empty() && samePath(p.Argv0, path, windows);
}

std::string shownName(const ProcessInfo& p) {
  if (!p.Name.empty()) return p.Name;
  return p.ExePath.empty() ? p.Argv0 : p.ExePath;
}

}  // namespace

std::vector<RunningApp> Check(const GuardTable& table, std::string_view osKey,
                              std::span<const ProcessInfo> processes, const platform::EnvLookup& env) {
  const bool windows = osKey == "windows";
  const bool isLinux = osKey == "linux";
  const platform::PathStyle style = windows ? platform::PathStyle::kWindows : platform::PathStyle::kPosix;
  std::vector<RunningApp> out;
  for (const GuardedApp& app : table.Apps) {
    auto it = app.Processes.find(std::string(osKey));
    if (it == app.Processes.end()) continue;
    const ProcessPattern& pattern = it->second;
    std::vector<std::string> paths;
    for (const std::string& raw : pattern.Paths) {
      // An entry that does not expand is dropped, so its raw text is never compared with a
      // process.
      if (auto expanded = platform::ExpandPath(raw, style, env)) paths.push_back(std::move(*expanded));
    }
    for (const ProcessInfo& p : processes) {
      bool hit = std::ranges::any_of(pattern.Names, [&](const std::string& n) { return nameMatches(p, n, windows, isLinux); }) ||
                 std::ranges::any_of(paths, [&](const std::string& path) { return pathMatches(p, path, windows); });
      if (hit) {
        out.push_back(RunningApp{.ID = app.ID, .Name = app.Name, .Pid = p.Pid, .Process = shownName(p)});
        // Stopping at the first hit keeps one entry per application, with the Pid earliest in the
        // list.
        break;
      }
    }
  }
  return out;
}

std::vector<RunningApp> Check(const GuardTable& table, std::string_view osKey,
                              std::span<const ProcessInfo> processes) {
  return Check(table, osKey, processes, [](std::string_view n) { return platform::GetEnv(n); });
}

std::string RunningMessage(std::string_view appName) {
  return fmt::format("{} is running: close it to clean this", appName);
}

std::optional<GuardNotice> NoticeFor(std::span<const RunningApp> running, std::string_view appId) {
  for (const RunningApp& r : running) {
    if (r.ID == appId) return GuardNotice{.AppID = r.ID, .AppName = r.Name, .Message = RunningMessage(r.Name)};
  }
  return std::nullopt;
}

Guard::Guard(GuardTable table, std::string osKey, ProcessLister lister)
    : table_(std::move(table)), osKey_(std::move(osKey)), lister_(std::move(lister)) {}

Result<Guard> Guard::BuiltIn() {
  auto table = BuiltInGuardTable();
  if (!table) return Fail(table.error());
  return Guard(std::move(*table), platform::OSKey(), [] { return ListProcesses(); });
}

bool Guard::Guards(std::string_view appId) const {
  // Needs both the application and a pattern set for osKey_, the same lookup by which Check skips
  // an application.
  const GuardedApp* app = table_.Find(appId);
  return app && app->Processes.contains(osKey_);
}

Result<std::vector<RunningApp>> Guard::Running() const {
  auto processes = lister_();
  if (!processes) return Fail(processes.error());
  return Check(table_, osKey_, *processes);
}

Result<std::optional<GuardNotice>> Guard::Notice(std::string_view appId) const {
  // Asked before listing, so an unguarded application costs no listing and cannot fail because of
  // one.
  if (!Guards(appId)) return std::optional<GuardNotice>();
  auto running = Running();
  if (!running) return Fail(running.error());
  return NoticeFor(*running, appId);
}

}  // namespace tidyhawk::guard
