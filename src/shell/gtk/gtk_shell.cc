#include "shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/build.h"
#include "bridge/open_url.h"
#include "bridge/window.h"
#include "shell/common/page.h"

namespace tidyhawk::shell {
namespace {

constexpr char kScheme[] = "app";
constexpr char kOrigin[] = "app://tidyhawk";
constexpr char kStartPage[] = "app://tidyhawk/index.html";
constexpr char kHandlerName[] = "tidyhawk";

// "ro_RO.UTF-8@latin" -> "ro-RO"; "" for the C and POSIX locales.
std::string LocaleToTag(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return "";
  std::string tag(locale);
  for (char& c : tag)
    if (c == '_') c = '-';
  return tag;
}

// One window: the widgets, the bridge's window context and the queue of
// messages waiting for the GTK main loop. Lives on Run's stack; GTK signal
// handlers get a pointer to it.
struct Shell {
  explicit Shell(const bridge::Bridge& bridge, std::span<const EmbeddedFile> files)
      : files(files), window(bridge, windowOptions()) {}

  bridge::WindowOptions windowOptions() {
    bridge::WindowOptions o;
    // Any thread may ask; the window is closed on the main loop.
    o.Quit = [this] {
      g_idle_add(
          +[](gpointer data) -> gboolean {
            auto* self = static_cast<Shell*>(data);
            if (self->toplevel) gtk_widget_destroy(self->toplevel);
            return G_SOURCE_REMOVE;
          },
          this);
    };
    return o;
  }

  // The bridge's sender: called in order under the bridge's lock, from any
  // thread. Messages wait here for one idle callback on the main loop, which
  // keeps them in order.
  void Post(std::string text) {
    std::lock_guard lock(mu);
    outbox.push_back(std::move(text));
    if (drain_source == 0) {
      drain_source = g_idle_add(
          +[](gpointer data) -> gboolean {
            static_cast<Shell*>(data)->Drain();
            return G_SOURCE_REMOVE;
          },
          this);
    }
  }

  void Drain() {
    std::deque<std::string> batch;
    {
      std::lock_guard lock(mu);
      batch.swap(outbox);
      drain_source = 0;
    }
    if (!view) return;
    for (const auto& text : batch) {
      std::string script = ReceiveScript(text);
      webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  }

  // Stops deliveries once the main loop has ended.
  void StopDelivering() {
    window.Detach();
    std::lock_guard lock(mu);
    outbox.clear();
    if (drain_source != 0) g_source_remove(drain_source);
    drain_source = 0;
  }

  std::span<const EmbeddedFile> files;
  std::string csp;
  GtkWidget* toplevel = nullptr;  // main thread only; null once destroyed
  WebKitWebView* view = nullptr;  // main thread only; null once destroyed
  std::mutex mu;
  std::deque<std::string> outbox;  // guarded by mu
  guint drain_source = 0;          // guarded by mu
  bridge::Window window;           // destroyed first: waits for running calls
};

// Every window's icon: the theme's, else the PNG the page carries.
void SetDefaultIcon(const WindowDescription& description) {
  gtk_window_set_default_icon_name(description.IconName.c_str());
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), description.IconName.c_str())) return;
  std::optional<EmbeddedFile> png = FindPageIcon(description.Files);
  if (!png) return;
  GInputStream* stream =
      g_memory_input_stream_new_from_data(png->Data.data(), static_cast<gssize>(png->Data.size()), nullptr);
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, &error);
  g_object_unref(stream);
  if (!pixbuf) {
    // A window without an icon still works; say why it has none.
    g_warning("cannot read the window icon %.*s: %s", static_cast<int>(png->Path.size()), png->Path.data(),
              error ? error->message : "unknown error");
    g_clear_error(&error);
    return;
  }
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

void ServeFile(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<EmbeddedFile> file;
  if (uri.rfind(std::string(kOrigin) + "/", 0) == 0)
    file = FindPageFile(shell->files, webkit_uri_scheme_request_get_path(request));
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The embedded bytes live as long as the program: no copy, no free.
  GInputStream* stream = g_memory_input_stream_new_from_data(file->Data.data(),
                                                             static_cast<gssize>(file->Data.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->Data.size()));
  std::string type = ContentTypeFor(file->Path);
  webkit_uri_scheme_response_set_content_type(response, type.substr(0, type.find(';')).c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", shell->csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value)) return;  // the page sends JSON text only
  char* text = jsc_value_to_string(value);
  if (text) shell->window.Receive(text);
  g_free(text);
}

// The page stays on its own origin. A link the user follows to a web address
// opens in the default browser; every other navigation is refused.
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;  // responses: WebKit's default
  auto* shell = static_cast<Shell*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.rfind(std::string(kOrigin) + "/", 0) == 0) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (webkit_navigation_action_is_user_gesture(action) && bridge::IsWebAddress(uri))
    (void)shell->window.OpenURL(uri);  // nothing to tell the page if no browser starts
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document (the first load or a reload) gets its own channel; it
  // receives nothing until it says it is ready.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* shell = static_cast<Shell*>(data);
  shell->window.Attach([shell](std::string text) { shell->Post(std::move(text)); });
}

void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  static_cast<Shell*>(data)->window.Detach();
}

}  // namespace

