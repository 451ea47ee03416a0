/*
 * Pins the operation table: 37 unique names in a fixed order, privacy operations last, a
 * comma-separated description, argument names from find_desktop_api_method for table and further
 * operations, and null for host-side names.
 */
#include <gtest/gtest.h>

#include <set>

#include "kestrel/api/desktop_api/operation_table.h"

namespace kestrel {
namespace {

TEST(OperationTable, ListsThirtySevenUniqueOperationsInOrder) {
  const auto& table = desktop_api_methods();
  ASSERT_EQ(table.size(), 37u);
  std::set<std::string_view> names;
  for (const auto& m : table) names.insert(m.name);
  // A set as large as the table proves no name repeats.
  EXPECT_EQ(names.size(), 37u);
  EXPECT_EQ(table.front().name, "get_bootstrap");
  // The privacy operations come after the older ones, which keep their places.
  EXPECT_EQ(table[32].name, "generate_work_summary");
  EXPECT_EQ(table.back().name, "save_privacy_rules");
  const std::string described = describe_desktop_api_methods();
  // Names are joined by a comma and a space, starting with the first table entries.
  EXPECT_EQ(described.rfind("get_bootstrap, check_login_status, login, register, ", 0), 0u);
  EXPECT_TRUE(
      described.ends_with("get_work_summary, generate_work_summary, get_privacy_state, "
                          "set_pause, get_privacy_rules, save_privacy_rules"));
}

TEST(OperationTable, FindsArgumentNamesOfTableAndFurtherOperations) {
  struct Case {
    const char* name;
    std::vector<std::string_view> args;
  } cases[] = {
      {"get_bootstrap", {}},
      {"get_dashboard_data", {"include_tokens"}},
      {"get_log_day", {"day_key"}},
      {"get_reports", {}},
      {"save_pdf_to_path", {"base64_pdf", "file_path"}},
      {"select_pdf_save_path", {"default_filename"}},
      {"open_logs_view", {}},
      {"get_screen_recording_state", {}},
      {"request_screen_recording", {}},
      {"get_privacy_state", {}},
      {"set_pause", {"payload"}},
      {"get_privacy_rules", {}},
      {"save_privacy_rules", {"payload"}},
  };
  for (const auto& c : cases) {
    const auto* m = find_desktop_api_method(c.name);
    ASSERT_NE(m, nullptr) << c.name;
    EXPECT_EQ(m->args, c.args) << c.name;
  }
  // Host-side names appear in neither list.
  EXPECT_EQ(find_desktop_api_method("set_window"), nullptr);
  EXPECT_EQ(find_desktop_api_method("_hide_to_tray"), nullptr);
  // The screen-recording operations are the newest: the last of the further ones.
  const auto& further = further_desktop_api_methods();
  ASSERT_GE(further.size(), 2u);
  EXPECT_EQ(further[further.size() - 2].name, "get_screen_recording_state");
  EXPECT_EQ(further.back().name, "request_screen_recording");
}

}  // namespace
}  // namespace kestrel
