#include "kestrel/native/linux/gtk_webview.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

#include "kestrel/native/app_resources.h"
#include "kestrel/native/linux/speech_stand_in.h"
#include "kestrel/util/json.h"

namespace kestrel {
namespace {

// Set by the constructor. Calls count as UI-thread calls only on the thread that constructed the
// most recent GtkWebview.
std::thread::id g_ui_thread;

// The page side of the bridge: window.kestrelBridge.call(method, args) posts
// {method, args} to the "kestrel" handler and returns its promise; failures reject with
// an Error that carries the host's message.
constexpr const char* kBridgeScript = R"JS(
(function () {
  if (window.kestrelBridge) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.kestrel) return;
  var handler = handlers.kestrel;
  function toError(e) {
    if (e instanceof Error) return e;
    if (e && typeof e === 'object' && typeof e.message === 'string') return new Error(e.message);
    return new Error(String(e));
  }
  Object.defineProperty(window, 'kestrelBridge', {
    value: Object.freeze({
      call: function (method, args) {
        var list = Array.isArray(args) ? args : (args === undefined ? [] : [args]);
        return handler.postMessage({ method: String(method), args: list })
          .catch(function (e) { throw toError(e); });
      }
    }),
    writable: false, configurable: false
  });
})();
)JS";

// Relative pages are mapped under this origin and served by the "app" scheme handler.
constexpr const char* kAppOrigin = "app://localhost/";
// Megabytes; passed as the memory limit in small_memory_pressure_settings.
constexpr guint kMemoryLimitMb = 40;
// Caps the main-context iterations after gtk_main returns, so draining late work cannot spin
// forever.
constexpr int kFinalTurns = 100;
// A path that does not exist, given to WebKit so its device lookup finds nothing.
constexpr const char* kNoRenderDevice = "/nonexistent/no-render-device";

std::string origin_of(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  const auto path = url.find('/', scheme_end + 3);
  return path == std::string::npos ? url + "/" : url.substr(0, path + 1);
}

bool is_absolute_url(const std::string& url) {
  return url.find("://") != std::string::npos || url.rfind("about:", 0) == 0;
}

// The page is one small app: its web process (and the network process) give memory back
// early instead of growing towards a browser's budget. With a 40 MB limit the page's process
// stays under strict pressure, so every poll releases caches and trims the heap: after a
// walk through all pages the program keeps about 10 MB less, at no measurable CPU cost
// (one release every 10 s). No kill threshold: the page lives.
WebKitMemoryPressureSettings* small_memory_pressure_settings() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  // The thresholds are fractions of this limit: with 40 MB, conservative pressure starts near 13
  // MB and strict pressure at 20 MB. The poll interval is in seconds.
  webkit_memory_pressure_settings_set_memory_limit(settings, kMemoryLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.5);
  webkit_memory_pressure_settings_set_poll_interval(settings, 10.0);
  return settings;
}

}  // namespace

// Before any GtkWebview is constructed, g_ui_thread holds a default id that matches no thread, so
// this is false on every thread.
bool on_ui_thread() {
  return std::this_thread::get_id() == g_ui_thread;
}

namespace {

// Work handed to the main thread waits here; the queue's own lock (not only GLib's) orders
// what the sending thread wrote before what the main thread reads.
std::mutex g_ui_queue_mu;
std::deque<std::function<void()>> g_ui_queue;

// Drains the whole queue in one idle callback. Each item is taken under the lock and run unlocked,
// so work may post more work without deadlock; items posted during the drain run in the same pass.
gboolean run_queued_ui_work(gpointer) {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(g_ui_queue_mu);
      // Removing the source only when the queue is empty pairs with post_to_ui_thread, which adds
      // a source only when it finds the queue empty, so queued work always has a run due.
      if (g_ui_queue.empty()) return G_SOURCE_REMOVE;
      work = std::move(g_ui_queue.front());
      g_ui_queue.pop_front();
    }
    // Exceptions are swallowed so that one failing item does not stop the rest of the queue.
    try {
      work();
    } catch (...) {
      // Window operations from other threads are fire-and-forget: nothing to report to.
    }
  }
}

}  // namespace

