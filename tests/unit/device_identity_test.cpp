#include <gtest/gtest.h>

#include <fstream>

#include "kestrel/backend/runtime/device_identity.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {
namespace fs = std::filesystem;

AppPaths paths_in(const fs::path& data, const fs::path& home) {
  AppPaths p;
  p.base_dir = p.data_dir = data;
  p.log_dir = data / "log";
  p.config_path = data / "config.json";
  p.user_config_file = data / "user_config.json";
  p.device_id_file = data / ".device_id";
  p.device_seed_file = data / ".device_seed";
  p.legacy_data_dir = home / ".vantor_activity";
  return p;
}

DeviceFacts facts(std::optional<std::uint64_t> mac, std::optional<std::string> host) {
  return {[mac] { return mac; }, [host] { return host; }};
}

std::string slurp(const fs::path& p) {
  return read_text_file(p).value_or("<missing>");
}

TEST(DeviceFacts, ShortenedHardwareAddress) {
  EXPECT_EQ(shorten_hardware_address(0x001122334455ULL), "44:55");
  EXPECT_EQ(shorten_hardware_address(0xA0B1C2D30E0FULL), "0e:0f");
  EXPECT_EQ(get_mac_address(facts(0x001122334455ULL, "h")), "44:55");
  EXPECT_EQ(get_mac_address(facts(std::nullopt, "h")), std::nullopt);
  EXPECT_EQ(get_mac_address(facts(0, "h")), std::nullopt) << "0 means no address";
  EXPECT_EQ(get_mac_address(DeviceFacts{}), std::nullopt);
  DeviceFacts throwing{[]() -> std::optional<std::uint64_t> { throw std::runtime_error("x"); },
                       []() -> std::optional<std::string> { throw std::runtime_error("x"); }};
  EXPECT_EQ(get_mac_address(throwing), std::nullopt);
  EXPECT_EQ(get_hostname(throwing), "unknown");
  EXPECT_EQ(get_hostname(facts(1, std::nullopt)), "unknown");
  EXPECT_EQ(get_hostname(facts(1, "desk-01")), "desk-01");
}

TEST(DeviceFacts, DeviceTypePerSystem) {
  EXPECT_EQ(get_device_type(Os::MacOS), "macOS");
  EXPECT_EQ(get_device_type(Os::Windows), "Windows");
  EXPECT_EQ(get_device_type(Os::Other), "Linux");
}

