// The notice over a real session bus: a private dbus-daemon of the test's
// own, and a notification server (a small GDBus service in this file) that
// records what it is sent and answers as each test asks.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "base/size_text.h"
#include "notify/notify.h"
#include "testsupport/env.h"
#include "testsupport/temp_dir.h"

namespace tidyhawk::notify {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, so a caller that must tell the two apart
// checks that the file exists first, as WaitForMarker does.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A message bus for one test, listening on a socket in the test's folder.
class PrivateBus {
 public:
  // Returns once the daemon has printed its address. A failed start is recorded without stopping
  // the test and leaves address_ empty, which SetUp then turns into a fatal failure.
  explicit PrivateBus(const fs::path& dir) {
    const fs::path config = dir / "bus.conf";
    // The stream is a temporary, closed at the end of this statement, so the whole configuration
    // is on disk before the daemon reads it. The policy lets a connection own any name, which
    // NotificationServer needs.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << dir.string()
                          << "</listen><auth>EXTERNAL</auth>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    const std::string config_arg = "--config-file=" + config.string();
    // --nofork keeps the daemon in the process we spawn, so that pid_ is the one to kill later;
    // --print-address sends the address to the pipe read below.
    const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--print-address", nullptr};
    GError* error = nullptr;
    int out = -1;
    // G_SPAWN_DO_NOT_REAP_CHILD keeps the daemon our own child, which the destructor's waitpid
    // relies on.
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                                  nullptr, &pid_, nullptr, &out, nullptr, &error)) {
      ADD_FAILURE() << "cannot start dbus-daemon (installed by make deps): " << error->message;
      g_error_free(error);
      return;
    }
    // The first line it prints is the address.
    char c = 0;
    while (read(out, &c, 1) == 1 && c != '\n') address_ += c;
    close(out);
    // The loop above also ends when the daemon exits and its end of the pipe closes, so a daemon
    // that dies at startup shows up here as an empty address rather than a hang.
    EXPECT_FALSE(address_.empty()) << "dbus-daemon printed no address";
  }
  ~PrivateBus() {
    // pid_ stays 0 when the start failed, and kill(0, ...) would signal the test's whole process
    // group.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  GPid pid_ = 0;
  std::string address_;
};

