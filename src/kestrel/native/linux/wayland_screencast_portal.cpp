#include "kestrel/native/linux/wayland_screencast_portal.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <mutex>
#include <string_view>

#include "kestrel/backend/capture/png_codec.h"
#include "kestrel/native/linux/wayland_pipewire_streams.h"
#include "kestrel/util/json.h"

namespace kestrel {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kScreenshot = "org.freedesktop.portal.Screenshot";
constexpr uint32_t kSourceMonitor = 1;
constexpr uint32_t kCursorHidden = 1;
constexpr uint32_t kPersistUntilRevoked = 2;
// Calls without a dialog answer within seconds; the user may take a while with one.
constexpr std::chrono::seconds kQuickAnswer{30};
constexpr std::chrono::seconds kDialogAnswer{300};

struct VariantRef {
  GVariant* v = nullptr;
  explicit VariantRef(GVariant* value = nullptr) : v(value) {}
  ~VariantRef() {
    if (v) g_variant_unref(v);
  }
  VariantRef(const VariantRef&) = delete;
  VariantRef& operator=(const VariantRef&) = delete;
};

std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "未知错误";
  if (error) g_error_free(error);
  return text;
}

class GdbusCastSession;

class GdbusCastPortal final : public CastPortal {
 public:
  ~GdbusCastPortal() override {
    if (bus_) g_object_unref(bus_);
  }

  bool has_screen_cast() override {
    std::lock_guard lock(mu_);
    connect();
    GError* error = nullptr;
    VariantRef reply(g_dbus_connection_call_sync(
        bus_, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kScreenCast, "AvailableSourceTypes"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error));
    if (!reply.v) {
      g_clear_error(&error);
      return false;
    }
    VariantRef inner(nullptr);
    g_variant_get(reply.v, "(v)", &inner.v);
    return g_variant_is_of_type(inner.v, G_VARIANT_TYPE_UINT32) &&
           (g_variant_get_uint32(inner.v) & kSourceMonitor) != 0;
  }

  std::unique_ptr<CastSession> start_session(const std::string& restore_token,
                                             const std::atomic<bool>& cancel) override;

  void screenshot(RgbImage& out) override {
    std::lock_guard lock(mu_);
    connect();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
    std::atomic<bool> never{false};
    auto [code, results] =
        request(kScreenshot, "Screenshot", nullptr, &options, never, kQuickAnswer);
    VariantRef hold(results);
    if (code != 0) throw CaptureError("系统截图接口拒绝了截图（" + std::to_string(code) + "）");
    const char* uri = nullptr;
    if (!g_variant_lookup(results, "uri", "&s", &uri) || !uri) {
      throw CaptureError("系统截图接口没有给出截图文件");
    }
    gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
    if (!path) throw CaptureError(std::string("系统截图文件地址无法识别：") + uri);
    const std::string file = path;
    g_free(path);
    std::optional<std::string> bytes = read_text_file(file);
    ::unlink(file.c_str());  // the screenshot is the program's only: it leaves no copy
    if (!bytes) throw ImageDecodeError("无法读取系统截图文件");
    out = decode_png_rgb(*bytes);
  }

  // Calls `method` with a fresh request token and waits for the Request's Response
  // signal: (response code, results). `options` is the method's trailing vardict (the
  // handle token is added); `session` the session handle for the methods that take one.
  std::pair<uint32_t, GVariant*> request(const char* interface, const char* method,
                                         const char* session, GVariantBuilder* options,
                                         const std::atomic<bool>& cancel,
                                         std::chrono::seconds timeout);

  GDBusConnection* bus() { return bus_; }
  std::recursive_mutex& mu() { return mu_; }
  void connect() {
    if (bus_ && !g_dbus_connection_is_closed(bus_)) return;
    if (bus_) g_object_unref(bus_);
    bus_ = nullptr;
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) throw CaptureError("无法连接会话总线：" + take_error(error));
    // A connection of its own: the portal closes this program's sessions with it, and
    // the UI's connection is not touched.
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!bus_) throw CaptureError("无法连接会话总线：" + take_error(error));
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    std::string unique = g_dbus_connection_get_unique_name(bus_);
    sender_.clear();
    for (char c : unique.substr(1)) sender_ += c == '.' ? '_' : c;
  }

 private:
  std::recursive_mutex mu_;
  GDBusConnection* bus_ = nullptr;
  std::string sender_;
  unsigned counter_ = 0;
};