// Callable from any thread; the idle source goes to the default main context, which gtk_main
// iterates.
void post_to_ui_thread(std::function<void()> work) {
  bool wake = false;
  {
    std::lock_guard lock(g_ui_queue_mu);
    wake = g_ui_queue.empty();  // otherwise a run of the queue is already due
    g_ui_queue.push_back(std::move(work));
  }
  if (wake) g_idle_add_full(G_PRIORITY_DEFAULT, &run_queued_ui_work, nullptr, nullptr);
}

// On the UI thread, work finishes before this returns and its exceptions reach the caller; from
// other threads it is queued, and its exceptions are dropped.
void run_on_ui_thread(std::function<void()> work) {
  if (on_ui_thread()) {
    work();
    return;
  }
  post_to_ui_thread(std::move(work));
}

// A missing or unreadable /dev/dri is reported through ec and ends the loop at once, so the answer
// is false and software rendering is chosen.
bool has_gpu_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

struct GtkWebview::Impl {
  GtkWebviewOptions options;
  // Outer empty: GTK not tried yet. Inner empty: init succeeded. Inner value: the error that
  // load_error returns.
  std::optional<std::optional<std::string>> init_result;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content_manager = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Set by create_window; script messages are answered only while it is set.
  ScriptBridge* bridge = nullptr;
  std::filesystem::path app_root;
  // Only pages whose origin equals this text may call the bridge or navigate inside the window.
  std::string allowed_origin;
  std::function<bool()> closing_handler;
  // Atomic because save_file_dialog reads it from other threads while it waits.
  std::atomic<bool> loop_running{false};
  // Set by on_destroy; run() skips the loop entirely once the window is gone.
  std::atomic<bool> window_gone{false};
  bool interrupted = false;
  std::vector<guint> signal_sources;

  // A hidden window gives its page's web process back after a while (the process holds
  // most of the memory); showing the window loads the page again where it was.
  guint hibernate_source = 0;
  // hibernated means the web process was terminated and resume_uri saved. resuming covers the
  // reload started by wake() until that load finishes.
  bool hibernated = false;
  bool resuming = false;
  std::string resume_uri;
  // Scripts that arrive while hibernated or resuming, replayed in order once the reload finishes.
  std::vector<std::string> pending_scripts;

  void hide_now() {
    if (!window) return;
    gtk_widget_hide(window);
    schedule_hibernate();
  }

