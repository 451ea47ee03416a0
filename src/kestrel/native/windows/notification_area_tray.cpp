#include "kestrel/native/windows/notification_area_tray.h"

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <future>
#include <thread>

#include "kestrel/native/windows/system_error.h"
#include "kestrel/native/windows/wide_text.h"

namespace kestrel {
namespace {

using windows::to_wide;

constexpr UINT kCallbackMessage = WM_APP + 1;  // the icon's mouse and keyboard events
constexpr UINT kShowStateMessage = WM_APP + 2;
constexpr UINT kStopMessage = WM_APP + 3;
constexpr UINT kIconId = 1;

// An icon in the notification area's size: colour from a 32-bit top-down DIB whose alpha
// the system honours, an all-zero mask. nullptr when the image is empty or the calls fail.
HICON icon_from(const RgbaImage& source) {
  if (source.width <= 0 || source.height <= 0 ||
      source.pixels.size() < static_cast<size_t>(source.width) * source.height * 4) {
    return nullptr;
  }
  const RgbaImage image =
      windows::fit_tray_image(source, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = image.width;
  header.bV5Height = -image.height;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                    &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!colour || !bits) {
    if (colour) DeleteObject(colour);
    return nullptr;
  }
  auto* out = static_cast<uint8_t*>(bits);
  const size_t count = static_cast<size_t>(image.width) * image.height;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = image.pixels.data() + i * 4;
    out[i * 4 + 0] = p[2];
    out[i * 4 + 1] = p[1];
    out[i * 4 + 2] = p[0];
    out[i * 4 + 3] = p[3];
  }
  HBITMAP mask = CreateBitmap(image.width, image.height, 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON icon = mask ? CreateIconIndirect(&info) : nullptr;
  DeleteObject(colour);
  if (mask) DeleteObject(mask);
  return icon;
}

// The tooltip field holds 127 characters and its NUL; a surrogate pair is never cut.
void copy_tip(const std::string& title, wchar_t (&tip)[128]) {
  std::wstring wide = to_wide(title);
  if (wide.size() > 127) {
    wide.resize(127);
    if (wide.back() >= 0xD800 && wide.back() <= 0xDBFF) wide.pop_back();
  }
  std::fill(std::begin(tip), std::end(tip), L'\0');
  std::copy(wide.begin(), wide.end(), tip);
}

// Everything the icon's thread uses; shared with the handle so that either may go first
// (an action that quits the program destroys the handle on this very thread).
struct IconState {
  TrayIconSetup setup;
  HICON icons[3] = {nullptr, nullptr, nullptr};  // recording, paused, problem
  HWND window = nullptr;
  UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");

  std::mutex mu;  // the fields below, set from any thread
  TrayState state = TrayState::Recording;
  std::string title;
  bool stopping = false;

  ~IconState() {
    for (HICON icon : icons) {
      if (icon) DestroyIcon(icon);
    }
  }

  HICON icon_for(TrayState s) const {
    const HICON chosen = icons[static_cast<int>(s)];
    return chosen ? chosen : (icons[0] ? icons[0] : LoadIconW(nullptr, IDI_APPLICATION));
  }

  NOTIFYICONDATAW data(UINT flags) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = window;
    nid.uID = kIconId;
    nid.uFlags = flags;
    nid.uCallbackMessage = kCallbackMessage;
    std::lock_guard lock(mu);
    nid.hIcon = icon_for(state);
    copy_tip(title, nid.szTip);
    return nid;
  }

  bool add() {
    NOTIFYICONDATAW nid = data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
    if (!Shell_NotifyIconW(NIM_ADD, &nid)) return false;
    nid.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &nid);
    return true;
  }

  void remove() {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = window;
    nid.uID = kIconId;
    Shell_NotifyIconW(NIM_DELETE, &nid);
  }

  // The tray's menu as it stands now (the paused-only items only while paused); the
  // chosen item's action, or none.
  std::function<void()> choose_from_menu() {
    bool paused;
    {
      std::lock_guard lock(mu);
      paused = state == TrayState::Paused;
    }
    std::vector<const std::function<void()>*> actions;
    std::vector<HMENU> submenus;
    auto fill = [&](auto& self, HMENU menu, const std::vector<TrayMenuItem>& items) -> void {
      for (const auto& item : items) {
        if (item.only_while_paused && !paused) continue;
        const std::wstring label = to_wide(item.label);
        if (!item.submenu.empty()) {
          HMENU sub = CreatePopupMenu();
          submenus.push_back(sub);
          self(self, sub, item.submenu);
          AppendMenuW(menu, MF_STRING | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), label.c_str());
        } else {
          actions.push_back(&item.action);
          AppendMenuW(menu, MF_STRING, actions.size(), label.c_str());
        }
      }
    };
    HMENU menu = CreatePopupMenu();
    fill(fill, menu, setup.items);
    POINT at{};
    GetCursorPos(&at);
    // Without the foreground the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(window);
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN,
                         at.x, at.y, window, nullptr));
    PostMessageW(window, WM_NULL, 0, 0);
    DestroyMenu(menu);  // its submenus with it
    if (chosen == 0 || chosen > actions.size()) return {};
    return *actions[chosen - 1];
  }
};

