// The Windows notice: a balloon of the notification area (shown as a toast
// on Windows 10 and 11) from a hidden message window. The calls to the
// system are swappable so that a test sees what is sent.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"
#include "notify/notify.h"

namespace tidyhawk::notify::detail {

// The message the notification area sends the hidden window.
inline constexpr UINT kTrayMessage = WM_APP + 1;

struct TrayCalls {
  // Shell_NotifyIconW.
  std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)> NotifyIcon;
  // Delivers the thread's window messages until done() is true or `wait`
  // has passed.
  std::function<void(std::chrono::milliseconds wait, const std::function<bool()>& done)> Pump;
};

// The system's own calls.
TrayCalls SystemTray();

// Adds the icon with the balloon, waits up to o.Wait for it to be clicked
// (true) or to go (false), and removes the icon again.
Result<bool> ShowTrayNotice(const NoticeText& text, const Options& o, const TrayCalls& calls);

// One argument of a command line as CreateProcessW's programs split it.
std::wstring QuoteArgument(const std::wstring& arg);

}  // namespace tidyhawk::notify::detail
