#pragma once
// A fixed pool of workers taking work in submission order. Every submitted item's
// completion action runs exactly once: after the work, after it failed, or when the
// item is cancelled by shutdown.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrel {

enum class TaskOutcome { Completed, Failed, Cancelled };

struct TaskResult {
  TaskOutcome outcome = TaskOutcome::Completed;
  std::string error;  // "{kind}: {message}" when Failed
};

class Executor {
 public:
  using Work = std::function<void()>;
  using Done = std::function<void(const TaskResult&)>;

  Executor(size_t workers, std::string name);
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Queues the work. After shutdown the work is not run, on_done runs at once with
  // Cancelled, and the answer is false.
  bool submit(Work work, Done on_done = {});
  // Cancels queued items (their on_done runs with Cancelled), lets running items
  // finish and joins the workers. A second call does nothing. Must not be called from
  // one of this pool's own workers.
  void shutdown();
  // The first half of shutdown(): refuses new work and cancels queued items, but returns
  // without waiting for running items (a later shutdown() or the destructor joins).
  void shutdown_nowait();
  size_t queued() const;
  size_t running() const;
  const std::string& name() const { return name_; }

 private:
  struct Item {
    Work work;
    Done done;
  };
  void worker_loop();
  static void finish(Item& item, const TaskResult& result);

  std::string name_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  std::vector<std::thread> workers_;
  size_t running_ = 0;
  bool stopping_ = false;
  bool joined_ = false;
};

}  // namespace kestrel