  void schedule_hibernate() {
    // Automation sessions never hibernate. At most one timer is pending, and an already hibernated
    // page is not re-armed. The delay is options.hibernate_after in milliseconds.
    if (options.automation || hibernate_source != 0 || hibernated) return;
    hibernate_source = g_timeout_add(
        static_cast<guint>(options.hibernate_after.count()),
        [](gpointer self) -> gboolean {
          auto* impl = static_cast<Impl*>(self);
          // Cleared first so that wake() and on_destroy do not remove a source that has already
          // fired.
          impl->hibernate_source = 0;
          impl->hibernate();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void hibernate() {
    // Checked again when the timer fires: a window shown in the meantime, or a view with no URI
    // yet, keeps its web process.
    if (!window || !view || gtk_widget_get_visible(window) || hibernated) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri) return;
    resume_uri = uri;
    hibernated = true;
    webkit_web_view_terminate_web_process(view);
  }

  void wake() {
    if (hibernate_source != 0) {
      g_source_remove(hibernate_source);
      hibernate_source = 0;
    }
    // Showing a window that is not hibernated only cancels the pending timer.
    if (!hibernated || !view) return;
    hibernated = false;
    resuming = true;
    webkit_web_view_load_uri(view, resume_uri.c_str());
  }

  void run_script(const std::string& script) {
    // Throws once the view is gone; through evaluate_js from another thread this exception is
    // dropped.
    if (!view) throw std::runtime_error("窗口已关闭");
    if (hibernated || resuming) {
      pending_scripts.push_back(script);  // runs once the page is back
      return;
    }
    // No callback is passed, so the script's result and errors are discarded.
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // Only the load started by wake() releases the queue. std::exchange empties the member before
    // replaying, so run_script cannot append to the vector being iterated.
    if (event != WEBKIT_LOAD_FINISHED || !impl->resuming) return;
    impl->resuming = false;
    for (const auto& script : std::exchange(impl->pending_scripts, {})) impl->run_script(script);
  }

  GtkWindow* gtk_window() const { return window ? GTK_WINDOW(window) : nullptr; }
  GtkWindow* require_window() const {
    if (!window) throw std::runtime_error("窗口已关闭");
    return GTK_WINDOW(window);
  }

  static void on_app_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const auto file = resolve_app_resource(impl->app_root, path ? path : "/");
    gchar* contents = nullptr;
    gsize length = 0;
    if (!file || !g_file_get_contents(file->c_str(), &contents, &length, nullptr)) {
      GError* error =
          g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "找不到资源：%s", path ? path : "/");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The stream takes contents and frees it with g_free. The local references to response and
    // stream are dropped once the request is finished.
    GInputStream* stream = g_memory_input_stream_new_from_data(contents, length, g_free);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    webkit_uri_scheme_response_set_content_type(response, mime_type_for(*file).c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // Checked on each message against the view's current URI, so navigating to another origin loses
  // bridge access.
  bool page_may_use_bridge() const {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri != nullptr && origin_of(uri) == allowed_origin;
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // Returning TRUE in every branch tells WebKit that this handler answers the reply.
    if (!impl->bridge || !impl->page_may_use_bridge()) {
      webkit_script_message_reply_return_error_message(reply, "此页面不能调用桌面接口");
      return TRUE;
    }
    Json message;
    // Values that cannot be serialised or parsed reach the bridge as an empty Json.
    if (gchar* text = jsc_value_to_json(value, 0)) {
      message = parse_json(text).value_or(Json());
      g_free(text);
    }
    // The reply value must be made in the context the message came from.
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    impl->bridge->handle(message, [context, reply](BridgeAnswer answer) {
      run_on_ui_thread([context, reply, answer = std::move(answer)] {
        if (answer.ok) {
          // A failed conversion of answer.json is reported to the page as an error instead of a
          // value.
          JSCValue* result = jsc_value_new_from_json(context, answer.json.c_str());
          if (result) {
            webkit_script_message_reply_return_value(reply, result);
            g_object_unref(result);
          } else {
            webkit_script_message_reply_return_error_message(reply, "结果无法转换为 JSON");
          }
        } else {
          webkit_script_message_reply_return_error_message(reply, answer.error.c_str());
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      });
    });
    return TRUE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // Returning TRUE cancels the close. In automation, or with no handler, the window closes; a
    // handler that throws keeps it open.
    if (impl->options.automation || !impl->closing_handler) return FALSE;
    bool may_close = false;
    try {
      may_close = impl->closing_handler();
    } catch (...) {
      may_close = false;
    }
    return may_close ? FALSE : TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // The pointers are cleared first, so later window calls throw or do nothing instead of
    // touching destroyed widgets. gtk_main_quit is called only while run() is inside gtk_main.
    impl->window = nullptr;
    impl->view = nullptr;
    impl->window_gone = true;
    if (impl->hibernate_source != 0) {
      g_source_remove(impl->hibernate_source);
      impl->hibernate_source = 0;
    }
    if (impl->loop_running) gtk_main_quit();
  }

  // Links to other sites open in the user's browser; the window keeps our own pages.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // Other decision types, such as responses, are left to WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(request);
    // Same-origin and about: navigations load in place. A same-origin new-window request is
    // ignored rather than opening a second window.
    const bool ours = origin_of(uri) == impl->allowed_origin || uri.rfind("about:", 0) == 0;
    if (ours && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    webkit_policy_decision_ignore(decision);
    // Only http and https links go to the default handler, launched with the adjusted environment
    // (entries without a value are unset). Other foreign schemes are simply blocked.
    if (!ours && (uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0)) {
      GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gdk_display_get_default());
      for (const auto& [name, value] : environment_without_speech_stand_in()) {
        if (value) {
          g_app_launch_context_setenv(G_APP_LAUNCH_CONTEXT(launch), name.c_str(), value->c_str());
        } else {
          g_app_launch_context_unsetenv(G_APP_LAUNCH_CONTEXT(launch), name.c_str());
        }
      }
      g_app_info_launch_default_for_uri(uri.c_str(), G_APP_LAUNCH_CONTEXT(launch), nullptr);
      g_object_unref(launch);
    }
    return TRUE;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self) {
    // Names the session after options.application_name. On create-web-view it hands back the
    // existing view, so the driver controls this window instead of a new one.
    auto* impl = static_cast<Impl*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, impl->options.application_name.c_str());
    webkit_application_info_set_version(info, 1, 2, 1);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                       return static_cast<Impl*>(data)->view;
                     }),
                     self);
  }

  static gboolean on_unix_signal(gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    impl->interrupted = true;
    if (impl->loop_running) gtk_main_quit();
    // The source is kept, so a second signal only sets interrupted again.
    return G_SOURCE_CONTINUE;
  }
};

