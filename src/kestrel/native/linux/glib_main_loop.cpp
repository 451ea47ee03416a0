#include "kestrel/native/linux/glib_main_loop.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <atomic>
#include <csignal>
#include <vector>

namespace kestrel {
namespace {

constexpr int kFinalTurns = 100;

class GlibMainLoop final : public MainThreadLoop {
 public:
  explicit GlibMainLoop(bool init_gtk) : loop_(g_main_loop_new(nullptr, FALSE)) {
    if (init_gtk) gtk_init_check(nullptr, nullptr);
  }

  ~GlibMainLoop() override {
    for (const guint source : signal_sources_) g_source_remove(source);
    g_main_loop_unref(loop_);
  }

  bool run() override {
    // The handlers stay until this object goes: an interrupt repeated during the shutdown
    // must not cut the final upload short.
    if (signal_sources_.empty()) {
      signal_sources_ = {g_unix_signal_add(SIGINT, &GlibMainLoop::on_signal, this),
                         g_unix_signal_add(SIGTERM, &GlibMainLoop::on_signal, this)};
    }
    if (!quit_requested_) g_main_loop_run(loop_);
    // Work queued for this thread just before the end still runs, a bounded number of turns.
    for (int turn = 0; turn < kFinalTurns && g_main_context_iteration(nullptr, FALSE); ++turn) {
    }
    return interrupted_;
  }

  void quit() override {
    quit_requested_ = true;
    g_main_loop_quit(loop_);
    // A quit from another thread just before the loop starts would be lost: the loop's
    // own context quits it again once it runs.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        g_main_loop_ref(loop_),
        [](gpointer loop) { g_main_loop_unref(static_cast<GMainLoop*>(loop)); });
  }

 private:
  static gboolean on_signal(gpointer self) {
    auto* loop = static_cast<GlibMainLoop*>(self);
    loop->interrupted_ = true;
    loop->quit();
    return G_SOURCE_CONTINUE;
  }

  GMainLoop* loop_;
  std::vector<guint> signal_sources_;
  std::atomic<bool> quit_requested_{false};
  bool interrupted_ = false;
};

}  // namespace

std::unique_ptr<MainThreadLoop> make_glib_main_loop(bool init_gtk) {
  return std::make_unique<GlibMainLoop>(init_gtk);
}

}  // namespace kestrel
