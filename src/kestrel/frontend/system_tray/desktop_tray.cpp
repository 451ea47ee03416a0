/*
 * Puts the program into the system tray. On macOS, DesktopTray first tries a MacStatusBar built
 * over the AppKit bridge. If that throws or ends with no status item, or on any other system, it
 * uses the generic tray facility. The last recording state and its text are kept under mu_, so an
 * icon started later opens with them; it may start right away or from a watch_for_host callback.
 * stop() sets stopped_ first, so a start_icon that is still running stops its new icon instead of
 * keeping it.
 */
#include "kestrel/frontend/system_tray/desktop_tray.h"

#include <utility>

#include "kestrel/util/error_text.h"

namespace kestrel {
namespace {

constexpr const char* kTitle = "NorvaneAI日报助手";

struct IconCandidate {
  const char* file;
  bool is_template;
};

// Light icons suit a dark menu bar; the template images take the menu bar's own colour.
constexpr IconCandidate kDarkMenuBarIcons[] = {
    {"logo_light_128x128.png", false},
    {"logo_light_64x64.png", false},
    {"logo_light_32x32.png", false},
    {"logo_mac@2x.png", true},
    {"logo_mac.png", true},
    {"logo_64x64.png", false},
};
// Used when the appearance check finds no dark match or throws: the coloured logos come first,
// then the template images, then the light logos.
constexpr IconCandidate kLightMenuBarIcons[] = {
    {"logo_128x128.png", false}, {"logo_64x64.png", false},       {"logo_mac@2x.png", true},
    {"logo_mac.png", true},      {"logo_light_64x64.png", false}, {"logo_light_32x32.png", false},
};

// Icons narrower or shorter than this are scaled up to 36x36, twice the 18-point display size. For
// example, a 32x32 file becomes 36x36, while a 64x64 file is used unchanged.
constexpr int kMinIconPixels = 36;

}  // namespace

MacStatusBar::MacStatusBar(Os os, MacStatusBarApi* api, std::filesystem::path assets_dir,
                           std::function<void()> on_show_window, std::function<void()> on_quit)
    : os_(os),
      api_(api),
      assets_dir_(std::move(assets_dir)),
      on_show_window_(std::move(on_show_window)),
      on_quit_(std::move(on_quit)) {}

MacStatusBar::~MacStatusBar() = default;

// Returns the first candidate that exists, decodes and is accepted by the API as an image. Any
// failure moves on to the next candidate, and nullptr means none worked, which start() answers
// with a text title.
std::unique_ptr<MacImage> MacStatusBar::load_icon() {
  bool prefer_light = false;
  try {
    const auto match =
        api_->best_matching_appearance({"NSAppearanceNameDarkAqua", "NSAppearanceNameAqua"});
    // Only a match ending in DarkAqua selects the dark-menu-bar list; no match, or the plain Aqua
    // name, selects the light list.
    prefer_light = match && match->ends_with("DarkAqua");
  } catch (...) {
    prefer_light = false;
  }
  const auto& candidates = prefer_light ? kDarkMenuBarIcons : kLightMenuBarIcons;
  for (const auto& candidate : candidates) {
    const auto file = assets_dir_ / candidate.file;
    std::error_code ec;
    // Taking an error_code means a missing or unreadable path is skipped without throwing.
    if (!std::filesystem::is_regular_file(file, ec)) continue;
    try {
      RgbaImage image = load_png_rgba(file);
      if (image.width < kMinIconPixels || image.height < kMinIconPixels) {
        image = resize_lanczos(image, kMinIconPixels, kMinIconPixels);
      }
      // AppKit receives re-encoded PNG bytes, so an image that was just scaled up reaches it in
      // its new size.
      auto ns_image = api_->image_from_png(encode_png(image));
      if (!ns_image) continue;
      ns_image->set_size_points(18, 18);
      ns_image->set_template(candidate.is_template);
      return ns_image;
    } catch (...) {
      continue;
    }
  }
  return nullptr;
}

// Checks run in order: the platform, the API pointer, then AppKit's load error. An empty error
// text adds no suffix to the message.
void MacStatusBar::start() {
  if (os_ != Os::MacOS) throw KestrelError("macOS 状态栏仅支持 darwin 平台");
  if (api_ == nullptr) throw KestrelError("AppKit 不可用");
  if (auto error = api_->appkit_load_error()) {
    throw KestrelError("AppKit 不可用" + (error->empty() ? std::string() : "：" + *error));
  }
  api_->ensure_shared_application();
  // The controller holds the show-window and quit callbacks, and it must exist before the status
  // item, which is created against it.
  controller_ = api_->create_controller(on_show_window_, on_quit_);
  icon_ = load_icon();
  const bool icon_valid = icon_ && icon_->is_valid();
  // A square item is used only with a valid icon; without one the item is variable length so the
  // text title fits.
  status_item_ = api_->create_status_item(
      icon_valid ? MacStatusItemLength::Square : MacStatusItemLength::Variable, *controller_);
  if (icon_valid) {
    status_item_->set_button_image(*icon_);
  } else {
    status_item_->set_button_title("NorvaneAI");
  }
  status_item_->set_button_tooltip(kTitle);
  status_item_->set_menu(kTitle, {{"显示窗口", "showWindow:"}, {"退出程序", "quitApp:"}});
}

// Removal errors are swallowed so that all three members are always released. The status item,
// built with the controller and icon, is released before them.
void MacStatusBar::stop() {
  if (status_item_) {
    try {
      status_item_->remove();
    } catch (...) {
    }
  }
  status_item_.reset();
  controller_.reset();
  icon_.reset();
}

DesktopTray::DesktopTray(TrayHost& host, Os os, std::filesystem::path assets_dir,
                         TrayIconFacility* generic, MacStatusBarApi* mac_api, bool dark_taskbar)
    : host_(host),
      os_(os),
      assets_dir_(std::move(assets_dir)),
      generic_(generic),
      mac_api_(mac_api),
      dark_taskbar_(dark_taskbar) {}

DesktopTray::~DesktopTray() {
  stop();
}

// A status bar that starts and has a status item is stored and ends the call. A thrown error is
// reported through queue_status, and a bar without an item is dropped without a message; both
// continue to the generic tray.
void DesktopTray::start() {
  if (os_ == Os::MacOS) {
    auto bar = std::make_unique<MacStatusBar>(
        os_, mac_api_, assets_dir_, [this] { host_.show_window(); }, [this] { host_.quit_app(); });
    try {
      bar->start();
      if (bar->has_status_item()) {
        std::lock_guard lock(mu_);
        mac_status_bar_ = std::move(bar);
        return;
      }
    } catch (const std::exception& e) {
      host_.queue_status(std::string("macOS 菜单栏启动失败：") + e.what());
    }
  }
  const std::string facility = generic_ ? generic_->name() : "托盘组件";
  // With no facility the reason is an empty string, so the status line names the component without
  // a suffix. Only a facility that can show an icon returns nullopt.
  const auto reason = generic_ ? generic_->unavailable_reason() : std::optional<std::string>("");
  if (reason) {
    host_.queue_status("系统托盘未启用，未能加载 " + facility +
                       (reason->empty() ? std::string() : "：" + *reason));
    if (generic_) {
      // A panel started after the program brings its icon then.
      generic_->watch_for_host([self = std::weak_ptr<DesktopTray*>(self_)] {
        if (auto alive = self.lock()) (*alive)->start_icon();
      });
    }
    return;
  }
  start_icon();
}

// Locks mu_ to read the state text, so callers must not hold mu_. All three state pictures are
// built up front, so the facility can switch between them; only the resume item is marked to show
// while paused.
TrayIconSetup DesktopTray::icon_setup() {
  auto pause_for = [this](const char* duration) {
    return [this, duration] { host_.pause_recording(duration); };
  };
  TrayIconSetup setup;
  setup.id = "kestrel_assistant";
  setup.image = make_tray_icon_image(os_, assets_dir_, dark_taskbar_, TrayState::Recording);
  setup.paused_image = make_tray_icon_image(os_, assets_dir_, dark_taskbar_, TrayState::Paused);
  setup.problem_image = make_tray_icon_image(os_, assets_dir_, dark_taskbar_, TrayState::Problem);
  {
    std::lock_guard lock(mu_);
    setup.title = state_text_.empty() ? kTitle : title_for(state_text_);
  }
  setup.items = {
      {"显示窗口", [this] { host_.show_window(); }, {}, false},
      {"暂停记录",
       {},
       {{"暂停 15 分钟", pause_for("15m"), {}, false},
        {"暂停 1 小时", pause_for("1h"), {}, false},
        {"暂停到明天", pause_for("tomorrow"), {}, false},
        {"暂停直到手动恢复", pause_for("until_resumed"), {}, false}},
       false},
      {"恢复记录", [this] { host_.resume_recording(); }, {}, true},
      {"退出程序", [this] { host_.quit_app(); }, {}, false},
  };
  return setup;
}

std::string DesktopTray::title_for(const std::string& text) {
  return std::string(kTitle) + " - " + text;
}

// The state is stored even when no icon exists yet, so start_icon can replay it later.
void DesktopTray::show_state(TrayState state, const std::string& text) {
  // Under mu_ the icon cannot go meanwhile; its show_state only posts to the UI thread.
  std::lock_guard lock(mu_);
  state_ = state;
  state_text_ = text;
  if (!icon_) return;
  try {
    icon_->show_state(state, title_for(text));
  } catch (...) {
    // The icon keeps its last picture; the page and the window title still tell.
  }
}

// Returns early when stopped, when an icon already exists, or when there is no facility. The
// facility is started without mu_ held, and stopped_ is checked again afterwards, so a stop() that
// ran in between makes the new icon stop at once.
void DesktopTray::start_icon() {
  const std::string facility = generic_ ? generic_->name() : "托盘组件";
  {
    std::lock_guard lock(mu_);
    if (stopped_ || icon_ || !generic_) return;
  }
  try {
    auto icon = generic_->start(icon_setup());
    std::lock_guard lock(mu_);
    if (stopped_) {
      icon->stop();
      return;
    }
    icon_ = std::move(icon);
    // An empty text means no state was ever shown, and the setup's default title already applies.
    if (!state_text_.empty()) icon_->show_state(state_, title_for(state_text_));
  } catch (const std::exception& e) {
    host_.queue_status("系统托盘未启用，未能加载 " + facility + "：" + e.what());
  }
}

bool DesktopTray::has_icon() const {
  std::lock_guard lock(mu_);
  return icon_ != nullptr || mac_status_bar_ != nullptr;
}

// Both owners are taken under the lock and stopped outside it, so a slow stop does not hold mu_.
// Errors are ignored, and a second call finds nothing to stop.
void DesktopTray::stop() {
  std::unique_ptr<MacStatusBar> bar;
  std::unique_ptr<TrayIcon> icon;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    bar = std::move(mac_status_bar_);
    icon = std::move(icon_);
  }
  if (bar) {
    try {
      bar->stop();
    } catch (...) {
    }
  }
  if (icon) {
    try {
      icon->stop();
    } catch (...) {
    }
  }
}

}  // namespace kestrel