LRESULT CALLBACK icon_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* icon = reinterpret_cast<IconState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!icon) return DefWindowProcW(window, message, wparam, lparam);
  if (message == kCallbackMessage) {
    // Version 4: the event in the low word. The menu opens on a right click (or the
    // keyboard's menu key); the menu has no default item, so a left click does nothing.
    const UINT event = LOWORD(lparam);
    if (event == WM_CONTEXTMENU || event == WM_RBUTTONUP) {
      if (const auto action = icon->choose_from_menu()) {
        try {
          action();
        } catch (...) {
          // The program shows its own errors; the icon stays.
        }
      }
    }
    return 0;
  }
  if (message == kShowStateMessage) {
    NOTIFYICONDATAW nid = icon->data(NIF_ICON | NIF_TIP | NIF_SHOWTIP);
    Shell_NotifyIconW(NIM_MODIFY, &nid);
    return 0;
  }
  if (message == kStopMessage) {
    icon->remove();
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  if (message == icon->taskbar_created && icon->taskbar_created != 0) {
    icon->add();  // Explorer restarted and forgot every icon
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void register_window_class() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = icon_window_procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kNotifyIconWindowClass;
    RegisterClassExW(&wc);
  });
}

class NotifyIcon final : public TrayIcon {
 public:
  explicit NotifyIcon(TrayIconSetup setup) : state_(std::make_shared<IconState>()) {
    state_->setup = std::move(setup);
    state_->title = state_->setup.title;
    std::promise<std::string> started;  // empty text: running
    auto result = started.get_future();
    thread_ = std::thread([state = state_, &started] { run(state, started); });
    const std::string error = result.get();
    if (!error.empty()) {
      thread_.join();
      throw std::runtime_error(error);
    }
  }

  ~NotifyIcon() override { stop(); }

  void stop() override {
    {
      std::lock_guard lock(state_->mu);
      if (!state_->stopping) {
        state_->stopping = true;
        PostMessageW(state_->window, kStopMessage, 0, 0);
      }
    }
    if (!thread_.joinable()) return;
    if (std::this_thread::get_id() == thread_.get_id()) {
      // Called from a menu action: the loop ends after it returns, on the state it shares.
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  void show_state(TrayState state, const std::string& title) override {
    std::lock_guard lock(state_->mu);
    state_->state = state;
    state_->title = title;
    if (!state_->stopping) PostMessageW(state_->window, kShowStateMessage, 0, 0);
  }

 private:
  static void run(std::shared_ptr<IconState> state, std::promise<std::string>& started) {
    state->icons[0] = icon_from(state->setup.image);
    state->icons[1] = icon_from(state->setup.paused_image);
    state->icons[2] = icon_from(state->setup.problem_image);
    register_window_class();
    // A hidden top-level window rather than a message-only one: only top-level windows
    // hear that Explorer restarted.
    state->window = CreateWindowExW(0, kNotifyIconWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0,
                                    nullptr, nullptr, GetModuleHandleW(nullptr), state.get());
    if (!state->window) {
      started.set_value("无法创建托盘窗口：" + windows::win_error_text(GetLastError()));
      return;
    }
    if (!state->add()) {
      const DWORD error = GetLastError();
      DestroyWindow(state->window);
      started.set_value("Shell_NotifyIconW 添加图标失败：" + windows::win_error_text(error));
      return;
    }
    started.set_value("");
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  std::shared_ptr<IconState> state_;
  std::thread thread_;
};

class NotificationAreaTray final : public TrayIconFacility {
 public:
  std::string name() const override { return "Shell_NotifyIconW"; }
  std::optional<std::string> unavailable_reason() const override { return std::nullopt; }
  std::unique_ptr<TrayIcon> start(TrayIconSetup setup) override {
    return std::make_unique<NotifyIcon>(std::move(setup));
  }
};

}  // namespace

namespace windows {

RgbaImage fit_tray_image(const RgbaImage& image, int width, int height) {
  if (width <= 0 || height <= 0 || (image.width <= width && image.height <= height)) return image;
  RgbaImage out{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    const int y0 = y * image.height / height,
              y1 = std::max(y0 + 1, (y + 1) * image.height / height);
    for (int x = 0; x < width; ++x) {
      const int x0 = x * image.width / width, x1 = std::max(x0 + 1, (x + 1) * image.width / width);
      unsigned long long r = 0, g = 0, b = 0, a = 0, n = 0;
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx, ++n) {
          const uint8_t* p = image.pixels.data() + (static_cast<size_t>(sy) * image.width + sx) * 4;
          r += p[0] * p[3];
          g += p[1] * p[3];
          b += p[2] * p[3];
          a += p[3];
        }
      }
      uint8_t* d = out.pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
      if (a > 0) {
        d[0] = static_cast<uint8_t>(r / a);
        d[1] = static_cast<uint8_t>(g / a);
        d[2] = static_cast<uint8_t>(b / a);
      }
      d[3] = static_cast<uint8_t>(a / n);
    }
  }
  return out;
}

}  // namespace windows

std::unique_ptr<TrayIconFacility> make_notification_area_tray() {
  return std::make_unique<NotificationAreaTray>();
}

}  // namespace kestrel