// GDBus checks each call's argument types against this description before it reaches OnCall, which
// is why OnCall unpacks them without checks of its own.
constexpr char kServerXml[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "</interface></node>";

// What the notice's sender asked of the server.
struct NotifyCall {
  std::string app, icon, summary, body;
  // A flat list, as sent on the wire: key, label, key, label.
  std::vector<std::string> actions;
  std::string desktop_entry;
  int32_t expire = 0;
};

// A notification server on the bus, on a thread of its own. After each
// Notify it answers as `reply` says: the user's click on an action, the
// notice closed, or nothing.
class NotificationServer {
 public:
  // kOtherAction clicks a key the notice never offered; kClosed ends the notice without a click.
  enum class Reply { kNothing, kHistory, kDefault, kOtherAction, kClosed };

  // Waits until Run has tried to get the name. It returns whether or not that worked, so tests
  // check owned() before they rely on the server.
  NotificationServer(const std::string& address, Reply reply) : reply_(reply) {
    // The thread starts in the body, when the mutex and the other members declared after thread_
    // already exist for Run to use.
    thread_ = std::thread([this, address] { Run(address); });
    std::unique_lock lock(mu_);
    ready_cv_.wait(lock, [this] { return ready_; });
  }
  // The quit is posted to the server's context rather than called here: it then runs inside the
  // loop and counts even if Run has not yet entered it. The lock must be released before the join,
  // since Run takes it once more after the loop.
  ~NotificationServer() {
    {
      std::lock_guard lock(mu_);
      if (loop_) g_main_context_invoke(context_, +[](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          }, loop_);
    }
    thread_.join();
  }
  bool owned() {
    std::lock_guard lock(mu_);
    return owned_;
  }
  // Returns a copy taken under the lock, because OnCall appends on the server's thread.
  std::vector<NotifyCall> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<uint32_t> closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  void Run(const std::string& address) {
    // Made the thread's default before the connection and the object are created, so that their
    // callbacks run in this thread's loop.
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kServerXml, nullptr);
    bool owned = false;
    if (bus && node) {
      static const GDBusInterfaceVTable vtable = {&NotificationServer::OnCall, nullptr, nullptr, {}};
      // Registered before the name is requested, so that a client that finds the name also finds
      // the object behind it.
      g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      // Asked synchronously, so the answer is known before ready_ is set. A failed call gives null
      // and leaves owned false.
      GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (r) {
        guint32 code = 0;
        g_variant_get(r, "(u)", &code);
        owned = code == 1;  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
        g_variant_unref(r);
      }
    }
    GMainLoop* loop = g_main_loop_new(context_, FALSE);
    {
      // Published together under the lock: once the constructor sees ready_, loop_ and owned_ are
      // set as well.
      std::lock_guard lock(mu_);
      loop_ = loop;
      owned_ = owned;
      ready_ = true;
    }
    ready_cv_.notify_all();
    g_main_loop_run(loop);
    {
      // Cleared before the loop is released, so the destructor cannot post a quit to a loop that
      // is gone.
      std::lock_guard lock(mu_);
      loop_ = nullptr;
    }
    g_main_loop_unref(loop);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    if (node) g_dbus_node_info_unref(node);
    // Runs what is still queued on the context, without blocking, before it is popped and
    // released.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Runs on the server's thread. The interface declares just two methods, so whatever is not
  // CloseNotification is handled as Notify.
  static void OnCall(GDBusConnection* bus, const gchar*, const gchar* path, const gchar* iface, const gchar* method,
                     GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<NotificationServer*>(data);
    if (g_strcmp0(method, "CloseNotification") == 0) {
      guint32 id = 0;
      g_variant_get(params, "(u)", &id);
      {
        std::lock_guard lock(self->mu_);
        self->closed_.push_back(id);
      }
      // The method has no results, but it still needs a reply: the sender's synchronous call would
      // otherwise wait out its timeout.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    NotifyCall call;
    // The "&s" strings point into params and are not freed; they are copied into call below. The
    // actions iterator and the hints value are ours to free.
    const gchar *app, *icon, *summary, *body;
    guint32 replaces = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &call.expire);
    call.app = app;
    call.icon = icon;
    call.summary = summary;
    call.body = body;
    const gchar* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) call.actions.push_back(action);
    g_variant_iter_free(actions);
    // Points into hints, so it is copied before hints is released.
    const gchar* entry = nullptr;
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) call.desktop_entry = entry;
    g_variant_unref(hints);
    guint32 id = 0;
    {
      std::lock_guard lock(self->mu_);
      self->calls_.push_back(call);
      // The first notice gets id 41, the second 42. Recording the call before replying means a
      // test sees it as soon as the sender returns.
      id = static_cast<guint32>(40 + self->calls_.size());
    }
    // The reply goes out before any signal. The bus keeps one connection's messages in order, so
    // the sender has its id to compare by the time it handles the signals.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    // A notice with another id first: the sender must keep to its own.
    g_dbus_connection_emit_signal(bus, nullptr, path, iface, "ActionInvoked", g_variant_new("(us)", id + 100, "history"),
                                  nullptr);
    switch (self->reply_) {
      case Reply::kNothing: break;
      case Reply::kHistory:
      case Reply::kDefault:
      case Reply::kOtherAction: {
        // "x" is not among the offered keys: the sender must treat the notice as ended without
        // opening the history.
        const char* key = self->reply_ == Reply::kHistory ? "history" : self->reply_ == Reply::kDefault ? "default" : "x";
        g_dbus_connection_emit_signal(bus, nullptr, path, iface, "ActionInvoked", g_variant_new("(us)", id, key), nullptr);
        // A close right after the click, as a server may send it; it must not undo the click
        // already noted.
        g_dbus_connection_emit_signal(bus, nullptr, path, iface, "NotificationClosed", g_variant_new("(uu)", id, 2u),
                                      nullptr);
        break;
      }
      case Reply::kClosed:
        g_dbus_connection_emit_signal(bus, nullptr, path, iface, "NotificationClosed", g_variant_new("(uu)", id, 2u),
                                      nullptr);
        break;
    }
  }

  // Set before the thread starts and not changed afterwards, so OnCall reads it without the lock.
  Reply reply_;
  std::thread thread_;
  // Guards ready_, owned_, loop_, calls_ and closed_, which the test's thread and the server's
  // thread share.
  std::mutex mu_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  bool owned_ = false;
  // Written by Run before ready_ is set, and read by the destructor after the constructor has seen
  // ready_.
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::vector<NotifyCall> calls_;
  std::vector<uint32_t> closed_;
};

