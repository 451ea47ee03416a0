#include <gtest/gtest.h>
#include "test_paths.h"

#include <fstream>

#include "kestrel/backend/runtime/constants.h"
#include "kestrel/backend/runtime/paths.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {
namespace fs = std::filesystem;

// Folder names inside the test's temporary tree.
constexpr const char* kHome = "home";
constexpr const char* kExeDir = "opt/bin";
constexpr const char* kResDir = "opt/share/res";
constexpr const char* kRoot = "checkout";
constexpr const char* kPackage = "checkout/src/kestrel";
constexpr const char* kBackend = "checkout/src/kestrel/backend";
constexpr const char* kMacSupport = "home/Library/Application Support/VantorActivity";

struct Marker {
  const char* folder;
  bool entry_script;  // false: an assets folder
};

struct PathCase {
  const char* name;
  Layout layout;
  Os os;
  std::vector<Marker> markers;
  const char* appdata;  // nullptr: unset; "@" stands for <tmp>/roaming
  const char* base;
  const char* data;
  const char* integrations_dir;
};
// ctest lists each case by its name rather than a byte dump of the struct.
void PrintTo(const PathCase& c, std::ostream* os) {
  *os << c.name;
}

class AppPathsTable : public ::testing::TestWithParam<PathCase> {};

TEST_P(AppPathsTable, FoldersFollowLayoutAndSystem) {
  const PathCase& c = GetParam();
  test::TempDir tmp;
  const fs::path root = tmp.path();
  for (const char* d : {kHome, kExeDir, kResDir, kPackage, kBackend}) {
    fs::create_directories(root / d);
  }
  for (const Marker& m : c.markers) {
    if (m.entry_script)
      std::ofstream(root / m.folder / ENTRY_SCRIPT_NAME) << "";
    else
      fs::create_directories(root / m.folder / "assets");
  }
  PathInputs in;
  in.layout = c.layout;
  in.os = c.os;
  in.executable = root / kExeDir / "Kestrel_Assistant";
  in.home = root / kHome;
  in.resource_dir = root / kResDir;
  in.source_root = root / kRoot;
  const std::string roaming = (root / "roaming").string();
  in.env = [&](const std::string& name) -> std::optional<std::string> {
    if (name != "APPDATA" || !c.appdata) return std::nullopt;
    return std::string(c.appdata) == "@" ? roaming : std::string(c.appdata);
  };

  const AppPaths p = compute_app_paths(in);
  auto rel = [&](const char* r) { return r[0] == '@' ? fs::path(roaming) / (r + 2) : root / r; };
  EXPECT_EQ(p.base_dir, rel(c.base));
  EXPECT_EQ(p.data_dir, rel(c.data));
  EXPECT_EQ(p.integrations_path, rel(c.integrations_dir) / "integrations.json");
  EXPECT_EQ(p.log_dir, p.data_dir / "log");
  EXPECT_EQ(p.config_path, p.data_dir / "config.json");
  EXPECT_EQ(p.user_config_file, p.data_dir / "user_config.json");
  EXPECT_EQ(p.device_id_file, p.data_dir / ".device_id");
  EXPECT_EQ(p.device_seed_file, p.data_dir / ".device_seed");
  EXPECT_EQ(p.legacy_data_dir, root / kHome / ".vantor_activity");
  EXPECT_EQ(p.source_entry_script_path(), p.base_dir / "Kestrel_Assistant");
  // Installed: the web UI is where the resources are, the share folder or beside the
  // executable.
  const bool res_assets = fs::is_directory(root / kResDir / "assets");
  EXPECT_EQ(p.program_root, c.layout == Layout::Development ? root / kRoot
                            : res_assets                    ? root / kResDir
                                                            : root / kExeDir);
  EXPECT_FALSE(fs::exists(p.data_dir / "log")) << "computing the folders creates nothing";
}

const Marker kResAssets{kResDir, false};
const Marker kExeAssets{kExeDir, false};

