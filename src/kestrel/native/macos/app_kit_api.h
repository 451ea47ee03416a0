#pragma once
// The AppKit and CoreGraphics calls of the application shell on macOS, as our own small
// interfaces. Each method may throw to report a failure of the underlying call.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrel {

// CGMainDisplayID with CGDisplayPixelsWide / CGDisplayPixelsHigh.
class MacDisplayApi {
 public:
  virtual ~MacDisplayApi() = default;
  virtual std::uint32_t main_display_id() = 0;
  virtual std::int64_t display_pixels_wide(std::uint32_t display) = 0;
  virtual std::int64_t display_pixels_high(std::uint32_t display) = 0;
};

// The shared NSApplication and its delegate, for the Dock behaviour.
class AppKitLifecycleApi {
 public:
  virtual ~AppKitLifecycleApi() = default;
  // Whether the AppKit bridge could be loaded.
  virtual bool available() = 0;
  // Class name of the shared application's delegate; nullopt while none is set.
  virtual std::optional<std::string> delegate_class_name() = 0;
  // Gives the delegate's class applicationShouldHandleReopen:hasVisibleWindows: and
  // applicationShouldTerminate:, replacing what it answered before. The handlers run on
  // the main thread and their answers are returned to AppKit.
  virtual void install_delegate_handlers(std::function<bool()> should_handle_reopen,
                                         std::function<int()> should_terminate) = 0;
  // [NSApp activateIgnoringOtherApps:YES]
  virtual void activate_ignoring_other_apps() = 0;
};

// An NSImage made from PNG data.
class MacImage {
 public:
  virtual ~MacImage() = default;
  virtual bool is_valid() = 0;
  virtual void set_size_points(double width, double height) = 0;
  virtual void set_template(bool is_template) = 0;
};

struct MacMenuEntry {
  std::string title;
  std::string action;  // selector name, for example "showWindow:"
};

// An NSStatusItem on the system status bar with its button and menu.
class MacStatusItem {
 public:
  virtual ~MacStatusItem() = default;
  // Image only, scaled proportionally up or down, empty title.
  virtual void set_button_image(MacImage& image) = 0;
  virtual void set_button_title(const std::string& title) = 0;
  virtual void set_button_tooltip(const std::string& tooltip) = 0;
  // A menu with the items in order, no key equivalents, targets the controller.
  virtual void set_menu(const std::string& title, const std::vector<MacMenuEntry>& items) = 0;
  // Removes the item from the system status bar.
  virtual void remove() = 0;
};

enum class MacStatusItemLength { Square, Variable };

// The controller object (MacStatusBarController, an NSObject subclass) that receives the
// menu actions showWindow: and quitApp:.
class MacStatusBarController {
 public:
  virtual ~MacStatusBarController() = default;
};

class MacStatusBarApi {
 public:
  virtual ~MacStatusBarApi() = default;
  // nullopt when AppKit is loaded, otherwise the loading error.
  virtual std::optional<std::string> appkit_load_error() = 0;
  virtual void ensure_shared_application() = 0;
  // The effective appearance's bestMatchFromAppearancesWithNames: answer.
  virtual std::optional<std::string> best_matching_appearance(
      const std::vector<std::string>& names) = 0;
  // initWithCallbacks: with the show-window and quit callbacks.
  virtual std::unique_ptr<MacStatusBarController> create_controller(
      std::function<void()> on_show_window, std::function<void()> on_quit) = 0;
  // nullptr when AppKit cannot make an image from the data.
  virtual std::unique_ptr<MacImage> image_from_png(const std::vector<std::uint8_t>& png) = 0;
  virtual std::unique_ptr<MacStatusItem> create_status_item(MacStatusItemLength length,
                                                            MacStatusBarController& target) = 0;
};

}  // namespace kestrel
