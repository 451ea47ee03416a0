// The macOS error-output filter: a pipe in place of descriptor 2, relayed by a thread.
#include "kestrel/macos_lifecycle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestrel/util/error_text.h"
#include "kestrel/util/stop_event.h"

namespace kestrel {
namespace {

struct FilterState {
  std::mutex mu;
  bool installed = false;
  int saved_fd = -1;
  int read_fd = -1;
  std::thread relay;
};

FilterState& filter_state() {
  static auto* state = new FilterState();  // lives until the process ends
  return *state;
}

// Replaces invalid UTF-8 with U+FFFD, only to look for the markers in the text.
std::string decode_lossy(std::string_view bytes) {
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    size_t len = c < 0x80           ? 1
                 : (c >> 5) == 0x6  ? 2
                 : (c >> 4) == 0xE  ? 3
                 : (c >> 3) == 0x1E ? 4
                                    : 0;
    bool ok = len > 0 && i + len <= bytes.size();
    for (size_t k = 1; ok && k < len; ++k) {
      ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    }
    if (ok) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the line is lost; nothing else can report it
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void pass_on(int out_fd, std::string_view line) {
  if (is_macos_stderr_noise(decode_lossy(line))) return;
  write_all(out_fd, line);
}

}  // namespace

bool is_macos_stderr_noise(std::string_view line) {
  return line.find("IMKCFRunLoopWakeUpReliable") != std::string_view::npos &&
         line.find("error messaging the mach port") != std::string_view::npos;
}

void relay_filtered_stderr(int in_fd, int out_fd) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(in_fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
      pass_on(out_fd, std::string_view(buffer).substr(start, nl + 1 - start));
    }
    buffer.erase(0, start);
  }
  if (!buffer.empty()) pass_on(out_fd, buffer);
}

void install_macos_stderr_noise_filter(Os os) {
  if (os != Os::MacOS) return;
  auto& state = filter_state();
  std::lock_guard lock(state.mu);
  if (state.installed) return;
  const int saved = ::dup(STDERR_FILENO);
  if (saved < 0) return;
  int fds[2];
  if (::pipe(fds) != 0) {
    ::close(saved);
    return;
  }
  if (::dup2(fds[1], STDERR_FILENO) < 0) {
    ::close(saved);
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  ::close(fds[1]);
  ::fcntl(saved, F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  state.installed = true;
  state.saved_fd = saved;
  state.read_fd = fds[0];
  state.relay = std::thread([in = fds[0], out = saved] {
    pthread_setname_np(pthread_self(), "stderr-filter");
    relay_filtered_stderr(in, out);
  });
}

void drain_macos_stderr_noise_filter() {
  auto& state = filter_state();
  std::lock_guard lock(state.mu);
  if (!state.installed || !state.relay.joinable()) return;
  // Point descriptor 2 back at the real error output: the pipe's last writer goes away,
  // so the relay sees the end after passing on what is buffered.
  ::dup2(state.saved_fd, STDERR_FILENO);
  state.relay.join();
}

}  // namespace kestrel
