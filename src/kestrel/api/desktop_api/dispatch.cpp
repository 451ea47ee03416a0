// The page's one entry: operation name plus positional argument list in, JSON out.
#include <map>
#include <string_view>

#include "kestrel/api/desktop_api/api_error.h"
#include "kestrel/api/desktop_api/arguments.h"
#include "kestrel/api/desktop_api/desktop_web_api.h"
#include "kestrel/api/desktop_api/operation_table.h"

namespace kestrel {

namespace {

using Handler = Json (*)(DesktopWebApi&, const ArgList&);

struct Operation {
  size_t max_args;
  Handler handler;
};

// When ArgList::payload has no value at `index`, the handler gets an empty JSON object instead, so
// the operations built on this helper never see a missing payload. download_update and skip_update
// take the optional as it is.
Json payload_or_empty(const ArgList& args, size_t index = 0) {
  return args.payload(index, "payload").value_or(Json::object());
}

// Built once, on the first call, as a function-local static. Its string_view keys point at string
// literals, which last for the whole program, so the keys never outlive their text.
const std::map<std::string_view, Handler>& handlers() {
  static const std::map<std::string_view, Handler> table = {
      // Session, bootstrap, dashboard.
      {"get_bootstrap", [](DesktopWebApi& api, const ArgList&) { return api.get_bootstrap(); }},
      {"check_login_status",
       [](DesktopWebApi& api, const ArgList&) { return api.check_login_status(); }},
      {"login",
       [](DesktopWebApi& api, const ArgList& a) { return api.login(payload_or_empty(a)); }},
      {"register",
       [](DesktopWebApi& api, const ArgList& a) { return api.register_user(payload_or_empty(a)); }},
      {"bind_device_api",
       [](DesktopWebApi& api, const ArgList& a) {
         return api.bind_device_api(payload_or_empty(a));
       }},
      {"logout", [](DesktopWebApi& api, const ArgList&) { return api.logout(); }},
      {"get_dashboard", [](DesktopWebApi& api, const ArgList&) { return api.get_dashboard(); }},
      {"get_dashboard_data",
       [](DesktopWebApi& api, const ArgList& a) {
         // The first argument is read as a flag and is false when the page leaves it out.
         // get_runtime_state and get_open_api_key read theirs the same way.
         return api.get_dashboard_data(a.flag(0, false));
       }},
      {"get_runtime_state",
       [](DesktopWebApi& api, const ArgList& a) {
         return api.get_runtime_state(a.flag(0, false));
       }},
      {"get_open_api_key",
       [](DesktopWebApi& api, const ArgList& a) { return api.get_open_api_key(a.flag(0, false)); }},
      // Log browsing.
      {"get_log_calendar",
       [](DesktopWebApi& api, const ArgList& a) {
         // An omitted month arrives as empty text, which get_log_calendar cannot parse and so
         // replaces with the current month.
         return api.get_log_calendar(a.text(0, "month", ""));
       }},
      {"get_log_day",
       [](DesktopWebApi& api, const ArgList& a) {
         return api.get_log_day(a.required_text(0, "day_key"));
       }},
      {"get_log_entry",
       [](DesktopWebApi& api, const ArgList& a) {
         return api.get_log_entry(a.id_text(0, "entry_id"));
       }},
      // Settings and direct actions.
      // The settings are read-only: whatever the page sends is ignored.
      {"save_settings",
       [](DesktopWebApi& api, const ArgList& a) { return api.save_settings(a.raw(0)); }},
      {"get_autostart_status",
       [](DesktopWebApi& api, const ArgList&) { return api.get_autostart_status(); }},
      {"get_config_status",
       [](DesktopWebApi& api, const ArgList&) { return api.get_config_status(); }},
      {"toggle_autostart",
       [](DesktopWebApi& api, const ArgList& a) {
         return api.toggle_autostart(payload_or_empty(a));
       }},
      {"capture_now", [](DesktopWebApi& api, const ArgList&) { return api.capture_now(); }},
      {"open_log_dir", [](DesktopWebApi& api, const ArgList&) { return api.open_log_dir(); }},
      // Version and updates.
      {"get_app_version", [](DesktopWebApi& api, const ArgList&) { return api.get_app_version(); }},
      {"check_update", [](DesktopWebApi& api, const ArgList&) { return api.check_update(); }},
      {"download_update",
       [](DesktopWebApi& api, const ArgList& a) {
         // The optional is passed on unchanged: download_update falls back to an empty object when
         // it holds nothing, and skip_update then saves no version.
         return api.download_update(a.payload(0, "payload"));
       }},
      {"install_update", [](DesktopWebApi& api, const ArgList&) { return api.install_update(); }},
      {"skip_update", [](DesktopWebApi& api,
                         const ArgList& a) { return api.skip_update(a.payload(0, "payload")); }},
      {"get_update_progress",
       [](DesktopWebApi& api, const ArgList&) { return api.get_update_progress(); }},
      {"open_download_page",
       [](DesktopWebApi& api, const ArgList&) { return api.open_download_page(); }},
      {"quit_app",
       [](DesktopWebApi& api, const ArgList&) {
         // The page is answered with {"ok": true}; no result of quit_app is passed back.
         api.quit_app();
         return Json{{"ok", true}};
       }},
      // Reports and summaries.
      {"create_report",
       [](DesktopWebApi& api, const ArgList& a) { return api.create_report(payload_or_empty(a)); }},
      {"get_reports",
       [](DesktopWebApi& api, const ArgList& a) {
         // Not in the page's argument list, but the API takes them when sent.
         const Json page = a.get(0) ? *a.get(0) : Json(1);
         // page and limit go through as the raw JSON sent, defaulting to 1 and 50; a call with [3]
         // asks for page 3 with 50 per page.
         const Json limit = a.get(1) ? *a.get(1) : Json(50);
         return api.get_reports(page, limit);
       }},
      {"get_report_detail",
       [](DesktopWebApi& api, const ArgList& a) {
         return api.get_report_detail(a.id_text(0, "report_id"));
       }},
      {"delete_report",
       [](DesktopWebApi& api, const ArgList& a) {
         return api.delete_report(a.id_text(0, "report_id"));
       }},
      {"get_work_summary",
       [](DesktopWebApi& api, const ArgList& a) {
         return api.get_work_summary(a.text(0, "work_date", ""));
       }},
      {"generate_work_summary",
       [](DesktopWebApi& api, const ArgList&) { return api.generate_work_summary(); }},
      // The user's pause and the recording state.
      {"get_privacy_state",
       [](DesktopWebApi& api, const ArgList&) { return api.get_privacy_state(); }},
      {"set_pause", [](DesktopWebApi& api, const ArgList& a) { return api.set_pause(a.raw(0)); }},
      // Privacy.
      {"get_privacy_rules",
       [](DesktopWebApi& api, const ArgList&) { return api.get_privacy_rules(); }},
      {"save_privacy_rules",
       [](DesktopWebApi& api, const ArgList& a) {
         return api.save_privacy_rules(payload_or_empty(a));
       }},
      // Further operations.
      // These two answer an unusable payload with their own failure message.
      {"get_idle_stats",
       [](DesktopWebApi& api, const ArgList& a) { return api.get_idle_stats(a.raw(0)); }},
      {"get_timeline",
       [](DesktopWebApi& api, const ArgList& a) { return api.get_timeline(a.raw(0)); }},
      {"select_pdf_save_path",
       [](DesktopWebApi& api, const ArgList& a) {
         // Without a name from the page, the dialog is offered report.pdf.
         return api.select_pdf_save_path(a.text(0, "default_filename", "report.pdf"));
       }},
      {"save_pdf_to_path",
       [](DesktopWebApi& api, const ArgList& a) {
         // save_pdf_to_path only writes to a path that select_pdf_save_path remembered. The page
         // must therefore choose the path first and send it back as the second argument.
         return api.save_pdf_to_path(a.required_text(0, "base64_pdf"),
                                     a.required_text(1, "file_path"));
       }},
      {"open_lobster_page",
       [](DesktopWebApi& api, const ArgList&) { return api.open_lobster_page(); }},
      {"show_window",
       [](DesktopWebApi& api, const ArgList&) {
         api.show_window();
         // show_window and open_logs_view both answer with JSON null.
         return Json();
       }},
      {"open_logs_view",
       [](DesktopWebApi& api, const ArgList&) {
         api.open_logs_view();
         return Json();
       }},
      {"get_screen_recording_state",
       [](DesktopWebApi& api, const ArgList&) { return api.get_screen_recording_state(); }},
      {"request_screen_recording",
       [](DesktopWebApi& api, const ArgList&) { return api.request_screen_recording(); }},
      {"handle_window_closing",
       [](DesktopWebApi& api, const ArgList&) { return Json(api.handle_window_closing()); }},
  };
  return table;
}

// The most positional arguments ArgList is built with for `method`: the argument count of its
// operation table record, or 0 for a name the table does not know.
size_t max_args_of(std::string_view method) {
  if (method == "get_reports") return 2;  // page, limit beyond the table's empty list
  if (const DesktopApiMethod* entry = find_desktop_api_method(method)) return entry->args.size();
  return 0;
}

}  // namespace

// True only for names in handlers(). set_window is not among them, so it is reported as absent
// even though dispatch names it specially.
bool DesktopWebApi::has_operation(std::string_view name) const {
  return handlers().count(name) > 0;
}

// The steps run in this order: set_window is refused, the name is looked up, the arguments are
// wrapped with that operation's limit, and only then does the handler run. Anything the handler
// throws leaves as an ApiCallError that names the operation.
Json DesktopWebApi::dispatch(const std::string& method, const Json& args) {
  if (method == "set_window") {
    // The window is handed over by the program itself; a page cannot pass one.
    throw ApiCallError("set_window 只能由程序本身调用");
  }
  auto it = handlers().find(method);
  // An unknown name fails before its arguments are looked at.
  if (it == handlers().end()) throw ApiCallError("未知的操作：" + method);
  // Built outside the try, so an error raised while wrapping the arguments reaches the caller
  // without the prefix added below.
  const ArgList list(method, args, max_args_of(method));
  try {
    return it->second(*this, list);
  } catch (const ApiCallError& e) {
    const std::string what = e.what();
    // A message that already starts with the operation name is rethrown as it is, so it is not
    // prefixed twice. For get_log_day, a message "bad day" becomes "get_log_day: bad day".
    if (what.rfind(method, 0) == 0) throw;
    throw ApiCallError(method + ": " + what);
  } catch (const std::exception& e) {
    // Other standard exceptions become an ApiCallError carrying the operation name, a failure
    // marker and error_text's rendering of the exception.
    throw ApiCallError(method + " 失败：" + error_text(e));
  } catch (...) {
    // Anything else is described by current_error_text, so every failure inside a handler leaves
    // as an ApiCallError.
    throw ApiCallError(method + " 失败：" + current_error_text());
  }
}

}  // namespace kestrel
