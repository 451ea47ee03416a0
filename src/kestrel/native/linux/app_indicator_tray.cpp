/*
 * Shows the tray icon through libayatana-appindicator on the GTK main thread. show writes one PNG
 * per state into a fresh temporary folder, builds the indicator and its GTK menu from the setup,
 * and activates it; show_state and stop reach the indicator by posting work to the UI thread. A
 * shared alive flag and a once-only stop let calls that were queued late see the icon is gone. The
 * facility looks for a host on the session bus and through the X11 tray selection, and can watch
 * the bus for a watcher that appears later.
 */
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

// Asks the session bus whether any process owns org.kde.StatusNotifierWatcher, waiting at most two
// seconds; any failure counts as absent.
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

// An XEmbed tray owns the _NET_SYSTEM_TRAY_Sn selection for screen n; a display that is not X11
// cannot have one and gives false.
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
    // The X's in the template are filled in to give a new folder; its name stays in dir_ for
    // write_icon and for removal in stop.
    gchar* dir = g_dir_make_tmp("kestrel-tray-XXXXXX", nullptr);
    if (!dir) throw std::runtime_error("无法创建托盘图标的临时目录");
    dir_ = dir;
    g_free(dir);
    // One file per state: the host sees the icon name change with the state.
    icon_file_ = write_icon(setup_.id, setup_.image);
    // A state without its own picture still gets a file, holding the normal image (see
    // write_icon).
    paused_file_ = write_icon(setup_.id + "-paused", setup_.paused_image);
    problem_file_ = write_icon(setup_.id + "-problem", setup_.problem_image);
    indicator_ = app_indicator_new(setup_.id.c_str(), icon_file_.c_str(),
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_attention_icon_full(indicator_, problem_file_.c_str(), "未在记录");
    app_indicator_set_title(indicator_, setup_.title.c_str());
    menu_ = gtk_menu_new();
    append_items(GTK_MENU_SHELL(menu_), setup_.items);
    gtk_widget_show_all(menu_);
    // Items marked only_while_paused start hidden; gtk_widget_show_all above made them visible, so
    // this must come after it.
    show_paused_items(false);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }

  void show_state(TrayState state, const std::string& title) override {
    // The indicator belongs to the main thread; `alive_` tells a late call it is gone.
    post_to_ui_thread([this, alive = std::weak_ptr<bool>(alive_), state, title] {
      if (!alive.lock() || !indicator_) return;
      // Any state other than Paused or Problem uses the normal icon.
      const std::filesystem::path& file = state == TrayState::Paused    ? paused_file_
                                          : state == TrayState::Problem ? problem_file_
                                                                        : icon_file_;
      app_indicator_set_icon_full(indicator_, file.c_str(), title.c_str());
      app_indicator_set_title(indicator_, title.c_str());
      // A problem asks for attention (the host shows the attention icon, the same picture).
      app_indicator_set_status(indicator_, state == TrayState::Problem
                                               ? APP_INDICATOR_STATUS_ATTENTION
                                               : APP_INDICATOR_STATUS_ACTIVE);
      show_paused_items(state == TrayState::Paused);
    });
  }

  void stop() override {
    // call_once makes the release happen at most once, whether stop is called directly or from the
    // destructor.
    std::call_once(stopped_, [this] {
      // Resetting alive_ first makes every show_state call still queued return without touching
      // the indicator.
      alive_.reset();
      // The indicator is taken out of this object and the folder copied, so a posted release still
      // works after the object is destroyed.
      AppIndicator* indicator = std::exchange(indicator_, nullptr);
      std::filesystem::path dir = dir_;
      auto release = [indicator, dir] {
        if (indicator) {
          // Passive status hides the icon before the last reference is dropped.
          app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
          g_object_unref(indicator);
        }
        std::error_code ec;
        // Removes the icon files with their folder; errors are ignored through ec.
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
  std::filesystem::path write_icon(const std::string& name, const RgbaImage& image) {
    const auto file = dir_ / (name + ".png");
    // An image of zero width stands for none and is replaced by the normal image.
    const auto png = encode_png(image.width > 0 ? image : setup_.image);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // Checking the stream after the write catches a failed open as well as a failed write.
    if (!out) throw std::runtime_error("无法写入托盘图标文件");
    return file;
  }

  // Builds the menu recursively: an entry with a submenu gets a nested menu and no handler, and an
  // entry without one is wired to on_activate.
  void append_items(GtkMenuShell* shell, const std::vector<TrayMenuItem>& items) {
    for (const TrayMenuItem& entry : items) {
      GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
      if (!entry.submenu.empty()) {
        GtkWidget* submenu = gtk_menu_new();
        append_items(GTK_MENU_SHELL(submenu), entry.submenu);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
      } else {
        // The entry lives in setup_, which outlives the menu.
        g_object_set_data(G_OBJECT(item), "kestrel-entry", const_cast<TrayMenuItem*>(&entry));
        // No user data is passed; the handler finds its entry through the object data set above.
        g_signal_connect(item, "activate", G_CALLBACK(&AppIndicatorIcon::on_activate), nullptr);
      }
      // Items are collected at any depth, so show_paused_items toggles those in submenus too.
      if (entry.only_while_paused) paused_only_.push_back(item);
      gtk_menu_shell_append(shell, item);
    }
  }

  void show_paused_items(bool paused) {
    for (GtkWidget* item : paused_only_) gtk_widget_set_visible(item, paused);
  }

  static void on_activate(GtkMenuItem* item, gpointer) {
    auto* entry = static_cast<TrayMenuItem*>(g_object_get_data(G_OBJECT(item), "kestrel-entry"));
    if (entry && entry->action) {
      // The action runs from a copy, so the call stays valid even if the entry it came from is
      // destroyed while it runs.
      auto action = entry->action;
      action();
    }
  }

  TrayIconSetup setup_;
  std::once_flag stopped_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::filesystem::path dir_;
  std::filesystem::path icon_file_;
  std::filesystem::path paused_file_;
  std::filesystem::path problem_file_;
  std::vector<GtkWidget*> paused_only_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

}  // namespace

std::optional<std::string> AppIndicatorTrayFacility::unavailable_reason() const {
  if (status_notifier_watcher_present() || xembed_tray_present()) return std::nullopt;
  return std::string("当前桌面没有系统托盘（StatusNotifierWatcher 或 XEmbed）");
}

AppIndicatorTrayFacility::~AppIndicatorTrayFacility() {
  // Ending the watch also makes GLib call the free function, which deletes the Watch.
  if (watch_id_) g_bus_unwatch_name(watch_id_);
}

void AppIndicatorTrayFacility::watch_for_host(std::function<void()> on_available) {
  // A second call while a watch exists is ignored, and its callback is dropped.
  if (watch_id_) return;
  struct Watch {
    std::function<void()> on_available;
  };
  auto appeared = [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    // The callback is taken out on the first appearance, so a watcher that leaves and comes back
    // does not trigger it again.
    if (!watch->on_available) return;
    auto call = std::exchange(watch->on_available, nullptr);
    // The indicator registers with the watcher on its own; give the host its turn first.
    post_to_ui_thread(std::move(call));
  };
  // The Watch lives on the heap, owned by GLib, which deletes it through the free function when
  // the watch ends.
  watch_id_ = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher",
                               G_BUS_NAME_WATCHER_FLAGS_NONE, appeared, nullptr,
                               new Watch{std::move(on_available)},
                               [](gpointer data) { delete static_cast<Watch*>(data); });
}

std::unique_ptr<TrayIcon> AppIndicatorTrayFacility::start(TrayIconSetup setup) {
  // show runs on the calling thread; if it throws, the icon's destructor stops it and removes any
  // folder it made before the exception reaches the caller.
  auto icon = std::make_unique<AppIndicatorIcon>(std::move(setup));
  icon->show();
  return icon;
}

}  // namespace kestrel
