#pragma once
// DesktopWebApi: everything the web page can ask of the program. Each operation takes
// JSON-like values and answers with a JSON result map; `dispatch` is the one entry the
// window's script bridge (and the tests) call with an operation name and the page's
// argument list. Nothing here knows the window toolkit: the window is a facade.
//
// Calls arrive on the bridge's threads, several at a time. The object keeps little
// state of its own (window, tray, the closing flag, the token figures cache, the paths
// the user picked for PDFs); everything else lives in the parts it is given.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/api/desktop_api/log_row_cache.h"
#include "kestrel/api/desktop_api/pdf_export.h"
#include "kestrel/api/desktop_api/ports.h"
#include "kestrel/desktop_backend.h"
#include "kestrel/native/os.h"
#include "kestrel/native/window.h"
#include "kestrel/util/clock.h"
#include "kestrel/util/json.h"
#include "kestrel/util/stop_event.h"

namespace kestrel {

class CloudAPI;
class PrivacyRules;
class ProcessRunner;
struct AppPaths;

inline constexpr const char* APP_NAME = "NorvaneAI日报助手";
inline constexpr const char* kMinimizedWithoutTrayLine = "窗口已最小化（未检测到系统托盘）";
// The outside page of the second browser button; deployment setting like the cloud address.
inline constexpr const char* LOBSTER_PAGE_URL_ENV = "VANTOR_LOBSTER_PAGE_URL";
inline constexpr const char* DEFAULT_LOBSTER_PAGE_URL = "https://openclaw.ai/";

// The root page of the cloud service's host ("https://host:port/" of ".../api").
std::string download_page_url_for(const std::string& api_base);
// LOBSTER_PAGE_URL: the environment's value when set, else the built-in page.
std::string lobster_page_url();

struct DesktopApiDeps {
  Clock& clock;
  Os os;
  CloudAPI& cloud;
  const AppPaths& paths;
  RecorderControl& recorder;
  MonitorLister& monitors;
  StartupControl& startup;
  UpdateControl& updates;
  ReportStore& reports;
  ProcessRunner& processes;
  std::filesystem::path home;  // for the legacy log folder of older macOS installs
  std::string download_page_url;
  std::string lobster_page_url;
  // Whether a Return-key press can trigger a capture in this session (never on
  // Wayland): the page promises it only then.
  bool return_key_capture = true;
  // The windows that are never captured; null: the privacy page reports it unavailable.
  PrivacyRules* privacy = nullptr;
};

class DesktopWebApi final : public DesktopBackend {
 public:
  explicit DesktopWebApi(DesktopApiDeps deps);
  ~DesktopWebApi() override;
  DesktopWebApi(const DesktopWebApi&) = delete;
  DesktopWebApi& operator=(const DesktopWebApi&) = delete;

  // The page's one entry: `args` is the positional argument list (null or a list).
  // Throws ApiCallError, whose text is meant for the page, for an unknown operation,
  // a bad argument, or a failure that the operation itself does not answer.
  Json dispatch(const std::string& method, const Json& args) override;
  // Whether `dispatch` knows the operation (the table's and the further ones).
  bool has_operation(std::string_view name) const override;

  // ---- Host side: entry, tray, macOS lifecycle ----
  void start_background() override;
  void shutdown() override;
  void set_window(DesktopWindow* window) override;
  void set_tray(DesktopTray* tray) override;
  void show_window() override;
  void open_logs_view();
  // True lets the window close (quitting); false keeps it open and hides it.
  bool handle_window_closing() override;
  void allow_window_close() override { allow_window_close_.store(true); }
  void hide_to_tray();
  // Whether a tray icon (or status item) shows now.
  bool tray_available() const;
  void queue_status(const std::string& line) override;
  // Quits the program: the window may close, the recorder stops, the tray goes away and
  // the window is destroyed (the page's quit_app answers {"ok": true}).
  void quit_app() override;

  // ---- Session, bootstrap, dashboard ----
  Json check_login_status();
  Json get_bootstrap();
  Json login(const Json& payload);
  Json register_user(const Json& payload);  // the page calls it "register"
  Json bind_device_api(const Json& payload);
  Json logout();
  Json get_dashboard();
  Json get_dashboard_data(bool include_tokens = false);
  Json get_runtime_state(bool include_tokens = false);
  Json get_open_api_key(bool regenerate = false);

  // ---- Log browsing ----
  // Every row of a range, however many pages it takes.
  static constexpr size_t kAllLogRows = static_cast<size_t>(-1);
  // How far back a record that no day view of the session showed is searched for.
  static constexpr size_t kEntrySearchRows = 10000;