std::vector<std::string> PreferredLanguages(const platform::EnvLookup& env) {
  auto get = [&](std::string_view name) -> std::string {
    auto v = env(name);
    return v ? *v : std::string();
  };
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    locale = get(name);
    if (!locale.empty()) break;
  }
  std::vector<std::string> tags;
  auto add = [&](std::string tag) {
    if (tag.empty()) return;
    std::string bare = tag.substr(0, tag.find('-'));
    for (const std::string& t : {tag, bare})
      if (std::find(tags.begin(), tags.end(), t) == tags.end()) tags.push_back(t);
  };
  // GNU gettext's LANGUAGE list counts only when a real locale is set.
  if (!LocaleToTag(locale).empty()) {
    std::string list = get("LANGUAGE");
    std::string_view rest = list;
    while (!rest.empty()) {
      auto colon = rest.find(':');
      add(LocaleToTag(rest.substr(0, colon)));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    add(LocaleToTag(locale));
  }
  if (tags.empty()) tags = {"en-US", "en"};
  return tags;
}

bool PrefersDarkTheme(bool prefer_dark_setting, std::string_view theme_name, std::string_view gtk_theme_env) {
  if (prefer_dark_setting) return true;
  for (std::string_view suffix : {"-dark", "-Dark", ":dark"})
    if (theme_name.ends_with(suffix)) return true;
  return gtk_theme_env.ends_with(":dark");
}

std::string ReceiveScript(std::string_view json) {
  std::string script = "window.__tidyhawkReceive(";
  script.reserve(json.size() + 32);
  // JSON is a JavaScript expression except for raw U+2028 and U+2029 in
  // strings, which older engines read as line ends.
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json[i] == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
        (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      script += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      script += json[i];
    }
  }
  script += ");";
  return script;
}

Status RunGtkShell(const WindowDescription& description, const bridge::Bridge& bridge,
                   const std::function<void(WindowContext*)>& on_startup) {
  // Before GTK starts: it derives the window's WM_CLASS from the program name.
  g_set_prgname(description.ProgramName.c_str());
  g_set_application_name(description.ApplicationName.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return Fail("cannot start the desktop window: no display");
  SetDefaultIcon(description);

  Shell shell(bridge, description.Files);
  shell.csp = PageContentSecurityPolicy(fmt::format("'self' {}", kOrigin), "");

  // Nothing of the page is kept on disk.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  std::vector<std::string> languages = PreferredLanguages(platform::GetEnv);
  std::vector<const char*> language_ptrs;
  for (const auto& l : languages) language_ptrs.push_back(l.c_str());
  language_ptrs.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, language_ptrs.data());

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_register_uri_scheme(context, kScheme, ServeFile, &shell, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, (std::string("script-message-received::") + kHandlerName).c_str(),
                   G_CALLBACK(OnScriptMessage), &shell);
  webkit_user_content_manager_register_script_message_handler(content, kHandlerName);

  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content,
                                            "default-content-security-policy", shell.csp.c_str(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(shell.view);
  webkit_settings_set_enable_developer_extras(settings, kDevBuild);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, kDevBuild);
  // One plain page: drawn in software it paints seconds sooner than through
  // the GL compositor, which has to start first (and on machines without a
  // GPU driver runs on the CPU anyway).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The window shows the page's own background colour until the page paints.
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme_name, nullptr);
  const char* gtk_theme = g_getenv("GTK_THEME");
  const Rgba& colour = PrefersDarkTheme(prefer_dark, theme_name ? theme_name : "", gtk_theme ? gtk_theme : "")
                           ? description.DarkBackground
                           : description.LightBackground;
  g_free(theme_name);
  GdkRGBA background{colour.Red / 255.0, colour.Green / 255.0, colour.Blue / 255.0, colour.Alpha};
  webkit_web_view_set_background_color(shell.view, &background);
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(OnDecidePolicy), &shell);
  g_signal_connect(shell.view, "load-changed", G_CALLBACK(OnLoadChanged), &shell);
  g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), &shell);
  if (!kDevBuild) {
    // No Reload, Back or Inspect Element for users.
    g_signal_connect(shell.view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
  }

  shell.toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(shell.toplevel), description.Title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(shell.toplevel), description.Width, description.Height);
  // The minimum is the page's area; the window adds its frame around it.
  gtk_widget_set_size_request(GTK_WIDGET(shell.view), description.MinWidth, description.MinHeight);
  GdkRGBA window_background = background;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_override_background_color(shell.toplevel, GTK_STATE_FLAG_NORMAL, &window_background);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_container_add(GTK_CONTAINER(shell.toplevel), GTK_WIDGET(shell.view));
  g_signal_connect(shell.toplevel, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<Shell*>(data);
                     self->toplevel = nullptr;
                     self->view = nullptr;
                     gtk_main_quit();
                   }),
                   &shell);

  if (on_startup) on_startup(&shell.window);
  webkit_web_view_load_uri(shell.view, WithStartScreen(kStartPage, description.StartScreen).c_str());
  gtk_widget_show_all(shell.toplevel);
  gtk_main();

  shell.StopDelivering();
  shell.window.Close();
  if (shell.toplevel) gtk_widget_destroy(shell.toplevel);
  g_object_unref(content);
  g_object_unref(context);
  // Let WebKit finish tearing down its processes before the shell's memory goes.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return Ok();
}

}  // namespace tidyhawk::shell
