// The system's half of the notice: notify_linux.cc and notify_windows.cc.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "notify/notify.h"

namespace tidyhawk::notify::detail {

// Shows the notice and waits up to o.Wait for the user: true when the user
// asked for the history, false when the notice was closed or the wait ran out.
Result<bool> ShowNotice(const NoticeText& text, const Options& o);

// The desktop program beside the running executable, else on PATH.
Result<std::string> DesktopProgram();

// Starts command (program, then arguments) without a shell and without
// waiting for it.
Status StartDetached(const std::vector<std::string>& command);

}  // namespace tidyhawk::notify::detail
