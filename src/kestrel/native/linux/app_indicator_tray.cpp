#include "kestrel/native/linux/app_indicator_tray.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "kestrel/native/linux/gtk_webview.h"

namespace kestrel {
namespace {

bool status_notifier_watcher_present() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  bool present = false;
  if (reply) {
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    present = owned;
    g_variant_unref(reply);
  }
  if (error) g_error_free(error);
  g_object_unref(bus);
  return present;
}

bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  const Atom atom = XInternAtom(x, selection.c_str(), False);
  return XGetSelectionOwner(x, atom) != None;
}

class AppIndicatorIcon final : public TrayIcon {
 public:
  explicit AppIndicatorIcon(TrayIconSetup setup) : setup_(std::move(setup)) {}
  ~AppIndicatorIcon() override { stop(); }

  // Main thread.
  void show() {
    gchar* dir = g_dir_make_tmp("kestrel-tray-XXXXXX", nullptr);
    if (!dir) throw std::runtime_error("无法创建托盘图标的临时目录");
    dir_ = dir;
    g_free(dir);
    icon_file_ = dir_ / (setup_.id + ".png");
    const auto png = encode_png(setup_.image);
    {
      std::ofstream out(icon_file_, std::ios::binary);
      out.write(reinterpret_cast<const char*>(png.data()),
                static_cast<std::streamsize>(png.size()));
      if (!out) throw std::runtime_error("无法写入托盘图标文件");
    }
    indicator_ = app_indicator_new(setup_.id.c_str(), icon_file_.c_str(),
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(indicator_, setup_.title.c_str());
    menu_ = gtk_menu_new();
    for (size_t i = 0; i < setup_.items.size(); ++i) {
      GtkWidget* item = gtk_menu_item_new_with_label(setup_.items[i].label.c_str());
      g_object_set_data(G_OBJECT(item), "kestrel-index", GSIZE_TO_POINTER(i));
      g_signal_connect(item, "activate", G_CALLBACK(&AppIndicatorIcon::on_activate), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    }
    gtk_widget_show_all(menu_);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }

  void stop() override {
    std::call_once(stopped_, [this] {
      AppIndicator* indicator = std::exchange(indicator_, nullptr);
      std::filesystem::path dir = dir_;
      auto release = [indicator, dir] {
        if (indicator) {
          app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
          g_object_unref(indicator);
        }
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
      };
      // "退出程序" stops the tray from inside its own menu's activation: the indicator
      // (and the menu it owns) must outlive that, so while the loop runs the release
      // waits for the next turn of the loop. After the loop it happens at once.
      // (The window's loop finishes such queued work when it ends.)
      if (on_ui_thread() && gtk_main_level() == 0) {
        release();
      } else {
        post_to_ui_thread(release);
      }
    });
  }

 private:
  static void on_activate(GtkMenuItem* item, gpointer self) {
    auto* icon = static_cast<AppIndicatorIcon*>(self);
    const size_t index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "kestrel-index"));
    if (index < icon->setup_.items.size() && icon->setup_.items[index].action) {
      auto action = icon->setup_.items[index].action;
      action();
    }
  }

  TrayIconSetup setup_;
  std::once_flag stopped_;
  std::filesystem::path dir_;
  std::filesystem::path icon_file_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

}  // namespace

std::optional<std::string> AppIndicatorTrayFacility::unavailable_reason() const {
  if (status_notifier_watcher_present() || xembed_tray_present()) return std::nullopt;
  return std::string("当前桌面没有系统托盘（StatusNotifierWatcher 或 XEmbed）");
}

AppIndicatorTrayFacility::~AppIndicatorTrayFacility() {
  if (watch_id_) g_bus_unwatch_name(watch_id_);
}

void AppIndicatorTrayFacility::watch_for_host(std::function<void()> on_available) {
  if (watch_id_) return;
  struct Watch {
    std::function<void()> on_available;
  };
  auto appeared = [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    if (!watch->on_available) return;
    auto call = std::exchange(watch->on_available, nullptr);
    // The indicator registers with the watcher on its own; give the host its turn first.
    post_to_ui_thread(std::move(call));
  };
  watch_id_ = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher",
                               G_BUS_NAME_WATCHER_FLAGS_NONE, appeared, nullptr,
                               new Watch{std::move(on_available)},
                               [](gpointer data) { delete static_cast<Watch*>(data); });
}

std::unique_ptr<TrayIcon> AppIndicatorTrayFacility::start(TrayIconSetup setup) {
  auto icon = std::make_unique<AppIndicatorIcon>(std::move(setup));
  icon->show();
  return icon;
}

}  // namespace kestrel
