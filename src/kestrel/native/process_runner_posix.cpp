#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "kestrel/native/process_runner.h"

extern char** environ;

namespace kestrel {
namespace {

std::string errno_kind(int err) {
  switch (err) {
    case ENOENT:
      return "FileNotFoundError";
    case EACCES:
    case EPERM:
      return "PermissionError";
    default:
      return "OSError";
  }
}

std::string start_error(int err, const std::string& program) {
  // Built piece by piece: a chain of + here trips a false -Wstringop-overflow in GCC 12.
  std::string text = errno_kind(err);
  text += ": [Errno ";
  text += std::to_string(err);
  text += "] ";
  text += std::strerror(err);
  text += ": '";
  text += program;
  text += "'";
  return text;
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// This process's environment ("NAME=value" entries) with `overrides` applied.
std::vector<std::string> environment_with(const EnvironmentOverrides& overrides) {
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& o : overrides) replaced = replaced || o.first == name;
    if (!replaced) entries.emplace_back(entry);
  }
  for (const auto& [name, value] : overrides) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

// Spawn attributes shared by both ways of starting: the child starts with default
// signal dispositions and an empty mask, whatever this process has set up.
class SpawnSetup {
 public:
  explicit SpawnSetup(bool new_session) {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
    sigset_t all, none;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setsigmask(&attr_, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr_, flags);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }

  // 0 or an errno value.
  int spawn(const std::vector<std::string>& argv, const EnvironmentOverrides& overrides,
            pid_t* pid) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (overrides.empty())
      return posix_spawnp(pid, args[0], &actions_, &attr_, args.data(), environ);
    const std::vector<std::string> entries = environment_with(overrides);
    std::vector<char*> envp;
    envp.reserve(entries.size() + 1);
    for (const auto& e : entries) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    return posix_spawnp(pid, args[0], &actions_, &attr_, args.data(), envp.data());
  }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

// Waits for the child without blocking past the deadline; true when it was reaped.
bool reap_until(pid_t pid, int* status, std::chrono::steady_clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    pid_t r = ::waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return true;  // already gone; nothing left to reap
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

class PosixProcessRunner final : public ProcessRunner {
 public:
  explicit PosixProcessRunner(std::function<EnvironmentOverrides()> overrides)
      : overrides_(std::move(overrides)) {}

  ProcessResult run(const std::vector<std::string>& argv, std::chrono::seconds timeout) override {
    ProcessResult result;
    if (argv.empty() || argv[0].empty()) {
      result.error = "ValueError: empty command";
      return result;
    }
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
      result.error = "OSError: pipe: " + std::string(std::strerror(errno));
      return result;
    }
    Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
      result.error = "OSError: pipe: " + std::string(std::strerror(errno));
      return result;
    }
    Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

    SpawnSetup setup(false);
    posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(setup.actions(), out_w.get(), 1);
    posix_spawn_file_actions_adddup2(setup.actions(), err_w.get(), 2);
    pid_t pid = -1;
    if (int rc = setup.spawn(argv, overrides(), &pid); rc != 0) {
      result.error = start_error(rc, argv[0]);
      return result;
    }
    result.started = true;
    out_w.reset();
    err_w.reset();

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timed_out = !collect(out_r, err_r, result, deadline);
    int status = 0;
    if (!timed_out && !reap_until(pid, &status, deadline)) timed_out = true;
    if (timed_out) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      result.timed_out = true;
      result.exit_code = exit_code_of(status);
      result.error = timeout_error(argv, timeout);
      return result;
    }
    result.exit_code = exit_code_of(status);
    return result;
  }

  bool spawn_detached(const std::vector<std::string>& argv, std::string* error) override {
    if (argv.empty() || argv[0].empty()) {
      if (error) *error = "ValueError: empty command";
      return false;
    }
    SpawnSetup setup(true);
    posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(setup.actions(), 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(setup.actions(), 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (int rc = setup.spawn(argv, overrides(), &pid); rc != 0) {
      if (error) *error = start_error(rc, argv[0]);
      return false;
    }
    // The child lives on by itself; this thread only collects its exit status.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return true;
  }

 private:
  EnvironmentOverrides overrides() const {
    return overrides_ ? overrides_() : EnvironmentOverrides();
  }

  // Reads both pipes until both are closed; false when the deadline came first.
  static bool collect(Fd& out_r, Fd& err_r, ProcessResult& result,
                      std::chrono::steady_clock::time_point deadline) {
    bool out_open = true, err_open = true;
    char buf[16384];
    while (out_open || err_open) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fds[2];
      nfds_t n = 0;
      if (out_open) fds[n++] = {out_r.get(), POLLIN, 0};
      if (err_open) fds[n++] = {err_r.get(), POLLIN, 0};
      int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      for (nfds_t i = 0; i < n; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        bool is_out = fds[i].fd == out_r.get();
        ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
        if (got > 0) {
          (is_out ? result.out : result.err).append(buf, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          (is_out ? out_open : err_open) = false;
        }
      }
    }
    return true;
  }

  std::function<EnvironmentOverrides()> overrides_;
};

}  // namespace

bool ProcessRunner::program_exists(const std::string& name) {
  if (name.empty()) return false;
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

std::unique_ptr<ProcessRunner> make_posix_process_runner(
    std::function<EnvironmentOverrides()> overrides) {
  return std::make_unique<PosixProcessRunner>(std::move(overrides));
}

}  // namespace kestrel