TEST(DeviceId, DerivationIsSha256OfAddressHostAndSeed) {
  EXPECT_EQ(derive_device_id("44:55", "test-host", "0123456789abcdef0123456789abcdef"),
            "f40f8adc0355e4854243cf727dfcedf8");
  EXPECT_EQ(derive_device_id("", "unknown", "seed"), "b2c46edeb843409f60216c113a8823a6");
  EXPECT_EQ(derive_device_id("44:55", "主机", "s"), "7ea724bc060a09cabbcc84474b2f5ea3");
  const std::string seed = new_device_seed();
  EXPECT_EQ(seed.size(), 32u);
  EXPECT_EQ(seed.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(seed, new_device_seed());
}

TEST(DeviceId, FilesDecideTheId) {
  test::TempDir tmp;
  const AppPaths p = paths_in(tmp / "data", tmp / "home");
  const DeviceFacts f = facts(0x001122334455ULL, "test-host");

  // Nothing stored: a new seed and a new id, both written without a line end.
  const std::string first = get_device_id(p, f);
  const std::string seed = slurp(p.device_seed_file);
  ASSERT_EQ(seed.size(), 32u);
  EXPECT_EQ(first, derive_device_id("44:55", "test-host", seed));
  EXPECT_EQ(slurp(p.device_id_file), first);

  // The stored id wins even when the computer's facts change; the seed is not consulted.
  fs::remove(p.device_seed_file);
  EXPECT_EQ(get_device_id(p, facts(0xFFFF, "renamed")), first);
  EXPECT_FALSE(fs::exists(p.device_seed_file));

  // Id removed, seed kept: the same id again.
  write_text_file(p.device_seed_file, "  " + seed + "\n");
  fs::remove(p.device_id_file);
  EXPECT_EQ(get_device_id(p, f), first);

  // Both removed: a different device.
  fs::remove(p.device_id_file);
  fs::remove(p.device_seed_file);
  EXPECT_NE(get_device_id(p, f), first);

  // The stored text is trimmed and not validated; an empty file is an empty id.
  write_text_file(p.device_id_file, " custom id\n");
  EXPECT_EQ(get_device_id(p, f), "custom id");
  write_text_file(p.device_id_file, "");
  EXPECT_EQ(get_device_id(p, f), "");
}

TEST(DeviceId, UnwritableOrUnreadableFilesDoNotStopIt) {
  if (!test::file_modes_bind()) GTEST_SKIP() << "permissions do not bind this process";
  test::TempDir tmp;
  const AppPaths p = paths_in(tmp / "data", tmp / "home");
  fs::create_directories(p.data_dir);
  write_text_file(p.device_id_file, "kept");
  fs::permissions(p.device_id_file, fs::perms::none);
  const std::string id = get_device_id(p, facts(1, "h"));
  EXPECT_EQ(id.size(), 32u);
  fs::permissions(p.device_id_file, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(slurp(p.device_id_file), "kept") << "an unreadable id file is never replaced";
}

TEST(DeviceId, IdFileThatIsAFolderIsLeftAlone) {
  test::TempDir tmp;
  const AppPaths p = paths_in(tmp / "data", tmp / "home");
  fs::create_directories(p.device_id_file);
  const std::string id = get_device_id(p, facts(1, "h"));
  EXPECT_EQ(id.size(), 32u);
  EXPECT_TRUE(fs::is_directory(p.device_id_file));
}

TEST(LegacyCopy, CopiesOnlyWhatTheDataFolderLacks) {
  test::TempDir tmp;
  const AppPaths p = paths_in(tmp / "data", tmp / "home");
  fs::create_directories(p.legacy_data_dir / "user_config.json.d");
  write_text_file(p.legacy_data_dir / ".device_id", "legacy-id");
  write_text_file(p.legacy_data_dir / ".device_seed", "legacy-seed\n");
  write_text_file(p.legacy_data_dir / "user_config.json", "{\"phone\": \"1\"}");
  write_text_file(p.device_seed_file, "current-seed");

  init_cloud_paths(p);
  EXPECT_EQ(slurp(p.device_id_file), "legacy-id");
  EXPECT_EQ(slurp(p.device_seed_file), "current-seed") << "never overwritten";
  EXPECT_EQ(slurp(p.user_config_file), "{\"phone\": \"1\"}") << "bytes unchanged";
  EXPECT_TRUE(fs::exists(p.legacy_data_dir / ".device_id")) << "legacy files stay";

  // A second start changes nothing.
  write_text_file(p.legacy_data_dir / ".device_id", "other");
  init_cloud_paths(p);
  EXPECT_EQ(slurp(p.device_id_file), "legacy-id");
}

TEST(LegacyCopy, SameFolderOrNoLegacyFolder) {
  test::TempDir tmp;
  AppPaths p = paths_in(tmp / "home" / ".vantor_activity", tmp / "home");
  init_cloud_paths(p);  // data folder is the legacy folder: nothing to copy
  EXPECT_TRUE(fs::is_directory(p.data_dir));
  EXPECT_FALSE(fs::exists(p.device_id_file));

  p = paths_in(tmp / "elsewhere" / "data", tmp / "nohome");
  init_cloud_paths(p);
  EXPECT_TRUE(fs::is_directory(p.data_dir)) << "the data folder is created";
}

TEST(UserConfig, DamagedFilesReadAsEmptyAndStayUntouched) {
  test::TempDir tmp;
  const AppPaths p = paths_in(tmp.path(), tmp / "home");
  EXPECT_EQ(load_user_config(p), Json::object());
  for (const std::string bad : {"", "{", "[1, 2]", "\"phone\"", "{\"phone\": \"\xff\"}"}) {
    write_text_file(p.user_config_file, bad);
    EXPECT_EQ(load_user_config(p), Json::object()) << bad;
    EXPECT_EQ(slurp(p.user_config_file), bad);
  }
}

TEST(UserConfig, WrittenWholeWithTwoSpaceIndentAndUtf8) {
  test::TempDir tmp;
  const AppPaths p = paths_in(tmp / "data", tmp / "home");
  Json config = Json::object();
  config["phone"] = "13800000000";
  config["name"] = "张三";
  config["position"] = nullptr;
  config["department"] = "研发部";
  save_user_config(p, config);
  EXPECT_EQ(slurp(p.user_config_file),
            "{\n  \"phone\": \"13800000000\",\n  \"name\": \"张三\",\n  \"position\": null,\n"
            "  \"department\": \"研发部\"\n}");
  EXPECT_EQ(load_user_config(p), config);
}

}  // namespace
}  // namespace kestrel