// g_ui_thread is global, so the constructing thread becomes the UI thread for every instance.
GtkWebview::GtkWebview(GtkWebviewOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  g_ui_thread = std::this_thread::get_id();
}

GtkWebview::~GtkWebview() {
  // Signal sources go first so that a late signal cannot reach this Impl after it is gone.
  for (const guint source : impl_->signal_sources) g_source_remove(source);
  if (impl_->window) gtk_widget_destroy(impl_->window);
  if (impl_->context) g_object_unref(impl_->context);
}

std::optional<std::string> GtkWebview::load_error() {
  // The first call sets up the environment and runs gtk_init_check; later calls return the cached
  // outcome without repeating either step.
  if (!impl_->init_result) {
    // Set before any other thread of WebKit or GTK runs; the page's processes inherit
    // these. A value the user set stays.
    if (!has_gpu_render_node()) {
      // Without a GPU, GL goes through Mesa's software rasteriser, which costs tens of
      // megabytes per process and brings nothing: render on the CPU and composite
      // nothing.
      for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_SKIA_ENABLE_CPU_RENDERING",
                               "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
        ::setenv(name, "1", 0);
      }
      ::setenv("GDK_GL", "disable", 0);
      // Looking up a render device for the page's process would start Mesa (and LLVM,
      // about 25 MB) in this process too; there is no device to find.
      ::setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", kNoRenderDevice, 0);
    }
    // The page is a small app: the interpreter runs it fast enough, and the JIT tiers'
    // code and compiler memory (about 7 MB) are not worth it.
    ::setenv("JSC_useJIT", "0", 0);
    hand_speech_stand_in_to_children();
    // The window's class, which the desktop entry's StartupWMClass names.
    g_set_prgname("kestrel-assistant");
    gdk_set_program_class("kestrel-assistant");
    // On failure the message names DISPLAY, or a placeholder when it is unset or empty.
    if (gtk_init_check(nullptr, nullptr)) {
      impl_->init_result = std::optional<std::string>();
    } else {
      const char* display = std::getenv("DISPLAY");
      impl_->init_result =
          std::optional<std::string>(std::string("GtkInitError: 无法连接图形显示（DISPLAY=") +
                                     (display && *display ? display : "未设置") + "）");
    }
  }
  return *impl_->init_result;
}

// Picks the monitor under the pointer, then the primary one, then the first. Returns {0,0} when
// GTK could not start or no monitor is found, so zero means unknown.
std::pair<int, int> GtkWebview::work_area_at_pointer() {
  if (load_error()) return {0, 0};
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {0, 0};
  GdkMonitor* monitor = nullptr;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer) {
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (!monitor) return {0, 0};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  // GDK's sizes are in application pixels; the window is sized in the same units.
  return {area.width, area.height};
}

