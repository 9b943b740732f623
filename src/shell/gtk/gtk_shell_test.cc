/*
 * Tests the GTK shell at two levels. The locale, dark theme and script helpers are pure functions,
 * checked from tables and literal strings in the test process itself. Anything that calls
 * RunGtkShell goes through a death test child, whose exit code carries the verdict. The full run
 * starts an Xvfb server, serves the small page in kPage, and lets the page's script report what it
 * saw through the Done handler; PageRoundTrip then compares that report with the expected JSON.
 */
#include "shell/gtk/gtk_shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/args.h"
#include "testsupport/temp_dir.h"

extern char** environ;

namespace tidyhawk::shell {
namespace {

TEST(GtkShellTest, PreferredLanguagesFromLocale) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::vector<std::string> want;
  };
  // The rows pin the precedence: LC_ALL beats LC_MESSAGES, which beats LANG. Charset and modifier
  // are dropped, so "de_DE@euro" gives "de-DE", "de". A LANGUAGE list goes in front of the
  // locale's own tags rather than replacing them.
  const Case cases[] = {
      {{}, {"en-US", "en"}},
      {{{"LANG", "C"}}, {"en-US", "en"}},
      {{{"LANG", "C.UTF-8"}}, {"en-US", "en"}},
      {{{"LANG", "POSIX"}, {"LANGUAGE", "ro"}}, {"en-US", "en"}},  // LANGUAGE needs a real locale
      {{{"LANG", "ro_RO.UTF-8"}}, {"ro-RO", "ro"}},
      {{{"LANG", "en_GB.UTF-8"}, {"LC_MESSAGES", "ro_RO.UTF-8"}}, {"ro-RO", "ro"}},
      {{{"LANG", "en_GB.UTF-8"}, {"LC_MESSAGES", "ro_RO"}, {"LC_ALL", "de_DE@euro"}}, {"de-DE", "de"}},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "ro:fr_FR"}}, {"ro", "fr-FR", "fr", "en-US", "en"}},
      {{{"LANG", "ro"}}, {"ro"}},
      {{{"LC_ALL", ""}, {"LANG", "ro_RO.UTF-8"}}, {"ro-RO", "ro"}},
  };
  for (const auto& c : cases) {
    // Keeps an unset variable (nullopt) apart from one set to the empty string; the row with an
    // empty LC_ALL needs that difference to show that an empty value falls through to LANG.
    auto env = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(PreferredLanguages(env), c.want);
  }
}

