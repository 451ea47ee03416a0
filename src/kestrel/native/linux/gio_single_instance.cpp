/*
 * Decides whether this process is the first running copy for the user's session, and lets a later
 * copy wake the first. claim() tries a GApplication on the session bus first. If there is no bus
 * address, the id is invalid or registration fails, it falls back to an exclusive flock on a lock
 * file named per user and per display. The object keeps the GApplication or the lock descriptor
 * until it is destroyed, so the claim lasts that long.
 */
#include "kestrel/native/linux/gio_single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kestrel {
namespace {

std::string lock_file_path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset or empty XDG_RUNTIME_DIR falls back to /tmp.
  std::string dir = runtime && *runtime ? runtime : "/tmp";
  // One claim per display: each X server or Wayland compositor is a session of its own.
  std::string display;
  // Wayland wins when both are set. For example, uid 1000 with only DISPLAY ":0" gives
  // kestrel-assistant-1000-_0.lock; with neither set, the display part is empty.
  if (const char* w = std::getenv("WAYLAND_DISPLAY"); w && *w) display = w;
  if (const char* x = std::getenv("DISPLAY"); display.empty() && x && *x) display = x;
  for (char& c : display) {
    if (c == '/' || c == ':') c = '_';
  }
  return dir + "/kestrel-assistant-" + std::to_string(::getuid()) + "-" + display + ".lock";
}

class GioSingleInstance final : public SingleInstance {
 public:
  explicit GioSingleInstance(std::string id) : id_(std::move(id)) {}
  ~GioSingleInstance() override {
    if (app_) g_object_unref(app_);
    if (lock_fd_ >= 0) ::close(lock_fd_);
  }

  InstanceClaim claim(std::function<void()> on_activate) override {
    on_activate_ = std::move(on_activate);
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus && *bus && g_application_id_is_valid(id_.c_str())) {
      app_ = g_application_new(id_.c_str(), G_APPLICATION_DEFAULT_FLAGS);
      g_signal_connect(app_, "activate", G_CALLBACK(&GioSingleInstance::activated), this);
      GError* error = nullptr;
      if (g_application_register(app_, nullptr, &error)) {
        // Registration succeeds for both the owner and a later copy; only the owner is not remote,
        // so only it holds the application and reports First.
        if (!g_application_get_is_remote(app_)) {
          mechanism_ = "D-Bus " + id_;
          // Held for the life of the process; activations arrive in the main loop.
          g_application_hold(app_);
          return InstanceClaim::First;
        }
        // A remote copy's activate is delivered to the owner, whose "activate" handler runs its
        // on_activate_.
        g_application_activate(app_);
        // Sent before this copy ends.
        GDBusConnection* conn = g_application_get_dbus_connection(app_);
        if (conn) g_dbus_connection_flush_sync(conn, nullptr, nullptr);
        return InstanceClaim::AlreadyRunning;
      }
      g_clear_error(&error);
      // Clearing app_ here keeps the destructor from unreffing an application that never
      // registered.
      g_clear_object(&app_);
    }
    return claim_lock_file();
  }

  std::string mechanism() const override { return mechanism_; }

 private:
  static void activated(GApplication*, gpointer self) {
    auto* me = static_cast<GioSingleInstance*>(self);
    if (me->on_activate_) me->on_activate_();
  }

  InstanceClaim claim_lock_file() {
    const std::string path = lock_file_path();
    lock_fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd_ < 0) return InstanceClaim::Unknown;
    // With LOCK_NB a second copy fails at once instead of blocking; the lock goes away when the
    // descriptor is closed or the process exits.
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
      ::close(lock_fd_);
      lock_fd_ = -1;
      // Only contention counts as AlreadyRunning; any other flock failure gives Unknown.
      return errno == EWOULDBLOCK ? InstanceClaim::AlreadyRunning : InstanceClaim::Unknown;
    }
    mechanism_ = "lock file " + path;
    return InstanceClaim::First;
  }

  std::string id_;
  std::function<void()> on_activate_;
  GApplication* app_ = nullptr;
  int lock_fd_ = -1;
  std::string mechanism_;
};

}  // namespace

std::unique_ptr<SingleInstance> make_gio_single_instance(std::string application_id) {
  return std::make_unique<GioSingleInstance>(std::move(application_id));
}

}  // namespace kestrel