  Json get_log_calendar(const std::string& month = "");
  Json get_log_day(const std::string& day_key);
  Json get_log_entry(const std::string& entry_id);
  // Log rows of this computer, 100 per page, at most `limit` of them.
  std::vector<Json> fetch_cloud_logs(const std::optional<std::string>& start_date,
                                     const std::optional<std::string>& end_date,
                                     size_t limit = 1000);

  // ---- Settings, actions, reports, summaries, files, updates ----
  Json get_autostart_status();
  Json toggle_autostart(const Json& payload);
  Json get_config_status();
  Json save_settings(const Json& payload);
  Json capture_now();
  Json open_log_dir();
  // Screen-recording consent (Wayland): {"needed", "state", "detail"}; "needed" tells the
  // page to show its grant step. The request starts the desktop's dialog.
  Json get_screen_recording_state();
  Json request_screen_recording();
  // {"ok": true, "pause": {...}, "recording": {...}} (see RecorderControl::privacy_state)
  Json get_privacy_state();
  // payload {"duration": "15m" | "1h" | "tomorrow" | "until_resumed" | "off"}; answers
  // like get_privacy_state with a "message", or {"ok": false, "message"} for a bad one.
  Json set_pause(const Json& payload);
  // The tray's pause items.
  void pause_recording(const std::string& duration) override;
  void resume_recording() override;
  Json create_report(const Json& payload);
  Json get_reports(const Json& page = 1, const Json& limit = 50);
  Json get_report_detail(const std::string& report_id);
  Json delete_report(const std::string& report_id);
  Json get_work_summary(const std::string& work_date = "");
  Json generate_work_summary();
  // `payload` as the page sent it: null when absent; anything but an object is answered
  // with the operation's own failure message.
  Json get_idle_stats(const Json& payload);
  Json get_timeline(const Json& payload = Json());
  Json select_pdf_save_path(const std::string& default_filename = "report.pdf");
  Json save_pdf_to_path(const std::string& base64_pdf, const std::string& file_path);
  Json get_app_version();
  Json check_update();
  Json download_update(const std::optional<Json>& payload = std::nullopt);
  Json install_update();
  Json skip_update(const std::optional<Json>& payload = std::nullopt);
  Json get_update_progress();
  Json open_download_page();
  Json open_lobster_page();
  // The privacy page: the rules, the defaults, what this desktop can enforce.
  Json get_privacy_rules();
  // `payload` {"rules": [...]}; a list with an error is refused whole with the errors.
  Json save_privacy_rules(const Json& payload);

  // ---- Token figures ----
  // Computes the figures now (cloud statistics, else the local activity files).
  Json collect_token_stats();
  // Starts a refresh thread unless one runs.
  void schedule_token_stats_refresh();
  // A copy of the cache, after starting a refresh when asked; never waits for it.
  Json load_token_stats(bool refresh);
  // Waits until no refresh runs (shutdown and tests).
  void wait_token_stats_idle();

  bool window_close_allowed() const { return allow_window_close_.load(); }

 private:
  Json user_payload();
  Json runtime_state(bool include_tokens);
  Json settings_payload();
  Json dashboard(bool include_tokens);
  std::string log_dir_text() const;
  // The log cache's ticket for the signed-in user on this computer; none when signed out.
  std::optional<LogRowCache::Ticket> log_session();
  Json open_outside_page(const std::string& url, const char* done_message);
  // Whether the cloud's update check offers exactly this update (version, address, digest).
  bool cloud_offers(const Json& update);

  // Shows the recording state in the tray and the window title.
  void show_recording_state(const Json& recording);
  void show_recording_state_locked();

  DesktopApiDeps deps_;
  std::atomic<DesktopWindow*> window_{nullptr};
  std::atomic<DesktopTray*> tray_{nullptr};
  // Held while the state is shown, and while the window or the tray is exchanged, so
  // that neither goes away under a call that shows it.
  std::mutex shown_state_mu_;
  Json shown_state_;
  std::atomic<bool> allow_window_close_{false};

  std::mutex token_stats_mu_;
  Json token_stats_cache_;
  std::mutex token_refresh_mu_;
  bool token_refreshing_ = false;
  std::condition_variable token_refresh_done_;
  std::thread token_refresh_thread_;

  ChosenSavePaths chosen_pdf_paths_;
  LogRowCache log_cache_;

  StopEvent stop_;
  std::mutex quit_mu_;
  std::thread delayed_quit_thread_;
};

}  // namespace kestrel