TEST(GtkShellTest, PrefersDarkThemeAsWebKitDecides) {
  // Only endings count: "darkness" and "Adwaita-dark-blue" contain the word but stay light. The
  // environment value is stricter than the theme name, so "Adwaita-dark" there is light while
  // "Adwaita:dark" is dark.
  struct Case {
    bool setting;
    const char* theme;
    const char* env;
    bool dark;
  } cases[] = {
      {false, "Adwaita", "", false},
      {true, "Adwaita", "", true},
      {false, "Adwaita-dark", "", true},
      {false, "Yaru-Dark", "", true},
      {false, "Adwaita:dark", "", true},
      {false, "darkness", "", false},
      {false, "Adwaita-dark-blue", "", false},
      {false, "Adwaita", "Adwaita:dark", true},
      {false, "Adwaita", "Adwaita-dark", false},
      {false, "", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PrefersDarkTheme(c.setting, c.theme, c.env), c.dark) << c.setting << " " << c.theme << " " << c.env;
}

TEST(GtkShellTest, ReceiveScriptKeepsLineSeparatorsInStrings) {
  EXPECT_EQ(ReceiveScript(R"({"id":1,"result":null})"), R"(window.__tidyhawkReceive({"id":1,"result":null});)");
  // E2 80 A8 and E2 80 A9 are U+2028 and U+2029 in UTF-8 and must come out as escapes. E2 80 A6
  // shares their first two bytes and must pass unchanged, which catches a match on the prefix
  // alone.
  EXPECT_EQ(ReceiveScript("{\"data\":\"a\xE2\x80\xA8z\xE2\x80\xA9\xE2\x80\xA6\"}"),
            "window.__tidyhawkReceive({\"data\":\"a\\u2028z\\u2029\xE2\x80\xA6\"});");
}

TEST(GtkShellTest, RunFailsCleanlyWithoutDisplay) {
  // In a child process: GTK can be started only once per process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        bridge::Bridge b;
        bool hook_ran = false;
        Status s = RunGtkShell(WindowDescription{}, b, [&](WindowContext*) { hook_ran = true; });
        std::exit(!s && s.error().message() == "cannot start the desktop window: no display" && !hook_ran ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The whole window on a virtual X display: the page loads from app://, its
// module script runs under the policy, calls travel through the message
// handler, events queued before the page was ready arrive first, navigation
// away is refused, and the page sees the user's language.
constexpr EmbeddedFile kPage[] = {
    {"index.html",
     "<!doctype html><html><head><meta charset=utf-8>"
     "<script>window.inlineRan = true</script>"
     "<script type=module crossorigin src=./assets/app.js></script></head><body></body></html>"},
    {"assets/app.js", R"JS(
const got = [];
const post = (m) => window.webkit.messageHandlers.tidyhawk.postMessage(JSON.stringify(m));
window.__tidyhawkReceive = (m) => {
  got.push(m);
  if (m.id === 1) {
    location.href = "https://example.invalid/";
    setTimeout(() => post({id: 2, name: "services.TestService.Done", args: [JSON.stringify({
      got, lang: navigator.language, href: location.href,
      inlineRan: window.inlineRan === true, secure: window.isSecureContext})]}), 300);
  }
};
post({ready: true});
post({id: 1, name: "services.TestService.Echo", args: ["hi\u2028"]});
)JS"},
};

class XvfbDisplay {
 public:
  // With -displayfd Xvfb picks a free display number itself and writes it to the pipe once it is
  // ready, so the blocking read below also waits for the server to start. On failure display_
  // stays empty, which callers check.
  XvfbDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                          nullptr};
    if (posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
      pid_ = -1;
      close(fds[0]);
      close(fds[1]);
      return;
    }
    // The parent must drop its own write end: otherwise a server that dies early would leave the
    // read waiting for ever instead of seeing end of file.
    close(fds[1]);
    char buf[32] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    // Drops the trailing newline: "99\n" is read as n = 3, the last byte matches, and two
    // characters remain, giving ":99".
    if (n > 0) display_ = ":" + std::string(buf, static_cast<std::size_t>(n - (buf[n - 1] == '\n')));
  }
  ~XvfbDisplay() {
    // The guard matters because kill with pid -1, the value left by a failed spawn, would signal
    // every process the user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Runs in a child process (GTK starts once per process) with its own X
// server and home folder; 0 when the page reported what it should.
int PageRoundTrip() {
  XvfbDisplay x;
  if (x.display().empty()) return 4;
  const testsupport::TempDir home("tidyhawk-gtk-test");
  const std::string& display = x.display();
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  for (const char* name : {"HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
    setenv(name, home.str().c_str(), 1);
  chmod(home.str().c_str(), 0700);
  // LANG is set and the three variables that could override it are cleared, so the page must
  // report "ro-RO" whatever the developer's own locale is.
  setenv("LANG", "ro_RO.UTF-8", 1);
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  unsetenv("LANGUAGE");
  setenv("NO_AT_BRIDGE", "1", 1);
  bridge::Bridge b;
  // Set by the startup hook, which runs before the page loads, so both handlers find it filled.
  std::atomic<WindowContext*> ctx = nullptr;
  std::string report;
  (void)b.Bind("services", "TestService", "Echo", bridge::MakeHandler([&](std::string s) {
                 ctx.load()->Emit("test:event", s);
                 return s + "!";
               }));
  (void)b.Bind("services", "TestService", "Done", bridge::MakeHandler([&](std::string r) {
                 report = r;
                 ctx.load()->Quit();
               }));
  std::atomic<bool> done = false;
  std::thread watchdog;
  WindowDescription description;
  description.Files = kPage;
  Status s = RunGtkShell(description, b, [&](WindowContext* c) {
    ctx = c;
    c->Emit("startup:event", "early");
    watchdog = std::thread([&, c] {
      // Gives the page 600 waits of 100 ms, about a minute, and then quits the window. The report
      // is then still empty, parses as null, and the run ends with code 3 instead of hanging.
      for (int i = 0; i < 600 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!done) c->Quit();
    });
  });
  done = true;
  watchdog.join();
  if (!s) {
    fprintf(stderr, "run failed: %s\n", s.error().message().c_str());
    return 2;
  }
  // The order of "got" is part of the test: the early event comes first, then the event Echo emits
  // while running, then Echo's answer. An unchanged href shows the navigation was refused, and
  // inlineRan false shows the inline script was blocked.
  Json want = {{"got",
                {{{"event", "startup:event"}, {"data", "early"}},
                 {{"event", "test:event"}, {"data", "hi\u2028"}},
                 {{"id", 1}, {"result", "hi\u2028!"}}}},
               {"lang", "ro-RO"},
               {"href", "app://tidyhawk/index.html"},
               {"inlineRan", false},
               {"secure", true}};
  Json got = Json::parse(report.empty() ? "null" : report);
  if (got != want) {
    fprintf(stderr, "report: %s\n", report.c_str());
    return 3;
  }
  return 0;
}

bool XvfbInstalled() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    if (access((std::string(rest.substr(0, colon)) + "/Xvfb").c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

TEST(GtkShellTest, PageRoundTripOnVirtualDisplay) {
  if (!XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
  // WebKit's libraries start threads when loaded: fork-only children are unsafe.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // PageRoundTrip returns before std::exit is called, so its destructors stop Xvfb and release the
  // temporary folder; an exit inside it would skip them.
  EXPECT_EXIT(std::exit(PageRoundTrip()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tidyhawk::shell