struct ResponseWait {
  bool answered = false;
  uint32_t code = 2;
  GVariant* results = nullptr;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer data) {
  auto* wait = static_cast<ResponseWait*>(data);
  if (wait->answered) return;
  wait->answered = true;
  g_variant_get(parameters, "(u@a{sv})", &wait->code, &wait->results);
}

gboolean wake(gpointer) {
  return G_SOURCE_CONTINUE;
}

std::pair<uint32_t, GVariant*> GdbusCastPortal::request(const char* interface, const char* method,
                                                        const char* session,
                                                        GVariantBuilder* options,
                                                        const std::atomic<bool>& cancel,
                                                        std::chrono::seconds timeout) {
  const std::string token = "kestrel" + std::to_string(++counter_);
  const std::string handle = std::string(kPortalPath) + "/request/" + sender_ + "/" + token;
  g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  // The argument lists: CreateSession (a{sv}), SelectSources (oa{sv}), Start (osa{sv})
  // and Screenshot (sa{sv}), the strings being the parent window, which this program
  // does not name.
  const std::string_view name = method;
  GVariant* params = nullptr;
  if (name == "CreateSession") {
    params = g_variant_new("(a{sv})", options);
  } else if (name == "Start") {
    params = g_variant_new("(osa{sv})", session, "", options);
  } else if (session) {
    params = g_variant_new("(oa{sv})", session, options);
  } else {
    params = g_variant_new("(sa{sv})", "", options);
  }

  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  ResponseWait wait;
  // Subscribed before the call: a quick portal answers before the call returns.
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus_, kPortalName, "org.freedesktop.portal.Request", "Response", handle.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_response, &wait, nullptr);
  GError* error = nullptr;
  VariantRef reply(g_dbus_connection_call_sync(bus_, kPortalName, kPortalPath, interface, method,
                                               params, G_VARIANT_TYPE("(o)"),
                                               G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error));
  std::string failure;
  if (!reply.v) {
    failure = take_error(error);
  } else {
    GSource* ticker = g_timeout_source_new(100);
    g_source_set_callback(ticker, wake, nullptr, nullptr);
    g_source_attach(ticker, context);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!wait.answered && !cancel.load() && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(context, TRUE);
    }
    g_source_destroy(ticker);
    g_source_unref(ticker);
    if (!wait.answered) {
      // Nobody answered: the request is closed so that a late dialog does not linger.
      g_dbus_connection_call(bus_, kPortalName, handle.c_str(), "org.freedesktop.portal.Request",
                             "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                             nullptr, nullptr);
      failure = cancel.load() ? "已取消" : std::string(method) + " 超时未答复";
    }
  }
  g_dbus_connection_signal_unsubscribe(bus_, subscription);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (!failure.empty()) {
    if (wait.results) g_variant_unref(wait.results);
    throw CaptureError(std::string("屏幕录制接口 ") + method + " 失败：" + failure);
  }
  return {wait.code, wait.results};
}