INSTANTIATE_TEST_SUITE_P(
    Folders, AppPathsTable,
    ::testing::Values(
        // Packaged: a resource directory with assets wins on every system.
        PathCase{"PackagedMacResources",
                 Layout::Packaged,
                 Os::MacOS,
                 {kResAssets, kExeAssets},
                 nullptr,
                 kResDir,
                 kMacSupport,
                 kMacSupport},
        PathCase{"PackagedWindowsResources",
                 Layout::Packaged,
                 Os::Windows,
                 {kResAssets},
                 "@",
                 kResDir,
                 "@/VantorActivity",
                 kExeDir},
        PathCase{"PackagedOtherResources",
                 Layout::Packaged,
                 Os::Other,
                 {kResAssets},
                 nullptr,
                 kResDir,
                 "home/.vantor_activity",
                 kExeDir},
        // Packaged, no usable resource directory.
        PathCase{"PackagedMacExeAssets",
                 Layout::Packaged,
                 Os::MacOS,
                 {kExeAssets},
                 nullptr,
                 kExeDir,
                 kMacSupport,
                 kMacSupport},
        PathCase{"PackagedMacNoAssets",
                 Layout::Packaged,
                 Os::MacOS,
                 {},
                 nullptr,
                 kMacSupport,
                 kMacSupport,
                 kMacSupport},
        PathCase{"PackagedWindowsNoAssets",
                 Layout::Packaged,
                 Os::Windows,
                 {},
                 nullptr,
                 kExeDir,
                 "home/AppData/Roaming/VantorActivity",
                 kExeDir},
        PathCase{"PackagedWindowsEmptyAppdata",
                 Layout::Packaged,
                 Os::Windows,
                 {kExeAssets},
                 "",
                 kExeDir,
                 "home/AppData/Roaming/VantorActivity",
                 kExeDir},
        // An installed Linux program keeps integrations.json with the user's data, not in /usr.
        PathCase{"PackagedLinuxResources",
                 Layout::Packaged,
                 Os::Linux,
                 {kResAssets},
                 nullptr,
                 kResDir,
                 "home/.vantor_activity",
                 "home/.vantor_activity"},
        PathCase{"PackagedOtherNoAssets",
                 Layout::Packaged,
                 Os::Other,
                 {},
                 nullptr,
                 kExeDir,
                 "home/.vantor_activity",
                 kExeDir},
        // Development: first of root, package, backend holding assets or the entry script.
        PathCase{"DevRootAssets",
                 Layout::Development,
                 Os::Other,
                 {{kRoot, false}, {kPackage, false}},
                 nullptr,
                 kRoot,
                 kRoot,
                 kRoot},
        PathCase{"DevRootEntryScript",
                 Layout::Development,
                 Os::Windows,
                 {{kRoot, true}},
                 "@",
                 kRoot,
                 kRoot,
                 kRoot},
        PathCase{"DevPackageAssets",
                 Layout::Development,
                 Os::MacOS,
                 {{kPackage, false}, {kBackend, true}},
                 nullptr,
                 kPackage,
                 kPackage,
                 kRoot},
        PathCase{"DevBackendEntryScript",
                 Layout::Development,
                 Os::Other,
                 {{kBackend, true}},
                 nullptr,
                 kBackend,
                 kBackend,
                 kRoot},
        PathCase{"DevNothing",
                 Layout::Development,
                 Os::Windows,
                 {},
                 nullptr,
                 kPackage,
                 kPackage,
                 kRoot}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppPaths, ThisProcessIsTheDevelopmentCheckout) {
  const PathInputs in = this_process_path_inputs();
  EXPECT_EQ(in.layout, Layout::Development);
  EXPECT_EQ(in.source_root, fs::path(KESTREL_SOURCE_ROOT));
  EXPECT_TRUE(in.executable.is_absolute());
}

TEST(Constants, PromptAndModels) {
  EXPECT_EQ(PROMPT,
            "这个是我当前的电脑屏幕的截图，当前我正在做什么，只需要客观准确详细的描述我当前在做的"
            "事情，详细准确一点，不要漏掉任何细节，尽可能把截图中的所有文字信息和图片信息都识别出来"
            "。");
  EXPECT_TRUE(is_known_ark_model(DEFAULT_ARK_MODEL));
  EXPECT_EQ(ARK_MODELS.front(), "doubao-seed-2-0-lite-260215");
  EXPECT_FALSE(is_known_ark_model("doubao-seed-2-0-mini-260215 "));
  EXPECT_FALSE(is_known_ark_model("DOUBAO-SEED-2-0-MINI-260215"));
  EXPECT_EQ(MAC_LAUNCH_AGENT_FILENAME, "com.vantor.desktop-activity.plist");
}

TEST(Constants, DeploymentAddressesFollowTheEnvironment) {
  {
    test::ScopedEnv a(CLOUD_API_BASE_ENV, nullptr), b(ARK_ENDPOINT_ENV, "");
    EXPECT_EQ(CLOUD_API_BASE(), KESTREL_DEFAULT_CLOUD_API_BASE);
    EXPECT_EQ(ARK_ENDPOINT(), KESTREL_DEFAULT_ARK_ENDPOINT);
  }
  test::ScopedEnv a(CLOUD_API_BASE_ENV, "http://127.0.0.1:1/api");
  test::ScopedEnv b(ARK_ENDPOINT_ENV, "http://127.0.0.1:2/api/v3/responses");
  EXPECT_EQ(CLOUD_API_BASE(), "http://127.0.0.1:1/api");
  EXPECT_EQ(ARK_ENDPOINT(), "http://127.0.0.1:2/api/v3/responses");
}

}  // namespace
}  // namespace kestrel
