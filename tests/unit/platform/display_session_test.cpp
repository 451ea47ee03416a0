#include "kestrel/native/display_session.h"

#include <gtest/gtest.h>

#include <map>

namespace kestrel {
namespace {

TEST(DisplaySession, DecidesFromTheSessionEnvironment) {
  using K = DisplaySessionKind;
  struct Case {
    std::map<std::string, std::string> env;
    K want;
  };
  const Case cases[] = {
      {{}, K::None},
      {{{"DISPLAY", ":0"}}, K::X11},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, K::Wayland},
      // Xwayland beside a compositor: the native session wins, whatever the order.
      {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}, K::Wayland},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-1"}},
       K::Wayland},
      // An X session that inherited a compositor's socket name stays X11.
      {{{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}, K::X11},
      // A session type whose display is not set falls back to what is reachable.
      {{{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}}, K::X11},
      {{{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}}, K::Wayland},
      {{{"XDG_SESSION_TYPE", "tty"}}, K::None},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, K::None},
  };
  for (const auto& c : cases) {
    auto lookup = [&](const std::string& name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    const DisplaySession s = detect_display_session(lookup);
    std::string env_text;
    for (const auto& [k, v] : c.env) env_text += k + "=" + v + " ";
    EXPECT_EQ(display_session_name(s.kind), display_session_name(c.want)) << env_text;
  }
  const DisplaySession s = detect_display_session([](const std::string& n) {
    return n == "DISPLAY" ? std::optional<std::string>(":3") : std::optional<std::string>("w-9");
  });
  EXPECT_EQ(s.x_display, ":3");
  EXPECT_EQ(s.wayland_display, "w-9");
  EXPECT_EQ(detect_display_session(nullptr).kind, DisplaySessionKind::None);
}

}  // namespace
}  // namespace kestrel
