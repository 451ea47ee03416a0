/*
 * Workers started in the constructor loop over one mutex-guarded queue. submit appends to it,
 * shutdown_nowait sets stopping and takes whatever is queued, and shutdown joins the workers.
 */
#include "kestrel/util/executor.h"

#include "kestrel/util/error_text.h"

namespace kestrel {

Executor::Executor(size_t workers, std::string name) : name_(std::move(name)) {
  workers_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { worker_loop(); });
}

Executor::~Executor() { shutdown(); }

// Exceptions from on_done are swallowed here, so a throwing completion action cannot end a worker
// thread or escape from submit or shutdown.
void Executor::finish(Item& item, const TaskResult& result) {
  if (!item.done) return;
  try {
    item.done(result);
  } catch (...) {
    // A completion action must not take a worker down with it.
  }
}

bool Executor::submit(Work work, Done on_done) {
  {
    std::lock_guard g(mu_);
    if (!stopping_) {
      queue_.push_back(Item{std::move(work), std::move(on_done)});
      cv_.notify_one();
      return true;
    }
  }
  // The refused item's on_done runs after the lock is released, so it may call back into this
  // executor without deadlocking.
  Item item{std::move(work), std::move(on_done)};
  finish(item, TaskResult{TaskOutcome::Cancelled, {}});
  return false;
}

void Executor::worker_loop() {
  while (true) {
    Item item;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // stopping_ is tested before the queue, so a worker never starts a queued item after
      // shutdown has begun; those items are cancelled by shutdown_nowait instead.
      if (stopping_) return;  // shutdown cancels whatever is still queued
      item = std::move(queue_.front());
      queue_.pop_front();
      // Counted under the same lock as the pop and uncounted only after on_done, so queued() plus
      // running() never misses an item in between.
      ++running_;
    }
    TaskResult result;
    try {
      if (item.work) item.work();
    } catch (...) {
      result = TaskResult{TaskOutcome::Failed, current_error_text()};
    }
    finish(item, result);
    {
      std::lock_guard g(mu_);
      --running_;
    }
  }
}

void Executor::shutdown_nowait() {
  std::deque<Item> cancelled;
  {
    std::lock_guard g(mu_);
    stopping_ = true;
    cancelled.swap(queue_);
  }
  cv_.notify_all();
  for (auto& item : cancelled) finish(item, TaskResult{TaskOutcome::Cancelled, {}});
}

void Executor::shutdown() {
  {
    std::lock_guard g(mu_);
    if (joined_) return;
    joined_ = true;
  }
  shutdown_nowait();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
}

size_t Executor::queued() const {
  std::lock_guard g(mu_);
  return queue_.size();
}

size_t Executor::running() const {
  std::lock_guard g(mu_);
  return running_;
}

}  // namespace kestrel
