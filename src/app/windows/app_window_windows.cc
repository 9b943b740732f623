/*
 * Runs the page as a desktop window by serving it locally and starting a separate browser process
 * on its address. RunWindow creates the shell, tries Edge first and the default browser second,
 * then blocks in the shell's Run. The browser process itself is not tracked, so PageWatch decides
 * when the window counts as closed: the shell reports page connections to it, and its own thread
 * asks the shell to quit once the page has stayed away for the grace period.
 */
#include "app/windows/app_window.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "bridge/open_url.h"
#include "platform/paths.h"
#include "platform/utf16.h"
#include "shell/common/page.h"
#include "shell/web/web_shell.h"

#include <windows.h>

namespace tidyhawk::app {

namespace {

// How long the page may be gone (a reload takes less) before the program
// ends, and how long the first page may take to connect.
constexpr auto kGoneGrace = std::chrono::seconds(5);
constexpr auto kFirstPageGrace = std::chrono::seconds(60);

bool isFile(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// msedge.exe as registered under App Paths, else in its usual folders.
std::optional<std::wstring> findEdge() {
  // The user's own registration is tried before the machine-wide one; an entry whose file is gone
  // is passed over.
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    wchar_t buf[MAX_PATH];
    DWORD size = sizeof buf;
    if (RegGetValueW(root, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe", nullptr,
                     RRF_RT_REG_SZ, nullptr, buf, &size) == ERROR_SUCCESS &&
        isFile(buf))
      return std::wstring(buf);
  }
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
    auto dir = platform::GetEnv(var);
    if (!dir || dir->empty()) continue;
    std::wstring path = platform::Widen(*dir) + L"\\Microsoft\\Edge\\Application\\msedge.exe";
    if (isFile(path)) return path;
  }
  return std::nullopt;
}

bool openAppWindow(const std::string& address, const WindowDescription& window) {
  auto edge = findEdge();
  if (!edge) return false;
  // The path is quoted because it may contain spaces. CreateProcessW may write into the command
  // line, so it must be a modifiable string and not a literal.
  std::wstring cmd = fmt::format(L"\"{}\" --app={} --window-size={},{}", *edge, platform::Widen(address),
                                 window.Width, window.Height);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(edge->c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

// Ends the shell once the page has been gone for a while.
class PageWatch {
 public:
  explicit PageWatch(shell::WebShell*& shell) : shell_(shell), thread_([this] { run(); }) {}
  // done_ is set under the lock so that the thread cannot check it, miss the notification and
  // sleep on. The join must finish before the members the thread uses are destroyed.
  ~PageWatch() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  void Changed(bool connected) {
    std::lock_guard lock(mu_);
    connected_ = connected;
    since_ = std::chrono::steady_clock::now();
    cv_.notify_all();
  }

 private:
  // Holds the lock except while waiting. With a page connected it sleeps until the next change;
  // otherwise it waits for since_ plus the grace. A page lost at second 100 has until 105; if it
  // is back at 102, the notification wakes the thread and the countdown is dropped.
  void run() {
    std::unique_lock lock(mu_);
    while (!done_) {
      const auto grace = seenPage_ ? kGoneGrace : kFirstPageGrace;
      if (connected_) {
        seenPage_ = true;
        cv_.wait(lock);
        continue;
      }
      // A timeout alone is not enough: Changed may have run while the thread was getting the lock
      // back, so the state and the newer since_ are checked again.
      if (cv_.wait_until(lock, since_ + grace) == std::cv_status::timeout && !connected_ && !done_ &&
          std::chrono::steady_clock::now() >= since_ + grace) {
        if (shell_) shell_->Quit();
        return;
      }
    }
  }

  shell::WebShell*& shell_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool connected_ = false;
  bool seenPage_ = false;
  bool done_ = false;
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
  // Declared last so that it starts after the lock, the flags and since_ are initialised, which
  // run uses at once.
  std::thread thread_;
};

}  // namespace

Status RunWindow(const WindowDescription& window, const bridge::Bridge& bridge,
                 const std::function<void(WindowContext*)>& on_startup) {
  shell::WebShell* running = nullptr;
  // Built before the shell, whose OnPage calls it, and so destroyed after it. The pointer it
  // refers to is still null here.
  PageWatch watch(running);
  shell::WebShellOptions options;
  options.Files = window.Files;
  options.OnPage = [&watch](bool connected) { watch.Changed(connected); };
  auto shell = shell::WebShell::Create(options, bridge);
  if (!shell) return Fail(shell.error());
  running = shell->get();
  const std::string address = shell::WithStartScreen((*shell)->Address(), window.StartScreen);
  if (!openAppWindow(address, window)) {
    if (Status st = bridge::OpenURL(address); !st) return st;
  }
  Status st = (*shell)->Run(on_startup);
  running = nullptr;
  return st;
}

}  // namespace tidyhawk::app
