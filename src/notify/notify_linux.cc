// The notice as a freedesktop notification over the session bus (GDBus).
#include <gio/gio.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "notify/notify_os.h"
#include "platform/relaunch.h"

namespace tidyhawk::notify::detail {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
// How long the server may take to answer Notify.
constexpr int kCallTimeoutMs = 10000;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, Unref>;

// What the server said about our notice, filled in by the signal handler.
struct Outcome {
  guint32 id = 0;
  bool ended = false;
  bool history = false;
};

void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
              GVariant* parameters, gpointer data) {
  auto* out = static_cast<Outcome*>(data);
  if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    if (id != out->id) return;
    out->ended = true;
    out->history = g_strcmp0(action, "history") == 0 || g_strcmp0(action, "default") == 0;
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    // A server may close the notice right after the click's ActionInvoked;
    // the click stands.
    if (id == out->id) out->ended = true;
  }
}

// Runs the notice on a main context of its own, made the thread's default so
// that the connection delivers its signals there (and nowhere else).
class ThreadContext {
 public:
  ThreadContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~ThreadContext() {
    // Leftover sources (the connection's, a finished timeout) go with it.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;
  GMainContext* get() const { return context_; }

 private:
  GMainContext* context_;
};

Result<ConnectionPtr> Connect() {
  GError* raw = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  if (!address) {
    ErrorPtr e(raw);
    return Fail(fmt::format("cannot show the notice: no session bus ({})", e->message));
  }
  // A connection of our own rather than the process's shared one: it lives
  // on our context and is closed when we are done.
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw);
  g_free(address);
  if (!c) {
    ErrorPtr e(raw);
    return Fail(fmt::format("cannot show the notice: cannot reach the session bus ({})", e->message));
  }
  return ConnectionPtr(c);
}

GVariant* NotifyParameters(const NoticeText& text) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // "default": a click on the notice itself; "history": its button.
  for (const char* key : {"default", "history"}) {
    g_variant_builder_add(&actions, "s", key);
    g_variant_builder_add(&actions, "s", text.ActionLabel.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("tidyhawk"));
  return g_variant_new("(susssasa{sv}i)", "Tidyhawk", 0u, "tidyhawk", text.Summary.c_str(), text.Body.c_str(),
                       &actions, &hints, -1);
}

}  // namespace

Result<bool> ShowNotice(const NoticeText& text, const Options& o) {
  ThreadContext context;
  auto connection = Connect();
  if (!connection) return Fail(connection.error());
  GDBusConnection* bus = connection->get();

  // Listen before sending, so that no answer can slip by.
  Outcome outcome;
  const guint subscription = g_dbus_connection_signal_subscribe(bus, nullptr, kInterface, nullptr, kPath, nullptr,
                                                                G_DBUS_SIGNAL_FLAGS_NONE, OnSignal, &outcome, nullptr);
  struct Unsubscribe {
    GDBusConnection* bus;
    guint id;
    ~Unsubscribe() {
      g_dbus_connection_signal_unsubscribe(bus, id);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
    }
  } unsubscribe{bus, subscription};

  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kService, kPath, kInterface, "Notify", NotifyParameters(text),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                kCallTimeoutMs, nullptr, &raw);
  if (!reply) {
    ErrorPtr e(raw);
    if (g_error_matches(e.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(e.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
      return Fail("cannot show the notice: no notification server on the session bus");
    return Fail(fmt::format("cannot show the notice: the notification server refused it ({})", e->message));
  }
  g_variant_get(reply, "(u)", &outcome.id);
  g_variant_unref(reply);

  if (o.Wait.count() <= 0) return false;
  bool timed_out = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(std::min<int64_t>(o.Wait.count(), UINT_MAX)));
  g_source_set_callback(
      timer,
      +[](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out, nullptr);
  g_source_attach(timer, context.get());
  while (!outcome.ended && !timed_out) g_main_context_iteration(context.get(), TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);

  if (!outcome.ended) {
    // Nobody will act on its button any more: take the notice down.
    GVariant* closed = g_dbus_connection_call_sync(bus, kService, kPath, kInterface, "CloseNotification",
                                                   g_variant_new("(u)", outcome.id), nullptr,
                                                   G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
    if (closed) g_variant_unref(closed);
  }
  return outcome.history;
}

Result<std::string> DesktopProgram() {
  if (auto beside = platform::ProgramBeside("tidyhawk")) {
    std::error_code ec;
    if (access(beside->c_str(), X_OK) == 0 && std::filesystem::is_regular_file(*beside, ec)) return *beside;
  }
  gchar* found = g_find_program_in_path("tidyhawk");
  if (!found) return Fail("the desktop program \"tidyhawk\" is neither beside this one nor on PATH");
  std::string program = found;
  g_free(found);
  return program;
}

Status StartDetached(const std::vector<std::string>& command) {
  if (command.empty() || command.front().empty()) return Fail("no program to start");
  std::vector<gchar*> argv;
  for (const auto& a : command) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  GError* raw = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD, GLib leaves nothing to wait for: the
  // program runs on after we are gone. No G_SPAWN_SEARCH_PATH: the command
  // names its program by path.
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &raw)) {
    ErrorPtr e(raw);
    return Fail(fmt::format("cannot start {}: {}", command.front(), e->message));
  }
  return Ok();
}

}  // namespace tidyhawk::notify::detail
