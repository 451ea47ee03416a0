#include "kestrel/backend/platform/xdg_autostart.h"

#include <string_view>

namespace kestrel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Key/value pairs of the [Desktop Entry] group; later duplicates win, as readers do.
std::vector<std::pair<std::string, std::string>> desktop_entry_keys(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> keys;
  bool in_group = false;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line = trim(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    keys.emplace_back(std::string(trim(line.substr(0, eq))),
                      std::string(trim(line.substr(eq + 1))));
  }
  return keys;
}

}  // namespace

fs::path xdg_autostart_dir(const std::string& xdg_config_home, const fs::path& home) {
  fs::path base(xdg_config_home);
  if (xdg_config_home.empty() || !base.is_absolute()) base = home / ".config";
  return base / "autostart";
}

std::string quote_exec_argument(const std::string& argument) {
  std::string doubled;
  for (char c : argument) {
    doubled += c;
    if (c == '%') doubled += '%';
  }
  if (!doubled.empty() && doubled.find_first_of(kReserved) == std::string::npos) return doubled;
  std::string quoted = "\"";
  for (char c : doubled) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string desktop_exec_value(const std::vector<std::string>& argv) {
  std::string command;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) command += ' ';
    command += quote_exec_argument(argv[i]);
  }
  // The file format's own escapes come on top of the Exec quoting.
  std::string value;
  for (char c : command) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

std::string build_xdg_autostart_entry(const std::vector<std::string>& argv) {
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=NorvaneAI Daily Report Assistant\n";
  text += "Name[zh_CN]=NorvaneAI日报助手\n";
  text += "Comment=Records your work and writes daily reports\n";
  text += "Comment[zh_CN]=记录工作内容并生成日报\n";
  text += "Exec=" + desktop_exec_value(argv) + "\n";
  text += "Icon=kestrel-assistant\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

bool xdg_autostart_entry_enabled(const std::string& text, const std::vector<std::string>& argv) {
  std::string exec;
  bool hidden = false;
  bool gnome_enabled = true;
  for (const auto& [key, value] : desktop_entry_keys(text)) {
    if (key == "Exec") exec = value;
    if (key == "Hidden") hidden = value == "true";
    if (key == "X-GNOME-Autostart-enabled") gnome_enabled = value != "false";
  }
  return !hidden && gnome_enabled && exec == desktop_exec_value(argv);
}

}  // namespace kestrel
