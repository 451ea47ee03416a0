#include "kestrel/native/linux/wayland_input_idle.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "ext-idle-notify-v1-client-protocol.h"
#include "kde-idle-client-protocol.h"

namespace kestrel {

std::chrono::milliseconds IdleNotifyState::since_input(Time now) const {
  if (!idle_since_) return std::chrono::milliseconds(0);
  const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(now - *idle_since_);
  return timeout_ + std::max(quiet, std::chrono::milliseconds(0));
}

namespace {

// The globals the source needs, as the registry announces them.
struct Globals {
  wl_seat* seat = nullptr;
  ext_idle_notifier_v1* notifier = nullptr;
  org_kde_kwin_idle* kde_idle = nullptr;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
               uint32_t /*version*/) {
  auto* g = static_cast<Globals*>(data);
  const std::string_view iface(interface);
  if (iface == wl_seat_interface.name && !g->seat) {
    // The first seat: a desktop session has one.
    g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (iface == ext_idle_notifier_v1_interface.name && !g->notifier) {
    g->notifier = static_cast<ext_idle_notifier_v1*>(
        wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
  } else if (iface == org_kde_kwin_idle_interface.name && !g->kde_idle) {
    g->kde_idle = static_cast<org_kde_kwin_idle*>(
        wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
  }
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener{&on_global, &on_global_remove};

class WaylandNotifyIdle final : public InputIdleSource {
 public:
  WaylandNotifyIdle(wl_display* display, std::chrono::milliseconds timeout)
      : display_(display), state_(timeout) {}

  ~WaylandNotifyIdle() override {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
      thread_.join();
    }
    if (notification_) ext_idle_notification_v1_destroy(notification_);
    if (kde_timeout_) org_kde_kwin_idle_timeout_release(kde_timeout_);
    if (globals_.notifier) ext_idle_notifier_v1_destroy(globals_.notifier);
    if (globals_.kde_idle) org_kde_kwin_idle_destroy(globals_.kde_idle);
    if (globals_.seat) wl_seat_destroy(globals_.seat);
    if (registry_) wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
  }
  WaylandNotifyIdle(const WaylandNotifyIdle&) = delete;
  WaylandNotifyIdle& operator=(const WaylandNotifyIdle&) = delete;

  // Subscribes and starts the event thread; false when the compositor offers no idle
  // protocol or the subscription fails.
  bool start(std::chrono::milliseconds timeout) {
    registry_ = wl_display_get_registry(display_);
    if (!registry_) return false;
    wl_registry_add_listener(registry_, &kRegistryListener, &globals_);
    if (wl_display_roundtrip(display_) < 0 || !globals_.seat) return false;
    const auto ms = static_cast<uint32_t>(timeout.count());
    if (globals_.notifier) {
      notification_ =
          ext_idle_notifier_v1_get_idle_notification(globals_.notifier, ms, globals_.seat);
      static const ext_idle_notification_v1_listener listener{
          [](void* self, ext_idle_notification_v1*) {
            static_cast<WaylandNotifyIdle*>(self)->idled();
          },
          [](void* self, ext_idle_notification_v1*) {
            static_cast<WaylandNotifyIdle*>(self)->resumed();
          }};
      ext_idle_notification_v1_add_listener(notification_, &listener, this);
      facility_ = "ext-idle-notify-v1";
    } else if (globals_.kde_idle) {
      kde_timeout_ = org_kde_kwin_idle_get_idle_timeout(globals_.kde_idle, globals_.seat, ms);
      static const org_kde_kwin_idle_timeout_listener listener{
          [](void* self, org_kde_kwin_idle_timeout*) {
            static_cast<WaylandNotifyIdle*>(self)->idled();
          },
          [](void* self, org_kde_kwin_idle_timeout*) {
            static_cast<WaylandNotifyIdle*>(self)->resumed();
          }};
      org_kde_kwin_idle_timeout_add_listener(kde_timeout_, &listener, this);
      facility_ = "org_kde_kwin_idle";
    } else {
      return false;
    }
    if (wl_display_roundtrip(display_) < 0) return false;
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0) return false;
    thread_ = std::thread([this] { run(); });
    return true;
  }

  std::optional<std::chrono::milliseconds> time_since_input() override {
    std::lock_guard lock(mu_);
    if (lost_) return std::nullopt;
    return state_.since_input(std::chrono::steady_clock::now());
  }

  std::string_view facility() const override { return facility_; }

 private:
  void idled() {
    std::lock_guard lock(mu_);
    state_.idled(std::chrono::steady_clock::now());
  }
  void resumed() {
    std::lock_guard lock(mu_);
    state_.resumed(std::chrono::steady_clock::now());
  }

  // The event thread: reads the compositor's events until stopped or disconnected.
  void run() {
    const int fd = wl_display_get_fd(display_);
    while (true) {
      while (wl_display_prepare_read(display_) != 0) {
        if (wl_display_dispatch_pending(display_) < 0) return lose();
      }
      if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display_);
        return lose();
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) {
        wl_display_cancel_read(display_);
        continue;
      }
      if (ready < 0 || (fds[1].revents & POLLIN)) {
        wl_display_cancel_read(display_);
        if (ready < 0) lose();
        return;
      }
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        if (wl_display_read_events(display_) < 0) return lose();
      } else {
        wl_display_cancel_read(display_);
      }
      if (wl_display_dispatch_pending(display_) < 0) return lose();
    }
  }

  void lose() {
    std::lock_guard lock(mu_);
    lost_ = true;
  }

  wl_display* display_;
  wl_registry* registry_ = nullptr;
  Globals globals_;
  ext_idle_notification_v1* notification_ = nullptr;
  org_kde_kwin_idle_timeout* kde_timeout_ = nullptr;
  std::string_view facility_;
  int stop_fd_ = -1;
  std::thread thread_;

  std::mutex mu_;
  IdleNotifyState state_;  // guarded by mu_
  bool lost_ = false;      // guarded by mu_
};

}  // namespace

std::unique_ptr<InputIdleSource> make_wayland_input_idle_source(const std::string& wayland_display,
                                                                std::chrono::milliseconds timeout) {
  wl_display* display =
      wl_display_connect(wayland_display.empty() ? nullptr : wayland_display.c_str());
  if (!display) return nullptr;
  auto source = std::make_unique<WaylandNotifyIdle>(display, timeout);
  if (!source->start(timeout)) return nullptr;
  return source;
}

}  // namespace kestrel
