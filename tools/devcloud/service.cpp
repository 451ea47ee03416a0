/*
 * Implements the cloud endpoints on an SQL database whose tables the constructor creates. routes()
 * ties each endpoint name to its HTTP method and handler, and handle() dispatches to it. A handler
 * checks its Fields first, then does its database work inside one db_.locked call and answers with
 * a success/message object; get_logs is the exception and builds its reply as text. Refusals, such
 * as an unknown user, are ordinary replies with success false, while unreadable input throws
 * BadRequest. apply_seed fills users, devices and settings and keeps the seed's model keys and
 * installers in memory, and public_base_, guarded by base_mu_, prefixes download links.
 */
#include "devcloud/service.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <set>
#include <tuple>

#include "kestrel/util/convert.h"
#include "kestrel/util/text.h"
#include "kestrel/util/time.h"

namespace devcloud {

namespace {

// Page sizes: the client asks for up to 10000 log rows at once (the day's rows for the
// work summary); more than that in one reply is refused rather than silently cut.
constexpr long long kMaxLogLimit = 10000;
// Upper bound for the limit of one page of reports.
constexpr long long kMaxReportLimit = 1000;
// With a page limit of at most 10000, the offset (page - 1) * limit stays below 10^13, far inside
// long long.
constexpr long long kMaxPage = 1000000000;
// Upper bound for idle counts and for the integers checked in a work summary.
constexpr long long kMaxCount = 1000000000000LL;

// Every statement uses IF NOT EXISTS, so the schema can run against a database file that already
// holds the tables and their rows. A log row keeps the client's record as JSON text in body, next
// to columns derived from it (record_date, record_hour, sort_time and the token figures). Listing,
// statistics and timelines query those columns without parsing bodies.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users(
  phone TEXT PRIMARY KEY, name TEXT NOT NULL, position TEXT, department TEXT,
  created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS devices(
  phone TEXT NOT NULL, device_id TEXT NOT NULL, device_name TEXT, device_type TEXT,
  mac_address TEXT NOT NULL, hostname TEXT NOT NULL, bound_at TEXT NOT NULL,
  PRIMARY KEY(phone, device_id));
CREATE TABLE IF NOT EXISTS logs(
  id INTEGER PRIMARY KEY AUTOINCREMENT, user_phone TEXT NOT NULL, device_id TEXT NOT NULL,
  record_date TEXT NOT NULL, record_hour INTEGER NOT NULL, sort_time TEXT NOT NULL,
  body TEXT NOT NULL, has_usage INTEGER NOT NULL, input_tokens INTEGER NOT NULL,
  output_tokens INTEGER NOT NULL, total_tokens INTEGER NOT NULL, created_at TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS logs_by_user ON logs(user_phone, record_date);
CREATE INDEX IF NOT EXISTS logs_by_device ON logs(user_phone, device_id, record_date);
CREATE INDEX IF NOT EXISTS logs_by_user_time ON logs(user_phone, sort_time);
CREATE INDEX IF NOT EXISTS logs_by_device_time ON logs(user_phone, device_id, sort_time);
CREATE TABLE IF NOT EXISTS settings(
  scope TEXT NOT NULL, owner TEXT NOT NULL, doc TEXT NOT NULL, PRIMARY KEY(scope, owner));
CREATE TABLE IF NOT EXISTS open_keys(
  phone TEXT PRIMARY KEY, api_key TEXT NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS device_status(
  phone TEXT NOT NULL, device_id TEXT NOT NULL, client_version TEXT NOT NULL,
  local_config TEXT NOT NULL, reported_at TEXT NOT NULL, PRIMARY KEY(phone, device_id));
CREATE TABLE IF NOT EXISTS reports(
  user_phone TEXT NOT NULL, report_id TEXT NOT NULL, status TEXT, sort_key TEXT NOT NULL,
  body TEXT NOT NULL, updated_at TEXT NOT NULL, PRIMARY KEY(user_phone, report_id));
CREATE TABLE IF NOT EXISTS idle_stats(
  user_phone TEXT NOT NULL, device_id TEXT NOT NULL, work_date TEXT NOT NULL,
  total_idle_seconds INTEGER NOT NULL, idle_session_count INTEGER NOT NULL,
  sessions TEXT NOT NULL, updated_at TEXT NOT NULL,
  PRIMARY KEY(user_phone, device_id, work_date));
CREATE TABLE IF NOT EXISTS work_summaries(
  id INTEGER PRIMARY KEY AUTOINCREMENT, user_phone TEXT NOT NULL, device_id TEXT NOT NULL,
  work_date TEXT NOT NULL, generated_at TEXT NOT NULL, body TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS summaries_by_date ON work_summaries(user_phone, work_date);
)sql";

// A refusal is a normal reply carrying success false; input that cannot be read at all throws
// BadRequest instead.
Json ok(const std::string& message) {
  return Json{{"success", true}, {"message", message}};
}
Json refuse(const std::string& message) {
  return Json{{"success", false}, {"message", message}};
}

// The refusal message shared by every endpoint that needs a registered user.
const char* const kNoUser = "用户不存在";

// True when the lookup yields a row. Every caller runs it inside db_.locked, so the check and the
// work that follows see the same state.
bool user_exists(Database& db, const std::string& phone) {
  auto st = db.prepare("SELECT 1 FROM users WHERE phone = ?");
  st.bind(1, phone);
  return st.step();
}

bool device_bound(Database& db, const std::string& phone, const std::string& device_id) {
  auto st = db.prepare("SELECT 1 FROM devices WHERE phone = ? AND device_id = ?");
  st.bind(1, phone).bind(2, device_id);
  return st.step();
}

// Text that no longer parses reads as an empty object, so a damaged stored document shows up as
// missing members rather than failing the request.
Json parse_stored(const std::string& text) {
  auto value = kestrel::parse_json(text);
  return value ? std::move(*value) : Json::object();
}

// Adds the members of a stored object to `out`, replacing members of the same name.
void add_stored_members(Json& out, const std::string& stored) {
  // Members replace whole values of the same name, and nested objects are not merged. A stored
  // value that is not an object adds nothing.
  Json members = parse_stored(stored);
  if (!members.is_object()) return;
  for (auto& [key, value] : members.items()) out[key] = std::move(value);
}

// Conditions added one by one with '?' placeholders, bound in the same order.
class Where {
 public:
  // The first condition is always present, because each query filters by user, so later ones are
  // joined with AND.
  Where(const char* first, std::string value) : sql_(first) { params_.push_back(std::move(value)); }
  void add(const char* condition, std::string value) {
    sql_ += " AND ";
    sql_ += condition;
    params_.push_back(std::move(value));
  }
  void add_if(const char* condition, const std::optional<std::string>& value) {
    if (value) add(condition, *value);
  }
  const std::string& sql() const { return sql_; }
  // Returns the next free placeholder index so the caller can bind LIMIT and OFFSET after the
  // conditions. For example, user plus device plus start date binds indexes 1 to 3 and returns 4.
  int bind(Statement& st, int first = 1) const {
    for (const auto& p : params_) st.bind(first++, p);
    return first;
  }

 private:
  std::string sql_;
  std::vector<std::string> params_;
};

// Rounds up and never reports fewer than one page: 250 rows at 100 per page give 3 pages, and 0
// rows still give 1.
long long page_count(long long total, long long limit) {
  return std::max(1LL, (total + limit - 1) / limit);
}

// The calendar date and hour of a record as the client wrote them ("2026-12-15T10:20:30
// .123+08:00" is 2026-12-15, hour 10), without zone conversion: the client's own views
// count records by the date text too. A record without a readable date is filed under
// the time it arrived.
std::pair<std::string, int> record_day_hour(const std::optional<std::string>& recorded_at,
                                            const std::string& fallback_date, int fallback_hour) {
  // A missing value, or one shorter than a date, takes both fallbacks.
  if (!recorded_at || recorded_at->size() < 10) return {fallback_date, fallback_hour};
  std::string date = recorded_at->substr(0, 10);
  // If the first ten characters do not form a valid date for is_valid_date, both fallbacks apply.
  if (!is_valid_date(date)) return {fallback_date, fallback_hour};
  const std::string& s = *recorded_at;
  int hour = 0;
  // The hour is read only after a 'T' or space separator followed by two digits. A valid date
  // without a readable hour is filed at hour 0, not at the fallback hour. Digits reading 29 also
  // give hour 0, because 29 is past 23.
  if (s.size() >= 13 && (s[10] == 'T' || s[10] == ' ') && s[11] >= '0' && s[11] <= '2' &&
      s[12] >= '0' && s[12] <= '9') {
    hour = (s[11] - '0') * 10 + (s[12] - '0');
    if (hour > 23) hour = 0;
  }
  return {date, hour};
}

struct TokenUsage {
  bool counted = false;
  long long input = 0, output = 0, total = 0;
};

// The usage figures of a stored model response, read the way the client reads them
// from its own activity files: a missing total is input plus output.
TokenUsage usage_of(const Json& record) {
  // Input 100 and output 20 with no total give total 120, and the record is counted. With none of
  // the three figures present, counted stays false and the row adds nothing to usage_log_count.
  TokenUsage u;
  auto raw = record.find("raw_response");
  if (raw == record.end() || !raw->is_object()) return u;
  auto usage = raw->find("usage");
  if (usage == raw->end() || !usage->is_object()) return u;
  auto number = [&](const char* name) -> std::optional<long long> {
    auto it = usage->find(name);
    if (it == usage->end() || it->is_null()) return std::nullopt;
    return kestrel::to_int(*it);
  };
  auto input = number("input_tokens");
  auto output = number("output_tokens");
  if (input) u.input = *input;
  if (output) u.output = *output;
  auto total_it = usage->find("total_tokens");
  bool total_given = total_it != usage->end() && !total_it->is_null();
  bool total_added = false;
  // A total that is present but not readable as an integer leaves total at 0; it does not fall
  // back to input plus output.
  if (total_given) {
    if (auto total = kestrel::to_int(*total_it)) {
      u.total = *total;
      total_added = true;
    }
  } else if (input || output) {
    u.total = u.input + u.output;
    total_added = true;
  }
  // A record counts when any figure was read, even if that was only input or only output.
  u.counted = input || output || total_added;
  return u;
}

// Copies a request object without the members the service keeps in columns of its own.
Json without(const Json& body, std::initializer_list<const char*> names) {
  // Names are compared exactly, and the kept members are copied into a new object, so the request
  // object itself is left unchanged.
  Json out = Json::object();
  for (const auto& [key, value] : body.items()) {
    if (std::find_if(names.begin(), names.end(), [&](const char* n) { return key == n; }) ==
        names.end()) {
      out[key] = value;
    }
  }
  return out;
}

// Reads six columns starting at `first`, in the order in which device_check and find_device select
// them.
Json device_json(Statement& st, int first) {
  return Json{{"device_id", st.text(first)},       {"device_name", st.text(first + 1)},
              {"device_type", st.text(first + 2)}, {"mac_address", st.text(first + 3)},
              {"hostname", st.text(first + 4)},    {"bound_at", st.text(first + 5)}};
}

// Each random byte becomes two hex digits, so 16 bytes give 32 characters. A failure of the random
// source throws instead of returning a key.
std::string random_hex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) {
    throw std::runtime_error("secure random source failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : buf) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Report records come back with their id under `id`, the stored fields in the order
// the client sent them, and when the service last saw them.
Json report_json(const std::string& report_id, const std::string& body,
                 const std::string& updated_at) {
  // id is written first and updated_at last, so the updated_at column replaces any stored member
  // of that name.
  Json out = Json::object();
  out["id"] = report_id;
  add_stored_members(out, body);
  out["updated_at"] = updated_at;
  return out;
}

// An idle session list arrives as a JSON list, or as text holding one.
Json sessions_of(const Fields& f) {
  // An absent or null member means no sessions.
  auto it = f.all().find("sessions_json");
  if (it == f.all().end() || it->is_null()) return Json::array();
  Json sessions = *it;
  // A text value must itself parse as JSON and is then checked like a list sent directly.
  if (sessions.is_string()) {
    auto parsed = kestrel::parse_json(sessions.get<std::string>());
    if (!parsed) throw BadRequest("字段类型错误: sessions_json 应为列表");
    sessions = std::move(*parsed);
  }
  if (!sessions.is_array()) throw BadRequest("字段类型错误: sessions_json 应为列表");
  // Items only have to be objects; their members are stored as sent.
  for (const auto& s : sessions) {
    if (!s.is_object()) throw BadRequest("字段类型错误: sessions_json 的每一项应为对象");
  }
  return sessions;
}

// A required integer member of a POST body (absent is refused, unlike Fields::integer).
long long required_integer(const Fields& f, const char* name, long long lo, long long hi) {
  // Presence is checked here; reading the value and checking the range lo..hi are left to
  // Fields::integer.
  if (!f.has(name)) throw BadRequest(std::string("缺少字段: ") + name);
  return f.integer(name, 0, lo, hi);
}

}  // namespace

// Compares dotted numeric versions part by part. "1.2.10" is newer than "1.2.9" because 10 > 9,
// while "1.2" equals "1.2.0" because a missing part reads as 0.
int compare_versions(std::string_view a, std::string_view b) {
  auto next_part = [](std::string_view& s) -> long long {
    size_t dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    // Without a dot, the whole rest is the part and nothing remains.
    s = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    long long value = 0;
    for (char c : part) {
      // Digits are read up to the first other character, so "3-beta" counts as 3 and a part with
      // no leading digit counts as 0. The cap of 10^12 keeps long runs of digits from overflowing.
      if (c < '0' || c > '9') break;
      value = std::min(value * 10 + (c - '0'), 1000000000000LL);
    }
    return value;
  };
  // The loop runs until both texts are used up; meanwhile the shorter one keeps yielding 0.
  while (!a.empty() || !b.empty()) {
    long long x = next_part(a), y = next_part(b);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// The schema runs under the database lock, like every later access.
CloudService::CloudService(Database& db, kestrel::Clock& clock) : db_(db), clock_(clock) {
  db_.locked([](Database& d) { d.exec(kSchema); });
}

std::string CloudService::now_text() const {
  return kestrel::local_datetime(clock_.now());
}
std::string CloudService::today() const {
  return kestrel::local_date(clock_.now());
}

void CloudService::apply_seed(const Seed& seed) {
  // One timestamp serves the whole seed, so every seeded row gets the same created_at or bound_at.
  std::string now = now_text();
  // All seed rows go in inside one transaction.
  db_.locked([&](Database& d) {
    d.transaction([&] {
      // Users go in before devices so that the device check below finds them. INSERT OR IGNORE
      // leaves a user already in the database unchanged.
      for (const auto& u : seed.users) {
        auto st = d.prepare(
            "INSERT OR IGNORE INTO users(phone, name, position, department, created_at) "
            "VALUES(?, ?, ?, ?, ?)");
        st.bind(1, u["phone"].get<std::string>())
            .bind(2, u["name"].get<std::string>())
            .bind(3, u["position"].get<std::string>());
        // parse_seed leaves department as null or text; null is stored as SQL NULL.
        if (u["department"].is_string()) {
          st.bind(4, u["department"].get<std::string>());
        } else {
          st.bind_null(4);
        }
        st.bind(5, now).run();
      }
      for (const auto& dev : seed.devices) {
        std::string phone = dev["phone"].get<std::string>();
        // The check reads the users table, which by now holds the seed's users and any stored
        // before. A device naming neither throws SeedError from inside the transaction.
        if (!user_exists(d, phone)) {
          throw SeedError("device " + dev["device_id"].get<std::string>() + " names user " + phone +
                          ", who is not in the seed");
        }
        auto st = d.prepare(
            "INSERT OR IGNORE INTO devices(phone, device_id, device_name, device_type, "
            "mac_address, hostname, bound_at) VALUES(?, ?, ?, ?, ?, ?, ?)");
        st.bind(1, phone)
            .bind(2, dev["device_id"].get<std::string>())
            .bind(3, dev["device_name"].get<std::string>())
            .bind(4, dev["device_type"].get<std::string>())
            .bind(5, dev["mac_address"].get<std::string>())
            .bind(6, dev["hostname"].get<std::string>())
            .bind(7, now)
            .run();
      }
      // Settings use INSERT OR REPLACE, so the seed's documents overwrite stored ones with the
      // same scope and owner, unlike users and devices.
      auto put = [&](const char* scope, const std::string& owner, const Json& doc) {
        auto st = d.prepare("INSERT OR REPLACE INTO settings(scope, owner, doc) VALUES(?, ?, ?)");
        st.bind(1, scope).bind(2, owner).bind(3, kestrel::dump_compact(doc)).run();
      };
      // The global document is written even when the seed gave none, as the empty object a Seed
      // starts with.
      put("global", "", seed.settings);
      for (const auto& [phone, doc] : seed.user_settings.items()) put("user", phone, doc);
      for (const auto& [device, doc] : seed.device_settings.items()) put("device", device, doc);
    });
  });
  // The in-memory keys and installers are replaced wholesale only after the database work
  // returned; a throw above leaves them as they were.
  seed_keys_ = seed.model_keys;
  updates_ = seed.updates;
}

// The base is set after the server binds, and check_update reads it on request threads, hence the
// mutex.
void CloudService::set_public_base(std::string base) {
  std::lock_guard lock(base_mu_);
  public_base_ = std::move(base);
}

// Collects the seed's keys plus the trimmed key member of every stored settings document, of any
// scope, skipping results that are empty. The settings are read on each call, so a changed
// document takes effect at the next request. Duplicates are kept.
std::vector<std::string> CloudService::accepted_model_keys() {
  std::vector<std::string> keys = seed_keys_;
  db_.locked([&](Database& d) {
    auto st = d.prepare("SELECT doc FROM settings");
    while (st.step()) {
      Json doc = parse_stored(st.text(0));
      auto it = doc.find("ark_api_key");
      if (it != doc.end() && it->is_string()) {
        std::string key = kestrel::py_strip(it->get<std::string>());
        if (!key.empty()) keys.push_back(key);
      }
    }
  });
  return keys;
}

// Linear search by exact name. parse_seed refuses repeated names, so at most one installer
// matches.
const Installer* CloudService::installer(std::string_view file_name) const {
  for (const auto& in : updates_) {
    if (in.file_name == file_name) return &in;
  }
  return nullptr;
}

// Built once, on first use, as a function-local static. get_logs is the only route given a text
// handler instead of a Json one.
const std::vector<CloudService::Route>& CloudService::routes() {
  static const std::vector<Route> kRoutes = {
      {"user_check.php", Method::Post, &CloudService::user_check},
      {"user_register.php", Method::Post, &CloudService::user_register},
      {"device_check.php", Method::Post, &CloudService::device_check},
      {"device_bind.php", Method::Post, &CloudService::device_bind},
      {"find_device.php", Method::Get, &CloudService::find_device},
      {"save_log.php", Method::Post, &CloudService::save_log},
      {"get_logs.php", Method::Get, nullptr, &CloudService::get_logs},
      {"get_stats.php", Method::Get, &CloudService::get_stats},
      {"open_keys.php", Method::Post, &CloudService::open_keys},
      {"get_global_settings.php", Method::Get, &CloudService::get_global_settings},
      {"check_update.php", Method::Post, &CloudService::check_update},
      {"report_device_status.php", Method::Post, &CloudService::report_device_status},
      {"save_report.php", Method::Post, &CloudService::save_report},
      {"get_reports.php", Method::Get, &CloudService::get_reports},
      {"get_report.php", Method::Get, &CloudService::get_report},
      {"delete_report.php", Method::Post, &CloudService::delete_report},
      {"save_idle_stats.php", Method::Post, &CloudService::save_idle_stats},
      {"get_idle_stats.php", Method::Get, &CloudService::get_idle_stats},
      {"save_work_summary.php", Method::Post, &CloudService::save_work_summary},
      {"get_work_summary.php", Method::Get, &CloudService::get_work_summary},
      {"get_employee_timeline.php", Method::Get, &CloudService::get_employee_timeline},
  };
  return kRoutes;
}

// The HTTP layer uses this to tell a wrong method apart from an unknown endpoint before it calls
// handle.
std::optional<Method> CloudService::method_of(std::string_view endpoint) {
  for (const auto& route : routes()) {
    if (route.name == endpoint) return route.method;
  }
  return std::nullopt;
}

// A route with a text handler returns its text unchanged; otherwise the Json reply is written
// compactly.
std::string CloudService::handle(std::string_view endpoint, const Fields& f) {
  for (const auto& route : routes()) {
    if (route.name != endpoint) continue;
    if (route.text_handler) return (this->*route.text_handler)(f);
    return kestrel::dump_compact((this->*route.handler)(f));
  }
  // Reached only for names not in routes(); the 404 status travels with the BadRequest.
  throw BadRequest("未知接口: " + std::string(endpoint), 404);
}

// ---- users and devices ----

Json CloudService::user_check(const Fields& f) {
  // An unknown phone is not an error: the reply succeeds with exists set to false.
  std::string phone = f.required_text("phone");
  return db_.locked([&](Database& d) {
    auto st = d.prepare("SELECT phone, name, position, department FROM users WHERE phone = ?");
    st.bind(1, phone);
    if (!st.step()) {
      Json reply = ok("用户未注册");
      reply["exists"] = false;
      return reply;
    }
    Json reply = ok("用户已注册");
    reply["exists"] = true;
    // Columns that are NULL come back as JSON null.
    reply["user"] = Json{{"phone", st.text(0)},
                         {"name", st.text(1)},
                         {"position", st.optional_text(2) ? Json(st.text(2)) : Json()},
                         {"department", st.optional_text(3) ? Json(st.text(3)) : Json()}};
    return reply;
  });
}

Json CloudService::user_register(const Fields& f) {
  std::string phone = f.required_text("phone");
  std::string name = f.required_text("name");
  std::string position = f.text("position");
  std::optional<std::string> department = f.optional_text("department");
  // An empty department is treated as absent, and the reply shows it as null.
  if (department && department->empty()) department.reset();
  std::string now = now_text();
  return db_.locked([&](Database& d) {
    // The existence check and the insert run under the same lock, so two registrations of one
    // phone cannot both pass the check.
    if (user_exists(d, phone)) return refuse("该手机号已注册，请直接登录");
    auto st = d.prepare(
        "INSERT INTO users(phone, name, position, department, created_at) "
        "VALUES(?, ?, ?, ?, ?)");
    st.bind(1, phone).bind(2, name).bind(3, position).bind(4, department).bind(5, now).run();
    Json reply = ok("注册成功");
    reply["user"] = Json{{"phone", phone},
                         {"name", name},
                         {"position", position},
                         {"department", department ? Json(*department) : Json()}};
    return reply;
  });
}

// Looks up the exact pair of phone and device id.
Json CloudService::device_check(const Fields& f) {
  std::string phone = f.required_text("phone");
  std::string device_id = f.required_text("device_id");
  return db_.locked([&](Database& d) {
    auto st = d.prepare(
        "SELECT device_id, device_name, device_type, mac_address, hostname, bound_at "
        "FROM devices WHERE phone = ? AND device_id = ?");
    st.bind(1, phone).bind(2, device_id);
    if (!st.step()) {
      Json reply = ok("设备未绑定");
      reply["bound"] = false;
      return reply;
    }
    Json reply = ok("设备已绑定");
    reply["bound"] = true;
    reply["device"] = device_json(st, 0);
    return reply;
  });
}

Json CloudService::device_bind(const Fields& f) {
  std::string phone = f.required_text("phone");
  std::string device_id = f.required_text("device_id");
  std::string device_name = f.text("device_name");
  std::string device_type = f.text("device_type");
  // A computer without a readable hardware address binds with null and is looked up
  // again with an empty text: both are stored as the empty text so they match.
  std::string mac = f.text("mac_address");
  std::string hostname = f.text("hostname");
  std::string now = now_text();
  return db_.locked([&](Database& d) {
    // Binding needs a registered user; an unknown phone is refused without touching the devices
    // table.
    if (!user_exists(d, phone)) return refuse("用户不存在，请先注册");
    // Binding the same device id again updates its details and bound_at in place, keeping the same
    // row.
    auto st = d.prepare(
        "INSERT INTO devices(phone, device_id, device_name, device_type, mac_address, "
        "hostname, bound_at) VALUES(?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(phone, device_id) DO UPDATE SET device_name = excluded.device_name, "
        "device_type = excluded.device_type, mac_address = excluded.mac_address, "
        "hostname = excluded.hostname, bound_at = excluded.bound_at");
    st.bind(1, phone)
        .bind(2, device_id)
        .bind(3, device_name)
        .bind(4, device_type)
        .bind(5, mac)
        .bind(6, hostname)
        .bind(7, now)
        .run();
    Json reply = ok("设备绑定成功");
    reply["device"] =
        Json{{"device_id", device_id}, {"device_name", device_name}, {"device_type", device_type},
             {"mac_address", mac},     {"hostname", hostname},       {"bound_at", now}};
    return reply;
  });
}

// Finds a device by hardware address and host name alone, with no device id.
Json CloudService::find_device(const Fields& f) {
  std::string phone = f.required_text("user_phone");
  std::string mac = f.text("mac_address");
  std::string hostname = f.text("hostname");
  return db_.locked([&](Database& d) {
    // The newest binding wins when the same computer was bound more than once.
    auto st = d.prepare(
        "SELECT device_id, device_name, device_type, mac_address, hostname, bound_at "
        "FROM devices WHERE phone = ? AND mac_address = ? AND hostname = ? "
        "ORDER BY bound_at DESC, rowid DESC LIMIT 1");
    // Both values must match exactly as device_bind stored them, so an absent mac_address matches
    // the empty text stored for a device bound without one.
    st.bind(1, phone).bind(2, mac).bind(3, hostname);
    if (!st.step()) {
      Json reply = refuse("未找到匹配的历史设备");
      reply["device"] = nullptr;
      return reply;
    }
    Json reply = ok("已找到历史设备");
    reply["device"] = device_json(st, 0);
    return reply;
  });
}

// ---- activity logs ----

CloudService::LogRow CloudService::log_row(const Fields& f, kestrel::Clock::WallTime now) const {
  // Derives the stored columns of one log record. `now` is passed in so that import_logs can give
  // a whole batch one arrival time.
  LogRow row;
  row.phone = f.required_text("user_phone");
  row.device_id = f.required_text("device_id");
  std::optional<std::string> recorded_at = f.optional_text("recorded_at");
  // The fallbacks are the local date and hour of arrival.
  std::tie(row.date, row.hour) =
      record_day_hour(recorded_at, kestrel::local_date(now), kestrel::local_tm(now).tm_hour);
  // The order of rows, and their day as its first ten characters (so that a day range is
  // a range of this column, served by the same index as the order).
  bool dated =
      recorded_at && recorded_at->size() >= 10 && is_valid_date(recorded_at->substr(0, 10));
  // A dated record sorts by its own recorded_at text, and an undated one by its arrival time; the
  // ordering compares these texts character by character.
  row.sort_time = dated ? *recorded_at : kestrel::iso_local_ms(now);
  // The whole request object is the record. get_logs writes id and created_at around the stored
  // members, so stored copies of those two would appear twice in a returned row.
  const Json& record = f.all();
  // Usage figures come from the record's raw_response.usage object.
  TokenUsage usage = usage_of(record);
  row.counted = usage.counted;
  row.input_tokens = usage.input;
  row.output_tokens = usage.output;
  row.total_tokens = usage.total;
  // `id` and `created_at` are the service's own members of a returned row.
  row.body = record.contains("id") || record.contains("created_at")
                 ? kestrel::dump_compact(without(record, {"id", "created_at"}))
                 : kestrel::dump_compact(record);
  // created_at is the arrival time, whatever recorded_at says.
  row.created_at = kestrel::local_datetime(now);
  return row;
}

// Returns nullopt, inserting nothing, when any phone in the batch is not registered. Otherwise all
// rows go in within one transaction, and their ids come back in the order of the rows.
std::optional<std::vector<long long>> CloudService::insert_logs(Database& d,
                                                                const std::vector<LogRow>& rows) {
  std::set<std::string> phones;
  // The set checks each distinct phone once, however many rows share it.
  for (const auto& row : rows) phones.insert(row.phone);
  for (const auto& phone : phones) {
    if (!user_exists(d, phone)) return std::nullopt;
  }
  return d.transaction([&] {
    auto st = d.prepare(
        "INSERT INTO logs(user_phone, device_id, record_date, record_hour, sort_time, body, "
        "has_usage, input_tokens, output_tokens, total_tokens, created_at) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    std::vector<long long> ids;
    for (const auto& row : rows) {
      // One prepared statement is reused; reset clears its previous run before the new values are
      // bound.
      st.reset();
      st.bind(1, row.phone)
          .bind(2, row.device_id)
          .bind(3, row.date)
          .bind(4, row.hour)
          .bind(5, row.sort_time)
          .bind(6, row.body)
          .bind(7, row.counted ? 1 : 0)
          .bind(8, row.input_tokens)
          .bind(9, row.output_tokens)
          .bind(10, row.total_tokens)
          .bind(11, row.created_at)
          .run();
      // The id is read right after each insert, while it still belongs to this row.
      ids.push_back(d.last_insert_id());
    }
    return ids;
  });
}

// There is always exactly one row here, so a successful insert returns exactly one id.
Json CloudService::save_log(const Fields& f) {
  std::vector<LogRow> rows{log_row(f, clock_.now())};
  auto ids = db_.locked([&](Database& d) { return insert_logs(d, rows); });
  if (!ids) return refuse(kNoUser);
  Json reply = ok("日志已保存");
  reply["id"] = ids->front();
  return reply;
}

// Every record gets the same arrival time. An empty array inserts nothing and returns no ids.
std::vector<long long> CloudService::import_logs(Json records) {
  if (!records.is_array()) throw BadRequest("记录应为列表");
  auto now = clock_.now();
  std::vector<LogRow> rows;
  rows.reserve(records.size());
  for (auto& record : records) rows.push_back(log_row(Fields::from_body(std::move(record)), now));
  auto ids = db_.locked([&](Database& d) { return insert_logs(d, rows); });
  // An unknown phone anywhere in the batch refuses the whole batch.
  if (!ids) throw BadRequest(kNoUser);
  return *ids;
}

// Filters by user, and optionally by device and a range of days, counts the matches, then returns
// one page, newest first, together with total, page, limit and page count.
std::string CloudService::get_logs(const Fields& f) {
  std::string phone = f.required_text("user_phone");
  Where where("user_phone = ?", phone);
  where.add_if("device_id = ?", f.optional_text("device_id"));
  // Whole days as a range of sort_time, whose first ten characters are the day: the
  // filter and the order then come from one index, with no sorting per page.
  where.add_if("sort_time >= ?", f.date("start_date"));
  // The end day is inclusive: a day D becomes the bound D followed by byte 0xff. That byte sorts
  // after every character of a time text, so every sort_time starting with D falls below it.
  if (auto end = f.date("end_date")) where.add("sort_time < ?", *end + "\xff");
  // limit defaults to 100 and page to 1, each within the bounds passed here.
  long long limit = f.integer("limit", 100, 1, kMaxLogLimit);
  long long page = f.integer("page", 1, 1, kMaxPage);
  return db_.locked([&](Database& d) {
    if (!user_exists(d, phone)) return kestrel::dump_compact(refuse(kNoUser));
    // The count uses the same conditions as the page, so total and pages describe the same set of
    // rows.
    auto count = d.prepare("SELECT COUNT(*) FROM logs WHERE " + where.sql());
    where.bind(count);
    count.step();
    long long total = count.integer(0);
    // Newest first; the id breaks ties so that pages never repeat or skip a row. The
    // page's ids are chosen from the indexes alone, so skipping to a late page does not
    // read the bodies of the rows before it.
    const std::string order = " ORDER BY sort_time DESC, id DESC";
    // The outer query repeats the order, because IN yields a set of ids with no order of its own.
    auto st = d.prepare(
        "SELECT id, body, created_at FROM logs WHERE id IN (SELECT id FROM logs "
        "WHERE " +
        where.sql() + order + " LIMIT ? OFFSET ?)" + order);
    int next = where.bind(st);
    // Page 3 at 100 rows skips 200 rows. A page past the end returns an empty data list together
    // with the real total.
    st.bind(next, limit).bind(next + 1, (page - 1) * limit);
    // A page can hold 10,000 rows of a few kilobytes each: the stored bodies are compact
    // JSON objects written by this service, so rows are joined as text rather than parsed
    // and written again. Each row is `id`, the record's members, then `created_at`.
    std::string out = R"({"success":true,"message":"ok","data":[)";
    bool first = true;
    while (st.step()) {
      if (!first) out += ',';
      first = false;
      std::string body = st.text(1);
      out += "{\"id\":";
      out += std::to_string(st.integer(0));
      // Each stored body is a compact JSON object; its braces are cut off and its members spliced
      // in. "{}" has size 2 and adds nothing, which avoids a stray comma.
      if (body.size() > 2) {
        out += ',';
        out.append(body, 1, body.size() - 2);
      }
      out += ",\"created_at\":";
      // The timestamp goes through the JSON writer so that it is quoted and escaped.
      out += kestrel::dump_compact(Json(st.text(2)));
      out += '}';
    }
    // pages is at least 1, even when total is 0.
    out += "],\"total\":" + std::to_string(total) + ",\"page\":" + std::to_string(page) +
           ",\"limit\":" + std::to_string(limit) +
           ",\"pages\":" + std::to_string(page_count(total, limit)) + "}";
    return out;
  });
}

// Day filters use record_date with both ends inclusive, whereas get_logs ranges over sort_time.
Json CloudService::get_stats(const Fields& f) {
  std::string phone = f.required_text("user_phone");
  Where where("user_phone = ?", phone);
  where.add_if("device_id = ?", f.optional_text("device_id"));
  where.add_if("record_date >= ?", f.date("start_date"));
  where.add_if("record_date <= ?", f.date("end_date"));
  return db_.locked([&](Database& d) {
    if (!user_exists(d, phone)) return refuse(kNoUser);
    // COALESCE turns sums over no rows into 0 instead of NULL.
    auto st = d.prepare(
        "SELECT COALESCE(SUM(total_tokens), 0), COALESCE(SUM(input_tokens), 0), "
        "COALESCE(SUM(output_tokens), 0), COALESCE(SUM(has_usage), 0), COUNT(*) "
        "FROM logs WHERE " +
        where.sql());
    where.bind(st);
    st.step();
    Json reply = ok("ok");
    // usage_log_count sums the 0/1 has_usage flags, so it counts the rows that carried usage
    // figures.
    reply["data"] = Json{{"total_tokens", st.integer(0)},
                         {"total_input_tokens", st.integer(1)},
                         {"total_output_tokens", st.integer(2)},
                         {"usage_log_count", st.integer(3)},
                         {"log_count", st.integer(4)}};
    return reply;
  });
}

Json CloudService::get_employee_timeline(const Fields& f) {
  std::string phone = f.required_text("user_phone");
  auto start = f.date("start_date");
  auto end = f.date("end_date");
  // Without any date the timeline covers today. With only one date given, it covers that single
  // day; only end_date D gives D to D.
  if (!start && !end) start = end = today();
  if (!start) start = end;
  if (!end) end = start;
  auto device_id = f.optional_text("device_id");
  Where where("user_phone = ?", phone);
  where.add_if("device_id = ?", device_id);
  where.add("record_date >= ?", *start);
  where.add("record_date <= ?", *end);
  return db_.locked([&](Database& d) {
    if (!user_exists(d, phone)) return refuse(kNoUser);
    // Rows come grouped by day and hour and ordered by day, so all hours of one day arrive one
    // after another.
    auto st = d.prepare("SELECT record_date, record_hour, COUNT(*) FROM logs WHERE " + where.sql() +
                        " GROUP BY record_date, record_hour ORDER BY record_date");
    where.bind(st);
    std::array<long long, 24> hours{};
    Json days = Json::array();
    long long total = 0;
    while (st.step()) {
      std::string date = st.text(0);
      // The hour is clamped to 0..23, so it always indexes within the 24-entry arrays.
      int hour = static_cast<int>(std::clamp(st.integer(1), 0LL, 23LL));
      long long n = st.integer(2);
      // A new day entry, with 24 zero hours, starts whenever the date differs from the previous
      // row's.
      if (days.empty() || days.back()["date"] != date) {
        days.push_back(Json{{"date", date}, {"total", 0}, {"hours", std::vector<long long>(24)}});
      }
      Json& day = days.back();
      day["total"] = day["total"].get<long long>() + n;
      day["hours"][hour] = day["hours"][hour].get<long long>() + n;
      // hours totals each hour across all days, and total counts every record in the range.
      hours[hour] += n;
      total += n;
    }
    Json hour_list = Json::array();
    // All 24 hours are listed, including those with no records.
    for (int h = 0; h < 24; ++h) hour_list.push_back(Json{{"hour", h}, {"count", hours[h]}});
    Json reply = ok("ok");
    reply["data"] = Json{{"start_date", *start},
                         {"end_date", *end},
                         {"device_id", device_id ? Json(*device_id) : Json()},
                         {"total", total},
                         {"hours", std::move(hour_list)},
                         {"days", std::move(days)}};
    return reply;
  });
}

// ---- keys, settings, updates, status ----

Json CloudService::open_keys(const Fields& f) {
  std::string phone = f.required_text("phone");
  std::string device_id = f.text("device_id");
  std::string action = f.required_text("action");
  // Any other action is unreadable input and throws before the lock is taken.
  if (action != "get_or_create" && action != "regenerate") {
    throw BadRequest("字段取值无效: action 应为 get_or_create 或 regenerate");
  }
  std::string now = now_text();
  return db_.locked([&](Database& d) {
    if (!user_exists(d, phone)) return refuse(kNoUser);
    // get_or_create returns the stored key when there is one; otherwise it falls through and
    // creates one, which regenerate always does.
    if (action == "get_or_create") {
      auto st = d.prepare("SELECT api_key, created_at FROM open_keys WHERE phone = ?");
      st.bind(1, phone);
      if (st.step()) {
        Json reply = ok("已获取开放接口密钥");
        reply["api_key"] = st.text(0);
        reply["created_at"] = st.text(1);
        return reply;
      }
    }
    // The key is "nk-" followed by 32 hex digits made from 16 random bytes.
    std::string key = "nk-" + random_hex(16);
    // INSERT OR REPLACE keeps one key per phone, so regenerating discards the old key.
    auto st = d.prepare(
        "INSERT OR REPLACE INTO open_keys(phone, api_key, created_at) "
        "VALUES(?, ?, ?)");
    st.bind(1, phone).bind(2, key).bind(3, now).run();
    Json reply = ok(action == "regenerate" ? "已重新生成开放接口密钥" : "已创建开放接口密钥");
    reply["api_key"] = key;
    reply["created_at"] = now;
    return reply;
  });
}

Json CloudService::get_global_settings(const Fields& f) {
  std::string phone = f.required_text("user_phone");
  std::string device_id = f.required_text("device_id");
  return db_.locked([&](Database& d) {
    if (!user_exists(d, phone)) return refuse(kNoUser);
    // The client recognises an unbound device by this word in the message.
    if (!device_bound(d, phone, device_id)) return refuse("设备未绑定：该设备未绑定到此账号");
    Json doc = Json::object();
    // Documents are applied in the order global, user, device, each replacing top-level members of
    // the same name. A global interval_sec of 120 and a user document giving 60 yield 60, unless
    // the device document sets it again.
    auto overlay = [&](const char* scope, const std::string& owner) {
      auto st = d.prepare("SELECT doc FROM settings WHERE scope = ? AND owner = ?");
      st.bind(1, scope).bind(2, owner);
      // A missing document at any level is skipped.
      if (!st.step()) return;
      add_stored_members(doc, st.text(0));
    };
    overlay("global", "");
    overlay("user", phone);
    overlay("device", device_id);
    Json reply = ok("ok");
    reply["data"] = std::move(doc);
    return reply;
  });
}

// Uses no database; it works on the installers kept from the seed.
Json CloudService::check_update(const Fields& f) {
  std::string platform = f.required_text("platform");
  std::string current = f.required_text("current_version");
  const Installer* best = nullptr;
  for (const auto& in : updates_) {
    // Only installers for the same platform that are strictly newer than the current version, as
    // compare_versions orders them, qualify.
    if (in.platform != platform || compare_versions(in.version, current) <= 0) continue;
    // Keeps the newest candidate; between equal versions, the first one in seed order stays.
    if (!best || compare_versions(in.version, best->version) > 0) best = &in;
  }
  if (!best) {
    Json reply = ok("当前已是最新版本");
    reply["has_update"] = false;
    return reply;
  }
  std::string base;
  {
    // The base is copied under the lock and used after the lock is released.
    std::lock_guard lock(base_mu_);
    base = public_base_;
  }
  Json reply = ok("发现新版本 " + best->version);
  reply["has_update"] = true;
  // The download URL is the public base plus /downloads/ and the file name, which the server
  // answers through installer(). Size and digest describe the same bytes.
  reply["update"] = Json{{"version", best->version},
                         {"update_type", best->update_type},
                         {"download_url", base + "/downloads/" + best->file_name},
                         {"file_size", best->bytes.size()},
                         {"file_hash", best->sha256},
                         {"release_notes", best->release_notes}};
  return reply;
}

Json CloudService::report_device_status(const Fields& f) {
  std::string phone = f.required_text("phone");
  std::string device_id = f.required_text("device_id");
  std::string version = f.required_text("client_version");
  Json config = Json::object();
  // local_config may be absent or null; when given, it must be an object, and it is stored as
  // compact text.
  if (auto it = f.all().find("local_config"); it != f.all().end() && !it->is_null()) {
    if (!it->is_object()) throw BadRequest("字段类型错误: local_config 应为对象");
    config = *it;
  }
  std::string now = now_text();
  return db_.locked([&](Database& d) {
    if (!user_exists(d, phone)) return refuse(kNoUser);
    // INSERT OR REPLACE keeps only the latest status for each phone and device pair.
    auto st = d.prepare(
        "INSERT OR REPLACE INTO device_status(phone, device_id, client_version, local_config, "
        "reported_at) VALUES(?, ?, ?, ?, ?)");
    st.bind(1, phone)
        .bind(2, device_id)
        .bind(3, version)
        .bind(4, kestrel::dump_compact(config))
        .bind(5, now)
        .run();
    Json reply = ok("设备状态已记录");
    reply["reported_at"] = now;
    return reply;
  });
}

// ---- reports ----

Json CloudService::save_report(const Fields& f) {
  std::string phone = f.required_text("user_phone");
  std::string report_id = f.required_text("report_id");
  std::optional<std::string> status = f.optional_text("status");
  // created_at, when sent, becomes the sort key; without it, the save time is used.
  std::optional<std::string> created_at = f.optional_text("created_at");
  // The body keeps every other member, including status and created_at, while the user and
  // report_id go into their own columns.
  Json record = without(f.all(), {"user_phone", "report_id", "id"});
  std::string now = now_text();
  std::string body = kestrel::dump_compact(record);
  return db_.locked([&](Database& d) {
    if (!user_exists(d, phone)) return refuse(kNoUser);
    // One report is saved several times while it is generated: the last save wins and
    // the report keeps its place in the list.
    auto st = d.prepare(
        "INSERT INTO reports(user_phone, report_id, status, sort_key, body, updated_at) "
        "VALUES(?, ?, ?, ?, ?, ?) ON CONFLICT(user_phone, report_id) DO UPDATE SET "
        "status = excluded.status, sort_key = excluded.sort_key, body = excluded.body, "
        "updated_at = excluded.updated_at");
    st.bind(1, phone)
        .bind(2, report_id)
        .bind(3, status)
        .bind(4, created_at ? *created_at : now)
        .bind(5, body)
        .bind(6, now)
        .run();
    Json reply = ok("报告已保存");
    reply["report_id"] = report_id;
    return reply;
  });
}

Json CloudService::get_reports(const Fields& f) {
  std::string phone = f.required_text("user_phone");
  long long page = f.integer("page", 1, 1, kMaxPage);
  // limit defaults to 50 and page to 1.
  long long limit = f.integer("limit", 50, 1, kMaxReportLimit);
  Where where("user_phone = ?", phone);
  where.add_if("status = ?", f.optional_text("status"));
  return db_.locked([&](Database& d) {
    if (!user_exists(d, phone)) return refuse(kNoUser);
    auto count = d.prepare("SELECT COUNT(*) FROM reports WHERE " + where.sql());
    where.bind(count);
    count.step();
    long long total = count.integer(0);
    // Largest sort key first, compared as text, with rowid breaking ties between equal keys.
    auto st = d.prepare("SELECT report_id, body, updated_at FROM reports WHERE " + where.sql() +
                        " ORDER BY sort_key DESC, rowid DESC LIMIT ? OFFSET ?");
    int next = where.bind(st);
    st.bind(next, limit).bind(next + 1, (page - 1) * limit);
    Json data = Json::array();
    while (st.step()) data.push_back(report_json(st.text(0), st.text(1), st.text(2)));
    Json reply = ok("ok");
    reply["data"] = std::move(data);
    reply["total"] = total;
    reply["page"] = page;
    reply["limit"] = limit;
    reply["pages"] = page_count(total, limit);
    return reply;
  });
}

Json CloudService::get_report(const Fields& f) {
  std::string phone = f.required_text("user_phone");
  std::string report_id = f.required_text("report_id");
  return db_.locked([&](Database& d) {
    if (!user_exists(d, phone)) return refuse(kNoUser);
    auto st =
        d.prepare("SELECT body, updated_at FROM reports WHERE user_phone = ? AND report_id = ?");
    st.bind(1, phone).bind(2, report_id);
    // An unknown report id is a refusal, not an error.
    if (!st.step()) return refuse("报告不存在");
    Json reply = ok("ok");
    reply["report"] = report_json(report_id, st.text(0), st.text(1));
    return reply;
  });
}

Json CloudService::delete_report(const Fields& f) {
  std::string phone = f.required_text("user_phone");
  std::string report_id = f.required_text("report_id");
  return db_.locked([&](Database& d) {
    if (!user_exists(d, phone)) return refuse(kNoUser);
    auto st = d.prepare("DELETE FROM reports WHERE user_phone = ? AND report_id = ?");
    st.bind(1, phone).bind(2, report_id).run();
    // changes() tells whether a row was really deleted, so deleting a missing report is refused.
    return d.changes() > 0 ? ok("报告已删除") : refuse("报告不存在");
  });
}

// ---- idle statistics and work summaries ----

Json CloudService::save_idle_stats(const Fields& f) {
  std::string phone = f.required_text("user_phone");
  std::string device_id = f.required_text("device_id");
  // work_date must be a valid date, and both counts are required and must lie between 0 and
  // kMaxCount.
  std::string work_date = f.required_date("work_date");
  long long seconds = required_integer(f, "total_idle_seconds", 0, kMaxCount);
  long long sessions_count = required_integer(f, "idle_session_count", 0, kMaxCount);
  // Sessions are checked before the lock is taken, so malformed input never reaches the database.
  Json sessions = sessions_of(f);
  std::string now = now_text();
  return db_.locked([&](Database& d) {
    if (!user_exists(d, phone)) return refuse(kNoUser);
    // Each upload carries the whole day so far, so it replaces what was stored.
    auto st = d.prepare(
        "INSERT OR REPLACE INTO idle_stats(user_phone, device_id, work_date, "
        "total_idle_seconds, idle_session_count, sessions, updated_at) "
        "VALUES(?, ?, ?, ?, ?, ?, ?)");
    st.bind(1, phone)
        .bind(2, device_id)
        .bind(3, work_date)
        .bind(4, seconds)
        .bind(5, sessions_count)
        .bind(6, kestrel::dump_compact(sessions))
        .bind(7, now)
        .run();
    return ok("闲置统计已保存");
  });
}

// Every filter except the user is optional; without dates, every stored day is returned.
Json CloudService::get_idle_stats(const Fields& f) {
  std::string phone = f.required_text("user_phone");
  auto start = f.date("start_date");
  auto end = f.date("end_date");
  auto device_id = f.optional_text("device_id");
  Where where("user_phone = ?", phone);
  where.add_if("device_id = ?", device_id);
  where.add_if("work_date >= ?", start);
  where.add_if("work_date <= ?", end);
  return db_.locked([&](Database& d) {
    if (!user_exists(d, phone)) return refuse(kNoUser);
    auto st = d.prepare(
        "SELECT work_date, device_id, total_idle_seconds, idle_session_count, sessions, "
        "updated_at FROM idle_stats WHERE " +
        where.sql() + " ORDER BY work_date, device_id");
    where.bind(st);
    // The totals sum over every returned record.
    long long seconds = 0, sessions = 0;
    Json records = Json::array();
    while (st.step()) {
      seconds += st.integer(2);
      sessions += st.integer(3);
      // A stored session list that does not parse, or is not a list, is returned as an empty list.
      Json list = parse_stored(st.text(4));
      records.push_back(Json{{"work_date", st.text(0)},
                             {"device_id", st.text(1)},
                             {"total_idle_seconds", st.integer(2)},
                             {"idle_session_count", st.integer(3)},
                             {"sessions", list.is_array() ? list : Json::array()},
                             {"updated_at", st.text(5)}});
    }
    Json reply = ok("ok");
    reply["data"] = Json{{"start_date", start ? Json(*start) : Json()},
                         {"end_date", end ? Json(*end) : Json()},
                         {"device_id", device_id ? Json(*device_id) : Json()},
                         {"total_idle_seconds", seconds},
                         {"total_idle_sessions", sessions},
                         {"records", std::move(records)}};
    return reply;
  });
}

Json CloudService::save_work_summary(const Fields& f) {
  std::string phone = f.required_text("user_phone");
  std::string device_id = f.required_text("device_id");
  std::string work_date = f.required_date("work_date");
  // These calls are made only for their type and range checks; the values stay in the record body.
  f.required_text("summary_text");
  f.optional_text("model");
  for (const char* name : {"logs_count", "token_used", "api_http_status"}) {
    // The three counts may be absent; when present, they must lie within 0..kMaxCount.
    f.integer(name, 0, 0, kMaxCount);
  }
  // The body keeps summary_text, model, the counts and any other members; the user, device and
  // generation time go into columns.
  Json record = without(f.all(), {"user_phone", "device_id", "id", "generated_at"});
  std::string body = kestrel::dump_compact(record);
  // Stored as local time without zone: the client compares it with its own local time.
  std::string generated_at = now_text();
  return db_.locked([&](Database& d) {
    if (!user_exists(d, phone)) return refuse(kNoUser);
    // Each save adds a new row, so earlier summaries of the day remain, and get_work_summary
    // returns the newest.
    auto st = d.prepare(
        "INSERT INTO work_summaries(user_phone, device_id, work_date, generated_at, body) "
        "VALUES(?, ?, ?, ?, ?)");
    st.bind(1, phone).bind(2, device_id).bind(3, work_date).bind(4, generated_at).bind(5, body);
    st.run();
    Json reply = ok("工作概览已保存");
    reply["id"] = d.last_insert_id();
    reply["generated_at"] = generated_at;
    return reply;
  });
}

Json CloudService::get_work_summary(const Fields& f) {
  std::string phone = f.required_text("user_phone");
  auto device_id = f.optional_text("device_id");
  // An empty device_id means no device filter, the same as leaving it out.
  if (device_id && device_id->empty()) device_id.reset();
  // The date defaults to today's local date.
  std::string work_date = f.date("work_date").value_or(today());
  Where where("user_phone = ?", phone);
  where.add("work_date = ?", work_date);
  where.add_if("device_id = ?", device_id);
  return db_.locked([&](Database& d) {
    if (!user_exists(d, phone)) return refuse(kNoUser);
    // Newest by generated_at, with id breaking ties between saves that have the same timestamp.
    auto st = d.prepare("SELECT id, device_id, generated_at, body FROM work_summaries WHERE " +
                        where.sql() + " ORDER BY generated_at DESC, id DESC LIMIT 1");
    where.bind(st);
    if (!st.step()) {
      Json reply = ok("当日暂无工作概览");
      reply["data"] = nullptr;
      return reply;
    }
    // data lists id, user_phone and device_id first, then the stored members, then generated_at
    // from its column.
    Json data = Json::object();
    data["id"] = st.integer(0);
    data["user_phone"] = phone;
    data["device_id"] = st.text(1);
    add_stored_members(data, st.text(3));
    data["generated_at"] = st.text(2);
    Json reply = ok("ok");
    reply["data"] = std::move(data);
    return reply;
  });
}

}  // namespace devcloud