// Gives each test its own folder, bus and marker script. The notification server is left to the
// tests, since one of them needs a bus without it.
class NoticeOverBus : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_.emplace(dir_.path());
    ASSERT_FALSE(bus_->address().empty());
    // GLib looks up the session bus through this variable, so the sender reaches the private bus
    // and not the desktop's own.
    env_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    // The program a click starts: writes its arguments to a marker file.
    script_ = dir_ / "open-history";
    marker_ = dir_ / "opened";
    // Written under another name and then renamed, so that WaitForMarker never reads a
    // half-written marker. printf repeats its format for each argument, giving one line per
    // argument.
    std::ofstream(script_) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << marker_ << ".part'\nmv '" << marker_
                           << ".part' '" << marker_ << "'\n";
    // Without the execute permission the sender could not start the script.
    chmod(script_.c_str(), 0700);
  }

  // Env reports every variable as unset, so the machine's own locale cannot change the notice's
  // language.
  Options WithWait(std::chrono::milliseconds wait) const {
    Options o;
    o.Wait = wait;
    o.OpenProgram = script_;
    o.Env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    return o;
  }

  // The marker's text once the started script has written it; nullopt when
  // it has not within a few seconds.
  std::optional<std::string> WaitForMarker() const {
    // 100 tries 50 ms apart, about 5 seconds. The program is started without waiting for it, so
    // the marker may appear after the sender has returned.
    for (int i = 0; i < 100; i++) {
      if (fs::exists(marker_)) return ReadFile(marker_);
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  // Declared first and so destroyed last, after the bus whose configuration and socket are in this
  // folder.
  testsupport::TempDir dir_{"th-notify"};
  std::optional<PrivateBus> bus_;
  std::optional<testsupport::ScopedEnv> env_;
  std::string script_, marker_;
};

// 3 * 2^30 / 2 is 1,610,612,736 bytes, shown as "1.5 GB".
const CleanNotice kCleaned{1234, (int64_t{3} << 30) / 2, 0, "2024-05-01T10-00-00", "en"};

TEST_F(NoticeOverBus, SendsTheNoticeAndOpensTheHistoryOnTheClick) {
  for (auto reply : {NotificationServer::Reply::kHistory, NotificationServer::Reply::kDefault}) {
    // The marker from the first round would otherwise satisfy WaitForMarker in the second.
    fs::remove(marker_);
    NotificationServer server(bus_->address(), reply);
    ASSERT_TRUE(server.owned());
    // The 20 seconds are only an upper limit; the click ends the wait early.
    auto st = SendCleanNotice(kCleaned, WithWait(20s));
    ASSERT_TRUE(st) << st.error().message();

    auto calls = server.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].app, "Tidyhawk");
    EXPECT_EQ(calls[0].icon, "tidyhawk");
    EXPECT_EQ(calls[0].desktop_entry, "tidyhawk");
    EXPECT_EQ(calls[0].summary, "Tidyhawk freed " + FormatBytes(kCleaned.Bytes));
    EXPECT_EQ(FormatBytes(kCleaned.Bytes), "1.5 GB");
    EXPECT_NE(calls[0].body.find("1,234 files"), std::string::npos) << calls[0].body;
    // A click on the notice itself and one on its button lead to the same place, so both keys
    // carry the same label.
    EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"default", "Open history", "history", "Open history"}));
    // -1 leaves the expiry to the server.
    EXPECT_EQ(calls[0].expire, -1);
    EXPECT_EQ(WaitForMarker(), "--show\nhistory\n");
    // The click ended the notice: nothing left to take down.
    EXPECT_TRUE(server.closed().empty());
  }
}

