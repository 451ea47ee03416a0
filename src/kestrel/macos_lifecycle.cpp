#include "kestrel/macos_lifecycle.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestrel/util/error_text.h"
#include "kestrel/util/stop_event.h"

namespace kestrel {

std::jthread configure_macos_lifecycle(Os os, AppKitLifecycleApi* appkit, DesktopWindow* window,
                                       MacLifecycleHooks hooks, Clock& clock) {
  if (os != Os::MacOS) return {};
  auto print = hooks.print;
  if (appkit == nullptr || !appkit->available()) {
    print("未安装 AppKit 桥接，无法注入 macOS Dock 生命周期处理");
    return {};
  }
  return std::jthread([appkit, window, hooks = std::move(hooks), &clock](std::stop_token stop) {
    StopEvent pause(clock);
    std::stop_callback wake(stop, [&pause] { pause.set(); });
    std::optional<std::string> delegate;
    for (int attempt = 0; attempt < 50 && !stop.stop_requested(); ++attempt) {
      try {
        delegate = appkit->delegate_class_name();
      } catch (...) {
        delegate.reset();
      }
      if (delegate || attempt == 49) break;
      pause.wait_for(std::chrono::milliseconds(100));
    }
    if (!delegate) {
      hooks.print("超时：无法获取 NSApp.delegate，macOS 生命周期补丁未注入");
      return;
    }
    hooks.print("macOS 生命周期补丁 — 找到 Delegate 类: " + *delegate);
    auto reopen = [appkit, window, print = hooks.print]() -> bool {
      try {
        if (window) {
          window->restore();
          window->show();
        }
        appkit->activate_ignoring_other_apps();
      } catch (const std::exception& e) {
        print(std::string("恢复窗口异常: ") + e.what());
      } catch (...) {
        print("恢复窗口异常: 未知错误");
      }
      return true;
    };
    auto terminate = [window, hooks]() -> int {
      hooks.print("接收到退出请求 (Cmd+Q / Dock 右键退出)");
      if (hooks.allow_window_close) hooks.allow_window_close();
      try {
        if (hooks.stop_tray) hooks.stop_tray();
      } catch (...) {
      }
      try {
        if (window) window->destroy();
      } catch (const std::exception& e) {
        hooks.print(std::string("销毁窗口异常: ") + e.what());
      } catch (...) {
        hooks.print("销毁窗口异常: 未知错误");
      }
      return 1;  // NSTerminateNow
    };
    try {
      appkit->install_delegate_handlers(reopen, terminate);
      hooks.print("macOS 生命周期补丁注入成功");
    } catch (const std::exception& e) {
      hooks.print(std::string("macOS 生命周期补丁注入失败: ") + e.what());
    }
  });
}

}  // namespace kestrel
