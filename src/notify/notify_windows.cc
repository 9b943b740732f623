/*
 * Shows the notice as a balloon in the Windows notification area, and finds and starts the desktop
 * program. ShowNotice passes the real tray calls to ShowTrayNotice, which makes a message-only
 * window, adds the icon with its balloon, pumps messages until the balloon ends or the wait runs
 * out, and removes the icon. The window procedure reports through a TrayState on ShowTrayNotice's
 * stack, reached by way of the window's user data. It all happens on one thread, because a
 * window's messages go to the thread that created it.
 */
#include "notify/notify_windows.h"

#include <algorithm>
#include <cwchar>
#include <filesystem>

#include <fmt/format.h>

#include "notify/notify_os.h"
#include "platform/utf16.h"
#include "platform/relaunch.h"

namespace tidyhawk::notify::detail {

namespace {

constexpr wchar_t kWindowClass[] = L"TidyhawkNotice";
// Together with the window handle this identifies the icon, so NIM_ADD and NIM_DELETE must use the
// same value.
constexpr UINT kIconId = 1;

// What the balloon's window heard.
struct TrayState {
  bool ended = false;
  bool clicked = false;
};

LRESULT CALLBACK TrayWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kTrayMessage) {
    // Null until HiddenWindow has stored the pointer.
    auto* state = reinterpret_cast<TrayState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (state) {
      // NOTIFYICON_VERSION_4: the event is the low word of lparam.
      switch (LOWORD(lparam)) {
        case NIN_BALLOONUSERCLICK:
        case NIN_SELECT:
        case NIN_KEYSELECT:
          state->clicked = true;
          state->ended = true;
          break;
        // The balloon is gone without a click: the wait ends and clicked stays false.
        case NIN_BALLOONTIMEOUT:
          state->ended = true;
          break;
        default:
          break;
      }
    }
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Copies text into a fixed field, cut to fit, never in the middle of a
// surrogate pair.
template <size_t N>
void CopyField(wchar_t (&field)[N], const std::string& utf8) {
  std::wstring wide = platform::Widen(utf8);
  // Leaves room for the terminator. With N = 64, a text of 70 units keeps 63, or 62 when the 63rd
  // is the first half of a surrogate pair.
  if (wide.size() >= N) {
    size_t keep = N - 1;
    if (keep > 0 && wide[keep - 1] >= 0xD800 && wide[keep - 1] <= 0xDBFF) keep--;
    wide.resize(keep);
  }
  std::wmemcpy(field, wide.c_str(), wide.size() + 1);
}

class HiddenWindow {
 public:
  // The window keeps a bare pointer to state, so state must outlive it; ShowTrayNotice declares it
  // first for that reason.
  explicit HiddenWindow(TrayState* state) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = TrayWindowProc;
    cls.hInstance = instance;
    cls.lpszClassName = kWindowClass;
    RegisterClassExW(&cls);  // fails harmlessly when already registered
    hwnd_ = CreateWindowExW(0, kWindowClass, L"Tidyhawk", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (hwnd_) SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
  }
  ~HiddenWindow() {
    if (hwnd_) DestroyWindow(hwnd_);
  }
  HiddenWindow(const HiddenWindow&) = delete;
  HiddenWindow& operator=(const HiddenWindow&) = delete;
  HWND get() const { return hwnd_; }

 private:
  HWND hwnd_ = nullptr;
};

// Returns when done() holds or the wait is over; a wait of zero returns without handling a
// message. Dispatching runs TrayWindowProc, which changes what done() looks at.
void PumpMessages(std::chrono::milliseconds wait, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!done()) {
    // Worked out anew each round, so that unrelated messages do not lengthen the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    // INFINITE would mean no timeout at all, so longer waits are capped one below it and the loop
    // waits again.
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::min<int64_t>(left.count(), INFINITE - 1)),
                                QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

}  // namespace

TrayCalls SystemTray() {
  return {[](DWORD message, NOTIFYICONDATAW* data) { return Shell_NotifyIconW(message, data); }, PumpMessages};
}

Result<bool> ShowTrayNotice(const NoticeText& text, const Options& o, const TrayCalls& calls) {
  TrayState state;
  HiddenWindow window(&state);
  if (!window.get()) return Fail(fmt::format("cannot show the notice: cannot make its window (error {})", GetLastError()));

  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window.get();
  data.uID = kIconId;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO | NIF_SHOWTIP;
  data.uCallbackMessage = kTrayMessage;
  // The program's own icon (its first icon resource), else the system's.
  data.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  if (!data.hIcon) data.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
  CopyField(data.szTip, "Tidyhawk");
  CopyField(data.szInfoTitle, text.Summary);
  CopyField(data.szInfo, text.Body);
  data.dwInfoFlags = NIIF_INFO;
  if (!calls.NotifyIcon(NIM_ADD, &data)) return Fail("cannot show the notice: the notification area refused it");
  // The version can be set only once the icon exists; TrayWindowProc decodes lparam by the version
  // 4 layout.
  data.uVersion = NOTIFYICON_VERSION_4;
  calls.NotifyIcon(NIM_SETVERSION, &data);

  calls.Pump(o.Wait, [&state] { return state.ended; });

  NOTIFYICONDATAW gone{};
  gone.cbSize = sizeof gone;
  gone.hWnd = window.get();
  gone.uID = kIconId;
  calls.NotifyIcon(NIM_DELETE, &gone);
  return state.clicked;
}

// Quotes an argument so that the usual Windows command-line parsing gives it back unchanged. An
// empty argument becomes a pair of quotes, or it would vanish. A backslash and a quote in a row
// become three backslashes and a quote: 1 * 2 + 1.
std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      backslashes++;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote are doubled.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

Result<bool> ShowNotice(const NoticeText& text, const Options& o) { return ShowTrayNotice(text, o, SystemTray()); }

Result<std::string> DesktopProgram() {
  if (auto beside = platform::ProgramBeside("tidyhawk")) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(platform::Widen(*beside), ec)) return *beside;
  }
  wchar_t found[MAX_PATH];
  DWORD n = SearchPathW(nullptr, L"tidyhawk.exe", nullptr, MAX_PATH, found, nullptr);
  // 0 means not found; a result of MAX_PATH or more is the size needed, with no usable path in the
  // buffer.
  if (n == 0 || n >= MAX_PATH)
    return Fail("the desktop program \"tidyhawk.exe\" is neither beside this one nor on PATH");
  return platform::Narrow(std::wstring(found, n));
}

Status StartDetached(const std::vector<std::string>& command) {
  if (command.empty() || command.front().empty()) return Fail("no program to start");
  const std::wstring program = platform::Widen(command.front());
  // Kept in a string we can modify, because CreateProcessW may write to the command line it is
  // given.
  std::wstring line;
  for (const auto& a : command) {
    if (!line.empty()) line += L' ';
    line += QuoteArgument(platform::Widen(a));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The program named by its full path (no search), with no console and in
  // a group of its own: it runs on after we are gone.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                      &startup, &process))
    return Fail(fmt::format("cannot start {}: error {}", command.front(), GetLastError()));
  // Closing our handles does not end the program; it only lets the system free its records once it
  // exits.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return Ok();
}

}  // namespace tidyhawk::notify::detail
