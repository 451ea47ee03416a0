// Screen-recording consent as the page sees it: on a Wayland desktop the user grants it
// once through the desktop's own dialog, started from the page's button (the dialog needs
// the program's window in front).
#include "kestrel/api/desktop_api/desktop_web_api.h"

namespace kestrel {
namespace {

const char* grant_name(ScreenCastGrant grant) {
  switch (grant) {
    case ScreenCastGrant::Needed:
      return "needed";
    case ScreenCastGrant::Requesting:
      return "requesting";
    case ScreenCastGrant::Granted:
      return "granted";
    case ScreenCastGrant::Fallback:
      return "fallback";
  }
  return "needed";
}

Json state_json(const std::optional<ScreenCastState>& state) {
  if (!state) return Json{{"needed", false}, {"state", "not_needed"}, {"detail", ""}};
  return Json{{"needed", state->grant == ScreenCastGrant::Needed ||
                             state->grant == ScreenCastGrant::Requesting},
              {"state", grant_name(state->grant)},
              {"detail", state->detail}};
}

}  // namespace

Json DesktopWebApi::get_screen_recording_state() {
  return state_json(deps_.monitors.screen_cast_state());
}

Json DesktopWebApi::request_screen_recording() {
  const bool asked = deps_.monitors.request_screen_cast();
  Json answer{{"ok", asked},
              {"message", asked ? "已请求屏幕录制权限，请在系统对话框中选择要共享的显示器"
                                : "当前桌面无需授予屏幕录制权限"}};
  const Json state = state_json(asked ? deps_.monitors.screen_cast_state() : std::nullopt);
  for (auto& [key, value] : state.items()) answer[key] = value;
  return answer;
}

}  // namespace kestrel
