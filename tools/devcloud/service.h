#pragma once
// The cloud endpoints, apart from HTTP: each takes the request's fields and answers a
// reply object with `success` and `message` plus its own members. Business refusals
// (unknown user, unbound device, missing report) are status 200 with `success` false,
// as the client expects; malformed requests throw BadRequest.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devcloud/database.h"
#include "devcloud/fields.h"
#include "devcloud/seed.h"
#include "kestrel/util/clock.h"
#include "kestrel/util/json.h"

namespace devcloud {

enum class Method { Get, Post };

class CloudService {
 public:
  // Creates the tables when they are missing.
  CloudService(Database& db, kestrel::Clock& clock);

  // Users and devices are added when missing (what the service learnt since stays),
  // settings documents are replaced, keys and updates are taken as given. Called before
  // the server starts serving.
  void apply_seed(const Seed& seed);

  // Where installers are downloaded from, e.g. "http://127.0.0.1:8765".
  void set_public_base(std::string base);

  // The method an endpoint ("user_check.php") answers, or nullopt for an unknown name.
  static std::optional<Method> method_of(std::string_view endpoint);
  // The reply as compact JSON text. Throws BadRequest for malformed fields and an unknown
  // endpoint.
  std::string handle(std::string_view endpoint, const Fields& fields);

  // Stores activity records as /save_log.php does, in one transaction: for importing
  // many at once (development data, tests). Answers the new ids. Throws BadRequest, and
  // stores nothing, when one record is refused.
  std::vector<long long> import_logs(Json records);

  // Model keys the stub accepts: the seed's model_keys and every ark_api_key of the
  // stored settings documents.
  std::vector<std::string> accepted_model_keys();
  // The installer served under this file name, or nullptr.
  const Installer* installer(std::string_view file_name) const;

  Database& database() { return db_; }

 private:
  struct Route {
    std::string_view name;
    Method method;
    Json (CloudService::*handler)(const Fields&);
    std::string (CloudService::*text_handler)(const Fields&) = nullptr;  // writes its own text
  };
  static const std::vector<Route>& routes();

  // One activity record, ready to be stored.
  struct LogRow {
    std::string phone, device_id, date;
    int hour = 0;
    std::string sort_time, body;
    bool counted = false;
    long long input_tokens = 0, output_tokens = 0, total_tokens = 0;
    std::string created_at;
  };
  LogRow log_row(const Fields& f, kestrel::Clock::WallTime now) const;
  // nullopt when a record names an unknown user (then nothing is stored).
  static std::optional<std::vector<long long>> insert_logs(Database& d,
                                                           const std::vector<LogRow>& rows);

  Json user_check(const Fields& f);
  Json user_register(const Fields& f);
  Json device_check(const Fields& f);
  Json device_bind(const Fields& f);
  Json find_device(const Fields& f);
  Json save_log(const Fields& f);
  std::string get_logs(const Fields& f);
  Json get_stats(const Fields& f);
  Json open_keys(const Fields& f);
  Json get_global_settings(const Fields& f);
  Json check_update(const Fields& f);
  Json report_device_status(const Fields& f);
  Json save_report(const Fields& f);
  Json get_reports(const Fields& f);
  Json get_report(const Fields& f);
  Json delete_report(const Fields& f);
  Json save_idle_stats(const Fields& f);
  Json get_idle_stats(const Fields& f);
  Json save_work_summary(const Fields& f);
  Json get_work_summary(const Fields& f);
  Json get_employee_timeline(const Fields& f);

  std::string now_text() const;  // local "YYYY-MM-DD HH:MM:SS"
  std::string today() const;

  Database& db_;
  kestrel::Clock& clock_;
  std::vector<std::string> seed_keys_;
  std::vector<Installer> updates_;
  mutable std::mutex base_mu_;
  std::string public_base_;
};

// Compares dotted version texts part by part as numbers ("1.10" > "1.9"); a missing
// part counts as 0 and a part without digits as 0. Negative, zero or positive.
int compare_versions(std::string_view a, std::string_view b);

}  // namespace devcloud
