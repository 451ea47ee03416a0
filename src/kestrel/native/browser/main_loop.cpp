#include "kestrel/native/browser/main_loop.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>

namespace kestrel {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void note_interrupt(int) {
  g_interrupted = 1;
}

// A signal handler may only set a flag; the wait looks at it a few times a second.
constexpr auto kInterruptCheck = std::chrono::milliseconds(200);

class WaitingMainLoop final : public MainThreadLoop {
 public:
  bool run() override {
    // The handlers stay for the rest of the process: an interrupt repeated during the
    // shutdown that follows must not cut the final upload short.
    std::signal(SIGINT, &note_interrupt);
    std::signal(SIGTERM, &note_interrupt);
    std::unique_lock lock(mu_);
    while (!quit_) {
      if (g_interrupted) {
        g_interrupted = 0;
        return true;
      }
      cv_.wait_for(lock, kInterruptCheck);
    }
    return false;
  }

  void quit() override {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
};

}  // namespace

std::unique_ptr<MainThreadLoop> make_waiting_main_loop() {
  return std::make_unique<WaitingMainLoop>();
}

}  // namespace kestrel
