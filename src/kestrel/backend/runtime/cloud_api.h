#pragma once
// The one client of the maker's cloud service. Every call blocks the caller's thread
// until the reply arrives or the time-out passes, and never throws: failures come back
// as {"success": false, "message": ...}. Safe to use from many threads at once.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "kestrel/backend/runtime/delivery.h"
#include "kestrel/backend/runtime/device_identity.h"
#include "kestrel/backend/runtime/http_client.h"
#include "kestrel/backend/runtime/paths.h"
#include "kestrel/native/device_facts.h"
#include "kestrel/native/os.h"
#include "kestrel/util/json.h"

namespace kestrel {

// Message of a signed-out call that needs a user.
inline constexpr const char* NOT_LOGGED_IN_MESSAGE = "未登录";
// Value of last_settings_error when the device is unbound and cannot be found again.
inline constexpr const char* NEED_REBIND = "need_rebind";
inline constexpr const char* NEED_REBIND_MESSAGE =
    "当前设备未绑定，且无法通过 MAC/主机名找回历史设备记录。请退出应用后重新登录以完成设备绑定。";

class CloudAPI {
 public:
  // api_base: CLOUD_API_BASE() in the program. Reads the device id (deriving and
  // storing one when missing) and the signed-in phone from user_config.json.
  CloudAPI(HttpClient& http, const AppPaths& paths, Os os, std::string api_base, DeviceFacts facts);
  CloudAPI(const CloudAPI&) = delete;
  CloudAPI& operator=(const CloudAPI&) = delete;

  Json check_user(const std::string& phone);
  Json register_user(const std::string& phone, const std::string& name, const std::string& position,
                     const std::string& department);
  Json check_device();
  Json bind_device(const std::string& device_name);
  // Adds user_phone and device_id to the caller's record, then sends it.
  Json save_log(Json& log_data);
  // save_log, answering also how the exchange ended. With `as_phone` the record is sent
  // only while that phone is the one signed in (NotSent otherwise), under that phone.
  DeliveryResult deliver_log(Json& log_data,
                             const std::optional<std::string>& as_phone = std::nullopt);
  // Object with any of start_date, end_date, limit, page (and device_id); null or
  // missing members are left out of the query.
  Json get_logs(const Json& filters);
  Json get_user_logs(const std::string& start_date, const std::string& end_date,
                     long long limit = 100, long long page = 1);
  Json get_stats(const std::string& start_date, const std::string& end_date,
                 std::optional<std::string> device_id = std::nullopt);
  Json get_open_api_key(bool regenerate);
  // The settings document, with device recovery when the service says "未绑定".
  Json get_settings();
  // Looks this computer up by hardware address and host name; on success stores the
  // found id in .device_id and uses it from then on.
  bool try_recover_device_id();
  Json check_update(const std::string& current_version);
  Json report_device_status(const std::string& current_version, const Json& local_config);
  Json save_report(const Json& data);
  Json get_reports(long long page = 1, long long limit = 50, const std::string& status = "");
  Json get_report(const std::string& report_id);
  Json delete_report(const std::string& report_id);
  Json save_idle_stats(const std::string& work_date, long long total_idle_seconds,
                       long long idle_session_count, const Json& sessions);
  Json save_work_summary(const Json& data);
  Json get_work_summary(const std::string& work_date);
  Json get_idle_stats(const std::string& start_date, const std::string& end_date,
                      std::optional<std::string> device_id = std::nullopt);
  Json get_timeline(const std::string& start_date = "", const std::string& end_date = "");

  // Sign-in state. Readers get copies; each write replaces the whole value.
  std::optional<std::string> user_phone() const;
  void set_user_phone(std::optional<std::string> phone);
  bool is_logged_in() const;
  std::string device_id() const;
  void set_device_id(std::string id);
  // Sets device_id again from .device_id (deriving a new one when it is missing).
  std::string reload_device_id();
  std::optional<std::string> last_settings_error() const;

  // Identity helpers bound to this client's paths, system and facts.
  std::optional<std::string> get_mac_address() const;
  std::string get_hostname() const;
  std::string get_device_type() const;
  std::string get_device_id() const;
  Json load_user_config() const;
  void save_user_config(const Json& config) const;  // throws filesystem_error

  const AppPaths& paths() const { return paths_; }
  Os os() const { return os_; }
  const std::string& api_base() const { return api_base_; }

  // Replaces every call's own time-out (tests use short ones); nullopt restores them.
  void override_timeouts(std::optional<std::chrono::milliseconds> timeout);

 private:
  enum class ReplyRule { A, B, C, D };
  struct Call {
    const char* path;
    const char* method;
    Json fields;  // object: POST body, or GET query (null members left out)
    std::chrono::seconds timeout;
  };
  // Outcome of one exchange: the reply as received, or the transport failure text.
  struct Outcome {
    bool ok = false;
    long status = 0;
    bool empty_body = false;
    std::string body;
    std::string error;      // when !ok
    bool not_sent = false;  // when !ok: the request surely never reached the server
    std::optional<std::string> retry_after;
  };
  struct Identity {
    std::optional<std::string> phone;
    std::string device_id;
  };

  Identity identity() const;  // one consistent read of the sign-in state
  Outcome exchange(const Call& call);
  Json apply_rule(ReplyRule rule, Outcome& outcome, const char* prefix);
  Json request(const Call& call, ReplyRule rule, const char* prefix = "");
  bool settings_call(const std::string& phone, const std::string& device, Json& reply,
                     std::string& error);
  void set_last_settings_error(std::optional<std::string> value);
  void load_config();

  HttpClient& http_;
  AppPaths paths_;
  Os os_;
  std::string api_base_;
  DeviceFacts facts_;

  mutable std::mutex mu_;
  std::optional<std::string> user_phone_;
  std::string device_id_;
  std::optional<std::string> last_settings_error_;
  std::optional<std::chrono::milliseconds> timeout_override_;
};

// {"success": false, "message": message}
Json failure_result(const std::string& message);

}  // namespace kestrel
