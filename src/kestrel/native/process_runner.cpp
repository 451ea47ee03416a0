#include "kestrel/native/process_runner.h"

namespace kestrel {

std::string timeout_error(const std::vector<std::string>& argv, std::chrono::seconds timeout) {
  std::string text = "TimeoutExpired: Command '[";
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) text += ", ";
    text += "'" + argv[i] + "'";
  }
  text += "]' timed out after " + std::to_string(timeout.count()) + " seconds";
  return text;
}

}  // namespace kestrel
