#pragma once
// The operations the web page may call on the desktop API, with their argument names in
// order. The page passes arguments as an ordered list; these names say what each
// position means (and are what the page code uses).
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

struct DesktopApiMethod {
  std::string_view name;
  std::vector<std::string_view> args;
};

// The registered operation table (`_DESKTOP_API_METHODS`), in table order: 35 entries.
const std::vector<DesktopApiMethod>& desktop_api_methods();

// Further operations of the API object that the page reaches besides the table.
const std::vector<DesktopApiMethod>& further_desktop_api_methods();

// The table entry or the further operation of that name; nullptr when there is none.
const DesktopApiMethod* find_desktop_api_method(std::string_view name);

// The table's operation names in order, joined by ", " (for the start-up console line).
std::string describe_desktop_api_methods();

}  // namespace kestrel