// "system" defers to the locale, and the lookup given here answers Romanian through LANG. The
// server closes the notice at once, so the test does not sit out the wait.
TEST_F(NoticeOverBus, InRomanianWhenTheSettingsSaySo) {
  NotificationServer server(bus_->address(), NotificationServer::Reply::kClosed);
  ASSERT_TRUE(server.owned());
  CleanNotice n = kCleaned;
  n.Language = "system";
  Options o = WithWait(20s);
  o.Env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "LANG") return "ro_RO.UTF-8";
    return std::nullopt;
  };
  ASSERT_TRUE(SendCleanNotice(n, o));
  auto calls = server.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].summary, "Tidyhawk a eliberat 1.5 GB");
  EXPECT_EQ(calls[0].actions,
            (std::vector<std::string>{"default", "Deschide istoricul", "history", "Deschide istoricul"}));
}

// Each case ends without a valid click. With a wait of 0 the sender returns right after Notify, so
// even the server's click opens nothing and the notice is left up.
TEST_F(NoticeOverBus, OpensNothingWhenTheNoticeEndsOtherwise) {
  struct Case {
    const char* name;
    NotificationServer::Reply reply;
    std::chrono::milliseconds wait;
    bool taken_down;  // the sender closed the notice itself
  };
  const Case cases[] = {
      {"closed by the user", NotificationServer::Reply::kClosed, 20s, false},
      {"an action it did not offer", NotificationServer::Reply::kOtherAction, 20s, false},
      {"no answer within the wait", NotificationServer::Reply::kNothing, 300ms, true},
      {"no wait asked for", NotificationServer::Reply::kHistory, 0ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NotificationServer server(bus_->address(), c.reply);
    ASSERT_TRUE(server.owned());
    const auto start = std::chrono::steady_clock::now();
    auto st = SendCleanNotice(kCleaned, WithWait(c.wait));
    ASSERT_TRUE(st) << st.error().message();
    // Back as soon as the notice ended, long before the wait ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(server.calls().size(), 1u);
    // Each case has a new server, whose first id is 40 + 1 = 41. Only the notice whose wait ran
    // out is taken down by the sender.
    EXPECT_EQ(server.closed(), c.taken_down ? std::vector<uint32_t>{41} : std::vector<uint32_t>{});
    EXPECT_FALSE(fs::exists(marker_));
  }
}

// The server would answer with a click, so a notice sent by mistake would show in the recorded
// calls. Having nothing to report still counts as success.
TEST_F(NoticeOverBus, NothingFreedSendsNothing) {
  NotificationServer server(bus_->address(), NotificationServer::Reply::kHistory);
  ASSERT_TRUE(server.owned());
  CleanNotice n = kCleaned;
  n.Files = 0;
  n.Bytes = 0;
  ASSERT_TRUE(SendCleanNotice(n, WithWait(20s)));
  EXPECT_TRUE(server.calls().empty());
  EXPECT_FALSE(fs::exists(marker_));
}

TEST_F(NoticeOverBus, NoServerOrNoBusIsAClearError) {
  // The bus runs, but nobody owns the notifications' name.
  auto st = SendCleanNotice(kCleaned, WithWait(1s));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "cannot show the notice: no notification server on the session bus");

  // An address where no bus listens.
  testsupport::ScopedEnv gone("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus"));
  st = SendCleanNotice(kCleaned, WithWait(1s));
  ASSERT_FALSE(st);
  // Only the start is compared, because GLib's own error text follows in parentheses.
  EXPECT_TRUE(st.error().message().starts_with("cannot show the notice: cannot reach the session bus"))
      << st.error().message();
  EXPECT_FALSE(fs::exists(marker_));
}

TEST_F(NoticeOverBus, AProgramThatCannotStartIsReported) {
  NotificationServer server(bus_->address(), NotificationServer::Reply::kHistory);
  ASSERT_TRUE(server.owned());
  Options o = WithWait(20s);
  // The click arrives as usual, but the path does not exist, so the failure to start must travel
  // back through SendCleanNotice with its own prefix.
  o.OpenProgram = dir_ / "missing-program";
  auto st = SendCleanNotice(kCleaned, o);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("cannot open the history: cannot start ")) << st.error().message();
}

}  // namespace
}  // namespace tidyhawk::notify
