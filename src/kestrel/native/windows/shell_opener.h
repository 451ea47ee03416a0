#pragma once
// Opening a web address, a folder or a document the way the user's desktop does
// (ShellExecuteW): the default browser, Explorer, the program registered for the file.
#include <string>

namespace kestrel::windows {

// `target` is a URL or a path (UTF-8). False with *error ("{kind}: [WinError n] text")
// when the system could not open it. Nothing waits for what was started.
bool shell_open(const std::string& target, std::string* error);

}  // namespace kestrel::windows
