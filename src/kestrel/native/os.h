#pragma once
// The operating system is a value handed to logic, so one test run on Linux can
// exercise the Windows, macOS, Linux and "other" branches alike. Linux has desktop
// facilities of its own (monitors, autostart, packages); `Other` is any further system,
// which gets the plain fallbacks.
#include <string_view>

namespace kestrel {

enum class Os { Windows, MacOS, Linux, Other };

// The system this binary was built for.
constexpr Os host_os() {
#if defined(_WIN32)
  return Os::Windows;
#elif defined(__APPLE__)
  return Os::MacOS;
#elif defined(__linux__)
  return Os::Linux;
#else
  return Os::Other;
#endif
}

constexpr std::string_view os_name(Os os) {
  switch (os) {
    case Os::Windows:
      return "Windows";
    case Os::MacOS:
      return "macOS";
    case Os::Linux:
    case Os::Other:
      return "Linux";
  }
  return "Linux";
}

// The installers the update service offers: "macos", "linux" (a Debian package), and
// "windows" everywhere else.
constexpr std::string_view update_platform_name(Os os) {
  switch (os) {
    case Os::MacOS:
      return "macos";
    case Os::Linux:
      return "linux";
    case Os::Windows:
    case Os::Other:
      break;
  }
  return "windows";
}

}  // namespace kestrel
