#pragma once
// Running outside commands (screencapture, open, xdg-open, installers). The argument
// vector goes to the program as it is: no shell ever parses it, so no text that reaches
// an argument can become a command of its own.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrel {

struct ProcessResult {
  bool started = false;    // the program was found and started
  int exit_code = -1;      // exit status; minus the signal number when a signal ended it
  std::string out, err;    // everything it wrote to standard output and standard error
  bool timed_out = false;  // it ran past the time-out and was killed
  std::string error;       // "{kind}: {message}" when it could not be started or timed out
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs argv[0] (looked up in PATH when it holds no slash) with standard input empty,
  // collects both outputs and waits for its end. Past the time-out the child (and only
  // that child, by its process id) is killed and the result says timed_out. Never throws.
  virtual ProcessResult run(const std::vector<std::string>& argv, std::chrono::seconds timeout) = 0;
  // Starts argv in its own session with standard streams on /dev/null and does not wait
  // for it; the child is reaped in the background so it never lingers as a zombie.
  // False with *error set ("{kind}: {message}") when it could not be started.
  virtual bool spawn_detached(const std::vector<std::string>& argv, std::string* error) = 0;
  // Whether `name` would be found by run and spawn_detached: a path holding a slash that
  // names an executable file, or an executable of that name in a folder of PATH.
  virtual bool program_exists(const std::string& name);
};

// ProcessResult::error for a run that went past its time-out, the same on every system.
std::string timeout_error(const std::vector<std::string>& argv, std::chrono::seconds timeout);

// Environment variables that the started programs get in place of this process's own:
// a value, or nullopt to leave the variable out.
using EnvironmentOverrides = std::vector<std::pair<std::string, std::optional<std::string>>>;

// posix_spawn based runner (Linux and macOS). `overrides` is asked at every start; without
// it the programs get this process's environment as it is.
std::unique_ptr<ProcessRunner> make_posix_process_runner(
    std::function<EnvironmentOverrides()> overrides = {});

}  // namespace kestrel