DesktopWindow& GtkWebview::create_window(const WindowSetup& setup, ScriptBridge& bridge) {
  // Throws the load_error message when GTK could not start.
  if (auto error = load_error()) throw std::runtime_error(*error);
  Impl& m = *impl_;
  m.bridge = &bridge;

  std::string url = setup.url;
  if (is_absolute_url(url)) {
    m.allowed_origin = origin_of(url);
  } else {
    const std::filesystem::path page(url);
    m.app_root = m.options.program_root / page.parent_path();
    url = std::string(kAppOrigin) + page.filename().string();
    m.allowed_origin = kAppOrigin;
  }

  // Private mode: cookies, storage and caches end with the process.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitMemoryPressureSettings* pressure = small_memory_pressure_settings();
  // This call covers the network process; the context property below applies the same settings to
  // the web process.
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  m.context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                              "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  // One page that is never navigated away from: no back-forward page cache, small caches.
  webkit_web_context_set_cache_model(m.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The callbacks receive &m, and the Impl lives as long as the GtkWebview that releases the
  // context.
  webkit_web_context_register_uri_scheme(m.context, "app", &Impl::on_app_request, &m, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(m.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  if (m.options.automation) {
    webkit_web_context_set_automation_allowed(m.context, TRUE);
    g_signal_connect(m.context, "automation-started", G_CALLBACK(&Impl::on_automation_started), &m);
  }

  m.content_manager = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(m.content_manager, script);
  webkit_user_script_unref(script);
  // The "::kestrel" detail matches the handler the bridge script looks up in messageHandlers.
  // Registering it with a reply makes postMessage return the promise the page awaits.
  g_signal_connect(m.content_manager, "script-message-with-reply-received::kestrel",
                   G_CALLBACK(&Impl::on_script_message), &m);
  webkit_user_content_manager_register_script_message_handler_with_reply(m.content_manager,
                                                                         "kestrel", nullptr);

  WebKitSettings* settings = webkit_settings_new();
  if (!has_gpu_render_node()) {
    // Software rendering without a GPU: GL emulation costs memory and time for nothing.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);

  m.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m.context,
                                        "user-content-manager", m.content_manager, "settings",
                                        settings, "is-controlled-by-automation",
                                        m.options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  // The view now holds the content manager, so m.content_manager stays valid only as long as the
  // view.
  g_object_unref(m.content_manager);
  g_signal_connect(m.view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), &m);
  g_signal_connect(m.view, "load-changed", G_CALLBACK(&Impl::on_load_changed), &m);

  m.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(m.window), setup.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(m.window), setup.width, setup.height);
  GdkGeometry hints{};
  hints.min_width = setup.min_width;
  hints.min_height = setup.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(m.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(m.window), GTK_WIN_POS_CENTER);
  std::error_code ec;
  // A missing icon file is skipped without error.
  if (!m.options.icon_file.empty() && std::filesystem::is_regular_file(m.options.icon_file, ec)) {
    gtk_window_set_icon_from_file(GTK_WINDOW(m.window), m.options.icon_file.c_str(), nullptr);
  }
  gtk_container_add(GTK_CONTAINER(m.window), GTK_WIDGET(m.view));
  g_signal_connect(m.window, "delete-event", G_CALLBACK(&Impl::on_delete), &m);
  g_signal_connect(m.window, "destroy", G_CALLBACK(&Impl::on_destroy), &m);
  // The load starts before the window is shown; show_all shows the view along with the window.
  webkit_web_view_load_uri(m.view, url.c_str());
  gtk_widget_show_all(m.window);
  return *this;
}

void GtkWebview::set_closing_handler(std::function<bool()> handler) {
  run_on_ui_thread([this, handler = std::move(handler)] { impl_->closing_handler = handler; });
}

LoopEnd GtkWebview::run() {
  Impl& m = *impl_;
  // Returns at once when the window is already destroyed. Otherwise it blocks in gtk_main until
  // on_destroy or a signal quits it; a signal makes the result Interrupted.
  if (!m.window_gone) {
    // The handlers stay until this object goes, after the program's shutdown: an
    // interrupt repeated meanwhile (a terminal and a script both pass Ctrl+C on) must
    // not cut short the final upload and the work still running.
    if (m.signal_sources.empty()) {
      m.signal_sources = {g_unix_signal_add(SIGINT, &Impl::on_unix_signal, &m),
                          g_unix_signal_add(SIGTERM, &Impl::on_unix_signal, &m)};
    }
    // loop_running lets quits happen only inside gtk_main, and tells save_file_dialog whether
    // waiting can succeed.
    m.loop_running = true;
    gtk_main();
    m.loop_running = false;
    // Work queued for this thread just before the end (releasing the tray, late window
    // calls) still runs; a bounded number of turns, since nothing waits for more.
    for (int turn = 0; turn < kFinalTurns && g_main_context_iteration(nullptr, FALSE); ++turn) {
    }
  }
  return m.interrupted ? LoopEnd::Interrupted : LoopEnd::WindowDestroyed;
}

void GtkWebview::show() {
  run_on_ui_thread([this] {
    GtkWindow* w = impl_->require_window();
    // wake() runs before the window is shown, so the reload starts as it appears.
    impl_->wake();
    gtk_widget_show(GTK_WIDGET(w));
    gtk_window_present(w);
  });
}

void GtkWebview::hide() {
  run_on_ui_thread([this] {
    // require_window throws on a closed window; from another thread that exception is dropped.
    impl_->require_window();
    impl_->hide_now();
  });
}

void GtkWebview::restore() {
  run_on_ui_thread([this] { gtk_window_deiconify(impl_->require_window()); });
}

void GtkWebview::minimize() {
  run_on_ui_thread([this] { gtk_window_iconify(impl_->require_window()); });
}

void GtkWebview::destroy() {
  run_on_ui_thread([this] {
    if (impl_->window) gtk_widget_destroy(impl_->window);
  });
}

void GtkWebview::set_title(const std::string& title) {
  run_on_ui_thread([this, title] {
    if (impl_->window) gtk_window_set_title(GTK_WINDOW(impl_->window), title.c_str());
  });
}

void GtkWebview::evaluate_js(const std::string& script) {
  run_on_ui_thread([this, script] { impl_->run_script(script); });
}

void GtkWebview::hide_later(std::chrono::milliseconds delay) {
  run_on_ui_thread([this, delay] {
    // The timer's id is not kept. hide_now returns early if the window has been destroyed by the
    // time it fires.
    g_timeout_add(
        static_cast<guint>(delay.count()),
        [](gpointer self) -> gboolean {
          static_cast<Impl*>(self)->hide_now();
          return G_SOURCE_REMOVE;
        },
        impl_.get());
  });
}

std::optional<std::string> GtkWebview::save_file_dialog(const std::string& suggested_name) {
  // On the UI thread the modal dialog runs inline, since gtk_dialog_run runs its own nested loop.
  // From other threads it is queued, and the caller polls every 200 ms so that it stops with an
  // error if the loop ends first. Cancel, or an accepted dialog with no filename, gives nullopt.
  auto run_dialog = [this, suggested_name]() -> std::optional<std::string> {
    GtkWindow* parent = impl_->require_window();
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new("保存文件", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "取消",
                                    GTK_RESPONSE_CANCEL, "保存", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
    std::optional<std::string> chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
        chosen = name;
        g_free(name);
      }
    }
    gtk_widget_destroy(dialog);
    return chosen;
  };
  if (on_ui_thread()) return run_dialog();
  if (!impl_->loop_running) throw std::runtime_error("窗口事件循环未运行");
  // Shared ownership keeps the promise alive for the queued task even if the waiting caller has
  // already thrown and left.
  auto done = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answer = done->get_future();
  run_on_ui_thread([done, run_dialog] {
    try {
      done->set_value(run_dialog());
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  while (answer.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    if (!impl_->loop_running) throw std::runtime_error("窗口事件循环已结束");
  }
  return answer.get();
}

}  // namespace kestrel
