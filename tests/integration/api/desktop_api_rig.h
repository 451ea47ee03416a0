#pragma once
// A DesktopWebApi wired as the program wires it, with the real cloud client talking to a
// devcloud server on an ephemeral loopback port, the real recorder (its screen and model
// are fakes), the real update manager and start-at-login code, and fakes for the window,
// the monitor list and the system opener.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devcloud/server.h"
#include "kestrel/api/desktop_api/desktop_web_api.h"
#include "kestrel/native/process_runner.h"
#include "kestrel/native/window.h"
#include "kestrel/util/clock.h"
#include "rig_recorder.h"
#include "support/recorder_fakes.h"
#include "support/temp_dir.h"

namespace kestrel {
class CloudAPI;
struct AppPaths;
}  // namespace kestrel

namespace kestrel::test {

inline constexpr const char* kPhone = "13900000001";
inline constexpr const char* kBoundDevice = "device-aaaa";

class FakeWindow : public DesktopWindow {
 public:
  void show() override { record("show"); }
  void hide() override { record("hide"); }
  void restore() override { record("restore"); }
  void destroy() override { record("destroy"); }
  void evaluate_js(const std::string& script) override { record("js:" + script); }
  // Titles are kept apart: every state change sets one, whatever else a test looks at.
  void set_title(const std::string& title) override {
    std::lock_guard lock(mu);
    titles_.push_back(title);
  }
  std::vector<std::string> titles() {
    std::lock_guard lock(mu);
    return titles_;
  }
  void hide_later(std::chrono::milliseconds delay) override {
    record("hide_later:" + std::to_string(delay.count()));
  }
  std::optional<std::string> save_file_dialog(const std::string& suggested_name) override {
    record("dialog:" + suggested_name);
    std::lock_guard lock(mu);
    if (dialog_error) throw std::runtime_error(*dialog_error);
    return dialog_answer;
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu);
    return calls_;
  }

  std::mutex mu;
  std::optional<std::string> dialog_answer;
  std::optional<std::string> dialog_error;
  bool fail = false;  // every call but the dialog throws

 private:
  void record(const std::string& call) {
    std::lock_guard lock(mu);
    calls_.push_back(call);
    if (fail) throw std::runtime_error("window gone");
  }
  std::vector<std::string> calls_;
  std::vector<std::string> titles_;
};

class FakeMonitors : public MonitorLister {
 public:
  std::vector<MonitorSummary> list_monitors() override {
    if (fail) throw std::runtime_error("display server gone");
    return monitors;
  }
  std::optional<ScreenCastState> screen_cast_state() override { return cast; }
  bool request_screen_cast() override {
    if (!cast) return false;
    ++cast_requests;
    cast->grant = ScreenCastGrant::Requesting;
    return true;
  }
  std::vector<MonitorSummary> monitors = {{0, 1920, 1080, true, ""}, {1, 2560, 1440, false, ""}};
  bool fail = false;
  std::optional<ScreenCastState> cast;  // nullopt: a desktop that needs no consent
  int cast_requests = 0;
};

// The system opener of the outside pages.
class FakeOpener : public ProcessRunner {
 public:
  ProcessResult run(const std::vector<std::string>&, std::chrono::seconds) override { return {}; }
  bool spawn_detached(const std::vector<std::string>& argv, std::string* error) override {
    std::lock_guard lock(mu);
    spawned.push_back(argv);
    if (fail && error) *error = "FileNotFoundError: no opener";
    return !fail;
  }
  std::mutex mu;
  std::vector<std::vector<std::string>> spawned;
  bool fail = false;
};

struct RigOptions {
  Os os = Os::Other;
  bool signed_in = true;                // user_config.json names the seeded user
  bool bound_device = true;             // .device_id holds the seeded, bound device
  Json seed = nullptr;                  // null: the default seed
  Json config = nullptr;                // config.json (null: none)
  std::string stored_ark_key = "";      // integrations.json key
  bool cloud_reachable = true;          // false: the client points at a closed port
  std::string host_name = "office-pc";  // with hardware address 44:55: the seeded device
  bool return_key_capture = true;       // false: a session without global keys (Wayland)
};

class ApiRig {
 public:
  explicit ApiRig(RigOptions options = {});
  ~ApiRig();

  DesktopWebApi& api() { return *api_; }
  // The page's call: the method name and its argument list.
  Json call(const std::string& method, const Json& args = Json::array()) {
    return api_->dispatch(method, args);
  }
  CloudAPI& cloud();
  const AppPaths& paths();
  devcloud::Server& server() { return *server_; }
  RecorderBundle& recorder() { return *recorder_; }
  // Status lines without their time stamps.
  std::vector<std::string> status_lines();
  bool has_status(const std::string& line) { return count_status(line) > 0; }
  size_t count_status(const std::string& line);
  // Stores one activity record for this computer through the client.
  void save_log(Json record);

  FakeClock clock;
  TempDir dir;
  FakeWindow window;
  FakeMonitors monitors;
  FakeOpener opener;

 private:
  struct Parts;
  std::unique_ptr<devcloud::Server> server_;
  std::optional<ScopedEnv> model_endpoint_;  // reports ask the server's model stub
  std::unique_ptr<Parts> parts_;
  std::unique_ptr<RecorderBundle> recorder_;
  std::unique_ptr<DesktopWebApi> api_;
};

}  // namespace kestrel::test
