#pragma once
// Start at login on Linux desktops: an XDG autostart entry in the user's configuration
// folder, which GNOME, KDE, Xfce and the other session managers read at login.
#include <filesystem>
#include <string>
#include <vector>

namespace kestrel {

inline constexpr const char* XDG_AUTOSTART_FILENAME = "kestrel-assistant.desktop";

// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart when the variable is unset, empty or
// not an absolute path (as the base directory rules say).
std::filesystem::path xdg_autostart_dir(const std::string& xdg_config_home,
                                        const std::filesystem::path& home);

// One argument of an Exec line: kept as it is when it holds no reserved character,
// otherwise in double quotes with ", `, $ and \ escaped; a % is always doubled.
std::string quote_exec_argument(const std::string& argument);
// The Exec value as it is stored in the file: the quoted arguments joined by blanks, with
// the string-level escapes of the file format applied on top (\\ for \, \n, \t, \r).
std::string desktop_exec_value(const std::vector<std::string>& argv);

// The whole entry for `argv`: Type, Name (with a Chinese name), Comment, Exec, Icon,
// Terminal, X-GNOME-Autostart-enabled=true.
std::string build_xdg_autostart_entry(const std::vector<std::string>& argv);

// Whether the entry text starts exactly `argv`: its Exec equals desktop_exec_value(argv),
// and neither Hidden=true nor X-GNOME-Autostart-enabled=false turns it off.
bool xdg_autostart_entry_enabled(const std::string& text, const std::vector<std::string>& argv);

}  // namespace kestrel