class GdbusCastSession final : public CastSession {
 public:
  GdbusCastSession(GdbusCastPortal& portal, std::string handle)
      : portal_(portal), handle_(std::move(handle)) {}
  ~GdbusCastSession() override {
    streams_reader_.reset();
    std::lock_guard lock(portal_.mu());
    if (portal_.bus() && !g_dbus_connection_is_closed(portal_.bus())) {
      VariantRef closed(g_dbus_connection_call_sync(
          portal_.bus(), kPortalName, handle_.c_str(), "org.freedesktop.portal.Session", "Close",
          nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    }
  }

  const std::vector<CastStream>& streams() const override { return streams_; }
  const std::string& restore_token() const override { return token_; }
  void frame(size_t index, RgbImage& out, std::chrono::milliseconds first_frame) override {
    if (!streams_reader_) throw CaptureError("屏幕录制流未打开");
    streams_reader_->latest_frame(index, out, first_frame);
  }
  bool ended(size_t index) const override {
    return !streams_reader_ || streams_reader_->ended(index);
  }

  std::vector<CastStream> streams_;
  std::string token_;
  std::unique_ptr<PipeWireStreams> streams_reader_;

 private:
  GdbusCastPortal& portal_;
  std::string handle_;
};

void check_answer(uint32_t code, const char* step) {
  if (code == 0) return;
  if (code == 1) throw CastRefusedError("用户取消了屏幕录制授权");
  throw CastRefusedError(std::string("屏幕录制未获准（") + step + " 答复 " + std::to_string(code) +
                         "）");
}

std::unique_ptr<CastSession> GdbusCastPortal::start_session(const std::string& restore_token,
                                                            const std::atomic<bool>& cancel) {
  std::unique_lock lock(mu_);
  connect();
  GVariantBuilder create;
  g_variant_builder_init(&create, G_VARIANT_TYPE_VARDICT);
  const std::string session_token = "kestrelsession" + std::to_string(++counter_);
  g_variant_builder_add(&create, "{sv}", "session_handle_token",
                        g_variant_new_string(session_token.c_str()));
  auto [code, results] =
      request(kScreenCast, "CreateSession", nullptr, &create, cancel, kQuickAnswer);
  VariantRef created(results);
  check_answer(code, "CreateSession");
  const char* handle_text = nullptr;
  if (!g_variant_lookup(results, "session_handle", "&s", &handle_text) || !handle_text) {
    throw CaptureError("屏幕录制接口没有给出会话");
  }
  const std::string handle = handle_text;
  // From here the session closes again whatever fails.
  auto session = std::make_unique<GdbusCastSession>(*this, handle);

  GVariantBuilder select;
  g_variant_builder_init(&select, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&select, "{sv}", "types", g_variant_new_uint32(kSourceMonitor));
  g_variant_builder_add(&select, "{sv}", "multiple", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&select, "{sv}", "cursor_mode", g_variant_new_uint32(kCursorHidden));
  g_variant_builder_add(&select, "{sv}", "persist_mode",
                        g_variant_new_uint32(kPersistUntilRevoked));
  if (!restore_token.empty()) {
    g_variant_builder_add(&select, "{sv}", "restore_token",
                          g_variant_new_string(restore_token.c_str()));
  }
  auto selected =
      request(kScreenCast, "SelectSources", handle.c_str(), &select, cancel, kQuickAnswer);
  VariantRef selected_results(selected.second);
  check_answer(selected.first, "SelectSources");

  GVariantBuilder start;
  g_variant_builder_init(&start, G_VARIANT_TYPE_VARDICT);
  auto started = request(kScreenCast, "Start", handle.c_str(), &start, cancel, kDialogAnswer);
  VariantRef started_results(started.second);
  check_answer(started.first, "Start");

  const char* token = nullptr;
  if (g_variant_lookup(started.second, "restore_token", "&s", &token) && token) {
    session->token_ = token;
  }
  GVariant* streams =
      g_variant_lookup_value(started.second, "streams", G_VARIANT_TYPE("a(ua{sv})"));
  VariantRef streams_hold(streams);
  std::vector<uint32_t> nodes;
  if (streams) {
    GVariantIter iter;
    g_variant_iter_init(&iter, streams);
    uint32_t node = 0;
    GVariant* props = nullptr;
    while (g_variant_iter_next(&iter, "(u@a{sv})", &node, &props)) {
      VariantRef props_hold(props);
      CastStream s;
      s.node = node;
      int a = 0, b = 0;
      if (g_variant_lookup(props, "position", "(ii)", &a, &b)) s.position = std::make_pair(a, b);
      if (g_variant_lookup(props, "size", "(ii)", &a, &b)) s.size = std::make_pair(a, b);
      const char* mapping = nullptr;
      if (g_variant_lookup(props, "mapping_id", "&s", &mapping) && mapping) s.mapping_id = mapping;
      session->streams_.push_back(std::move(s));
      nodes.push_back(node);
    }
  }
  if (nodes.empty()) throw CastRefusedError("屏幕录制会话没有任何显示器画面");

  GVariantBuilder remote;
  g_variant_builder_init(&remote, G_VARIANT_TYPE_VARDICT);
  GUnixFDList* fds = nullptr;
  GError* error = nullptr;
  VariantRef opened(g_dbus_connection_call_with_unix_fd_list_sync(
      bus_, kPortalName, kPortalPath, kScreenCast, "OpenPipeWireRemote",
      g_variant_new("(oa{sv})", handle.c_str(), &remote), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &fds, nullptr, &error));
  if (!opened.v) throw CaptureError("无法打开屏幕录制的 PipeWire 连接：" + take_error(error));
  gint32 fd_index = 0;
  g_variant_get(opened.v, "(h)", &fd_index);
  const int fd = fds ? g_unix_fd_list_get(fds, fd_index, &error) : -1;
  if (fds) g_object_unref(fds);
  if (fd < 0) throw CaptureError("无法打开屏幕录制的 PipeWire 连接：" + take_error(error));
  lock.unlock();
  session->streams_reader_ = std::make_unique<PipeWireStreams>(fd, nodes);
  return session;
}

}  // namespace

std::unique_ptr<CastPortal> make_gdbus_cast_portal() {
  return std::make_unique<GdbusCastPortal>();
}

}  // namespace kestrel
