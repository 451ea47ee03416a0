#include "support/own_xvfb.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

extern char** environ;

namespace kestrel::test {

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string dirs = path;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (::access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

OwnXvfb::OwnXvfb(int width, int height) {
  const int first = 200 + static_cast<int>(::getpid() % 500);
  for (int n = first; n < first + 20 && display_.empty(); ++n) {
    std::string id = std::to_string(n);
    if (std::filesystem::exists("/tmp/.X" + id + "-lock") ||
        std::filesystem::exists("/tmp/.X11-unix/X" + id)) {
      continue;
    }
    start(":" + id, width, height);
  }
}

OwnXvfb::~OwnXvfb() {
  stop();
}

void OwnXvfb::start(const std::string& display, int width, int height) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  std::string fd_text = std::to_string(fds[1]);
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> args = {"Xvfb", display, "-displayfd", fd_text, "-screen",
                                   "0",    screen,  "-nolisten",  "tcp",   "-noreset"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // Xvfb writes the display number once it accepts connections, or exits.
  std::string number;
  char c;
  while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) {
    stop();
  } else {
    display_ = ":" + number;
  }
}

void OwnXvfb::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

}  // namespace kestrel::test
