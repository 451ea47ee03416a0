#pragma once
// The operating system is a value handed to logic, so one test run on Linux can
// exercise the Windows, macOS and "other" branches alike.
#include <string_view>

namespace kestrel {

enum class Os { Windows, MacOS, Other };

// The system this binary was built for.
constexpr Os host_os() {
#if defined(_WIN32)
  return Os::Windows;
#elif defined(__APPLE__)
  return Os::MacOS;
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
    case Os::Other:
      return "Linux";
  }
  return "Linux";
}

}  // namespace kestrel
