// The notice after an unattended clean: "Tidyhawk freed 1.5 GB", with an
// action that opens the desktop program on its history screen.
//
// Linux: a freedesktop notification (org.freedesktop.Notifications.Notify on
// the session bus, through GDBus). Windows: a balloon of the notification
// area, which Windows 10 and 11 show as a toast. Either way SendCleanNotice
// then waits, up to Options::Wait, for the user's click or the notice's end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/paths.h"

namespace tidyhawk::notify {

struct CleanNotice {
  int64_t Files = 0;
  int64_t Bytes = 0;
  int64_t Errors = 0;
  std::string SessionID;
  // The configuration's "language": "en", "ro" or "system" (or empty: the
  // same as "system").
  std::string Language;
};

struct Options {
  // How long to wait for the user's click before giving up on it (the notice
  // is then taken down); zero: show the notice and return at once.
  std::chrono::milliseconds Wait = std::chrono::minutes(3);
  // The program a click starts, with the arguments "--show" "history";
  // never through a shell. Empty: the desktop program ("tidyhawk", or
  // "tidyhawk.exe") beside the running executable, else the one on PATH.
  std::string OpenProgram;
  // The environment "system" reads the language from; empty: the process's.
  platform::EnvLookup Env;
};

// The texts of one notice.
struct NoticeText {
  std::string Summary;      // "Tidyhawk freed 1.5 GB"
  std::string Body;         // the files cleaned, those that failed, where to look
  std::string ActionLabel;  // "Open history"
};

// "en" or "ro" for a configuration's language: "system" (or anything but
// "en"/"ro") looks at LC_ALL, then LC_MESSAGES, then LANG (the first one set
// and not empty): Romanian when it starts with "ro".
std::string NoticeLanguage(std::string_view setting, const platform::EnvLookup& env);

// The notice's texts in `language` ("ro", else English).
NoticeText ComposeNotice(const CleanNotice& n, std::string_view language);

// Sends "Tidyhawk freed X" with the action that opens the history, and waits
// as Options say; a click starts OpenProgram, detached. Nothing is sent when
// Files == 0. Fails with a reason when there is no session bus or no
// notification server (Linux), or the notification area refuses the notice
// (Windows), or the program a click asked for cannot be started.
Status SendCleanNotice(const CleanNotice& n, const Options& o = {});

}  // namespace tidyhawk::notify
