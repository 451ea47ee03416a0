/*
 * Exercises the start-at-login switch on each platform through PlatformStartup, which takes a
 * StartupEnvironment (operating system, executable, base and home folders) and a RegistryApi. On
 * Windows it reads and writes a per-user Run value through the registry interface, replaced here
 * by in-memory fakes. On macOS it writes a launch agent property list and on Linux a desktop
 * autostart entry, both under a temporary home. Each test enables, checks and disables in
 * sequence, so later assertions depend on the files or values the earlier calls left behind.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "kestrel/backend/platform/startup.h"
#include "kestrel/backend/platform/xdg_autostart.h"
#include "kestrel/native/process_runner.h"
#include "kestrel/util/json.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {
namespace fs = std::filesystem;

// The registry key path of the Run list; both hives start with it present in the fake.
const std::string kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Keys that exist, their values, and hives that refuse writes (no administrator rights).
class InMemoryRegistry final : public RegistryApi {
 public:
  // Keys that exist; writing or deleting under any other key fails like a missing key.
  std::set<std::pair<RegistryHive, std::string>> keys{{RegistryHive::CurrentUser, kRun},
                                                      {RegistryHive::LocalMachine, kRun}};
  // Values by hive, key and value name.
  std::map<std::tuple<RegistryHive, std::string, std::string>, std::string> values;
  std::set<RegistryHive> read_only;
  // Counts delete calls, including failing ones, so a test can prove a path never touched the
  // registry.
  int deletes_attempted = 0;

  std::optional<std::string> read_string(RegistryHive hive, const std::string& key,
                                         const std::string& name) override {
    auto it = values.find({hive, key, name});
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  void write_string(RegistryHive hive, const std::string& key, const std::string& name,
                    const std::string& data) override {
    open_for_writing(hive, key);
    values[{hive, key, name}] = data;
  }
  bool delete_value(RegistryHive hive, const std::string& key, const std::string& name) override {
    ++deletes_attempted;
    open_for_writing(hive, key);
    return values.erase({hive, key, name}) > 0;
  }

 private:
  // Checks the missing key before the read-only hive, so an absent Run key reports error 2 even in
  // a read-only hive; both errors carry the system message text verbatim.
  void open_for_writing(RegistryHive hive, const std::string& key) {
    if (!keys.count({hive, key})) throw RegistryError("[WinError 2] 系统找不到指定的文件。");
    if (read_only.count(hive)) throw RegistryError("[WinError 5] 拒绝访问。");
  }
};

// Fixed base folder and a default home; tests pass their own home when files get written.
StartupEnvironment env_for(Os os, fs::path exe, fs::path home = "/home/u") {
  StartupEnvironment env;
  env.os = os;
  env.executable = std::move(exe);
  env.base_dir = "/opt/vantor";
  env.home = std::move(home);
  return env;
}

TEST(WindowsStartup, RegistersTheQuotedExecutable) {
  InMemoryRegistry reg;
  // The machine-wide hive refuses writes and holds an older entry under another name; enabling
  // must still succeed, so failing to remove that entry is not an error.
  reg.read_only.insert(RegistryHive::LocalMachine);  // an ordinary user
  reg.values[{RegistryHive::LocalMachine, kRun, "NorvaneAI日报助手"}] = "installer entry";
  PlatformStartup startup(env_for(Os::Windows, "C:\\Program Files\\Vantor\\Vantor.exe"), reg);

  EXPECT_TRUE(startup.platform_startup_is_supported());
  // The command is the executable path in double quotes, as the spaces in it require.
  EXPECT_EQ(startup.get_windows_launch_command(), "\"C:\\Program Files\\Vantor\\Vantor.exe\"");
  EXPECT_FALSE(startup.platform_startup_is_enabled());
  startup.set_platform_startup(true);
  // The per-user value is written under its own fixed name.
  EXPECT_EQ((reg.values[{RegistryHive::CurrentUser, kRun, "VantorDesktopActivity"}]),
            "\"C:\\Program Files\\Vantor\\Vantor.exe\"");
  EXPECT_TRUE(startup.platform_startup_is_enabled());

  // Another copy of the program, or the same path without quotes, is not this program.
  PlatformStartup moved(env_for(Os::Windows, "D:\\Vantor\\Vantor.exe"), reg);
  EXPECT_FALSE(moved.platform_startup_is_enabled());
  reg.values[{RegistryHive::CurrentUser, kRun, "VantorDesktopActivity"}] =
      "C:\\Program Files\\Vantor\\Vantor.exe";
  EXPECT_FALSE(startup.platform_startup_is_enabled());

  startup.set_platform_startup(false);
  EXPECT_FALSE(startup.platform_startup_is_enabled());
  EXPECT_NO_THROW(startup.set_platform_startup(false));  // nothing left to delete
}

TEST(WindowsStartup, RemovesTheMachineWideEntryWhenAllowed) {
  InMemoryRegistry reg;
  // Here the machine-wide hive is writable, so enabling removes the older installer entry.
  reg.values[{RegistryHive::LocalMachine, kRun, "NorvaneAI日报助手"}] = "installer entry";
  PlatformStartup startup(env_for(Os::Windows, "C:\\a.exe"), reg);
  startup.set_windows_startup(true);
  EXPECT_FALSE(reg.values.count({RegistryHive::LocalMachine, kRun, "NorvaneAI日报助手"}));
}

TEST(WindowsStartup, UserKeyErrorsCarryTheSystemText) {
  InMemoryRegistry reg;
  reg.read_only.insert(RegistryHive::CurrentUser);
  PlatformStartup startup(env_for(Os::Windows, "C:\\a.exe"), reg);
  // A per-user failure is not swallowed: the RegistryError reaches the caller with the system
  // text.
  try {
    startup.set_platform_startup(true);
    FAIL() << "expected a registry error";
  } catch (const RegistryError& e) {
    EXPECT_STREQ(e.what(), "[WinError 5] 拒绝访问。");
  }
  reg.keys.clear();  // no Run key at all
  // With no Run key, disabling also throws, since delete_value reports the missing key.
  EXPECT_THROW(startup.set_windows_startup(false), RegistryError);
  EXPECT_FALSE(startup.platform_startup_is_enabled());
}

// Lets the read of the Run value itself fail.
class FailingReadRegistry final : public RegistryApi {
 public:
  std::optional<std::string> read_string(RegistryHive, const std::string&,
                                         const std::string&) override {
    throw RegistryError("[WinError 5] 拒绝访问。");
  }
  void write_string(RegistryHive, const std::string&, const std::string&,
                    const std::string&) override {}
  bool delete_value(RegistryHive, const std::string&, const std::string&) override { return false; }
};

TEST(WindowsStartup, ReadErrorsMeanNotEnabled) {
  FailingReadRegistry reg;
  PlatformStartup startup(env_for(Os::Windows, "C:\\a.exe"), reg);
  // Any error while reading counts as disabled rather than propagating.
  EXPECT_FALSE(startup.windows_startup_is_enabled());
  EXPECT_FALSE(startup.platform_startup_is_enabled());
}

TEST(MacStartup, WritesAndRecognisesTheLaunchAgent) {
  test::TempDir tmp;
  const fs::path real = tmp / "Vantor";
  { std::ofstream(real) << "binary"; }
  // The executable is reached through a symlink; the agent's program argument must be the
  // canonical target path.
  fs::create_symlink(real, tmp / "link");
  InMemoryRegistry reg;
  PlatformStartup startup(env_for(Os::MacOS, tmp / "link", tmp / "home"), reg);

  EXPECT_TRUE(startup.platform_startup_is_supported());
  EXPECT_EQ(startup.get_macos_launch_program_arguments(),
            std::vector<std::string>{fs::canonical(real).string()});
  EXPECT_EQ(startup.get_macos_launch_agent_path(),
            tmp / "home" / "Library" / "LaunchAgents" / "com.vantor.desktop-activity.plist");
  EXPECT_FALSE(startup.platform_startup_is_enabled());

  startup.set_platform_startup(true);  // creates Library/LaunchAgents
  EXPECT_TRUE(startup.platform_startup_is_enabled());
  // Keys are written as Label, ProgramArguments, RunAtLoad, WorkingDirectory, then the stdout and
  // stderr log paths, and the log files sit in the base folder.
  const std::string xml = *read_text_file(startup.get_macos_launch_agent_path());
  // Keys in the order written, not sorted.
  std::vector<size_t> at;
  for (const char* key : {"<key>Label</key>", "<key>ProgramArguments</key>", "<key>RunAtLoad</key>",
                          "<key>WorkingDirectory</key>", "<key>StandardOutPath</key>",
                          "<key>StandardErrorPath</key>"}) {
    at.push_back(xml.find(key));
    EXPECT_NE(at.back(), std::string::npos) << key;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << xml;
  EXPECT_NE(xml.find("<string>com.vantor.desktop-activity</string>"), std::string::npos);
  EXPECT_NE(xml.find("<true/>"), std::string::npos);
  EXPECT_NE(xml.find("<string>/opt/vantor/vantor_activity_launchd.err.log</string>"),
            std::string::npos);

  startup.set_platform_startup(false);
  // Disabling deletes the plist file itself.
  EXPECT_FALSE(fs::exists(startup.get_macos_launch_agent_path()));
  EXPECT_NO_THROW(startup.set_platform_startup(false));
}

TEST(MacStartup, OnlyThisProgramsAgentCountsAsEnabled) {
  test::TempDir tmp;
  InMemoryRegistry reg;
  PlatformStartup startup(
      env_for(Os::MacOS, "/Applications/Vantor.app/Contents/MacOS/Vantor", tmp.path()), reg);
  const fs::path agent = startup.get_macos_launch_agent_path();
  auto plist = [](const std::string& label, const std::string& args) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>Label</key><string>" +
           label + "</string><key>ProgramArguments</key><array>" + args + "</array></dict></plist>";
  };
  const std::string mine = "<string>/Applications/Vantor.app/Contents/MacOS/Vantor</string>";
  struct Case {
    std::string content;
    bool enabled;
  } cases[] = {
      {plist("com.vantor.desktop-activity", mine), true},
      {plist("com.vantor.desktop-activity", "<string>/Users/x/Vantor</string>"), false},
      {plist("com.vantor.desktop-activity", mine + "<string>--extra</string>"), false},
      {plist("com.other", mine), false},
      {"not a property list", false},
      {"", false},
      {"<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>", false},
  };
  // Enabled only when the label is this program's and ProgramArguments holds exactly the one
  // executable path; another path, an extra argument, another label, unparsable text, an empty
  // file or a non-dictionary root each read as disabled.
  for (const auto& c : cases) {
    write_text_file(agent, c.content);
    EXPECT_EQ(startup.platform_startup_is_enabled(), c.enabled) << c.content;
  }
  fs::remove(agent);
  // A folder at the agent path is not read as an agent.
  fs::create_directories(agent);  // not a regular file
  EXPECT_FALSE(startup.platform_startup_is_enabled());
}

TEST(MacStartup, UnwritableFolderRaisesTheSystemError) {
  test::TempDir tmp;
  // A file where the LaunchAgents folder should be.
  fs::create_directories(tmp / "Library");
  { std::ofstream(tmp / "Library" / "LaunchAgents") << "x"; }
  InMemoryRegistry reg;
  PlatformStartup startup(env_for(Os::MacOS, "/Applications/V", tmp.path()), reg);
  try {
    startup.set_platform_startup(true);
    FAIL() << "expected a file-system error";
  } catch (const fs::filesystem_error& e) {
    // The filesystem_error from creating LaunchAgents propagates and names the path.
    EXPECT_NE(std::string(e.what()).find("LaunchAgents"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(startup.platform_startup_is_enabled());
}

TEST(OtherStartup, IsUnsupported) {
  InMemoryRegistry reg;
  PlatformStartup startup(env_for(Os::Other, "/usr/bin/kestrel"), reg);
  EXPECT_FALSE(startup.platform_startup_is_supported());
  EXPECT_FALSE(startup.platform_startup_is_enabled());
  // Each setter refuses with its own message; the general one carries linux as its platform text.
  try {
    startup.set_platform_startup(true);
    FAIL();
  } catch (const StartupError& e) {
    EXPECT_STREQ(e.what(), "当前平台不支持开机自动启动：linux");
  }
  try {
    startup.set_windows_startup(true);
    FAIL();
  } catch (const StartupError& e) {
    EXPECT_STREQ(e.what(), "仅支持 Windows");
  }
  try {
    startup.set_macos_startup(true);
    FAIL();
  } catch (const StartupError& e) {
    EXPECT_STREQ(e.what(), "仅支持 macOS");
  }
  // No registry delete is tried on an unsupported platform.
  EXPECT_EQ(reg.deletes_attempted, 0);
}

TEST(LinuxStartup, ExecLinesQuoteWhatTheDesktopEntryFormatReserves) {
  struct Case {
    std::vector<std::string> argv;
    std::string exec;
  } cases[] = {
      {{"/usr/bin/kestrel-assistant"}, "/usr/bin/kestrel-assistant"},
      {{"/home/u/My Apps/Kestrel"}, "\"/home/u/My Apps/Kestrel\""},
      // Inside quotes ", `, $ and \ get a backslash; the file format then doubles every
      // backslash once more.
      {{"/opt/a\"b"}, "\"/opt/a\\\\\"b\""},
      {{"/opt/$HOME`x`"}, "\"/opt/\\\\$HOME\\\\`x\\\\`\""},
      {{"/opt/back\\slash"}, "\"/opt/back\\\\\\\\slash\""},
      {{"/opt/100%/app"}, "/opt/100%%/app"},
      {{"/opt/it's"}, "\"/opt/it's\""},
      {{"/opt/app", "--flag", "two words"}, "/opt/app --flag \"two words\""},
  };
  // A plain path is written bare; a space, double quote, backquote, dollar, backslash or single
  // quote makes the argument quoted. Inside quotes each of the four escapable characters gets a
  // backslash, then every backslash is doubled again, so a lone backslash ends up as four. A
  // percent sign is doubled whether quoted or not, and arguments join with single spaces.
  for (const auto& c : cases) {
    EXPECT_EQ(desktop_exec_value(c.argv), c.exec) << c.argv[0];
  }
}

TEST(LinuxStartup, AutostartEntryRoundTripsAndHonoursTheUsersSwitches) {
  test::TempDir tmp;
  // The executable path holds a space and double quotes, so the Exec line needs the quoting rules
  // above.
  const fs::path exe = tmp / "My Apps" / "Kestrel \"Assistant\"";
  fs::create_directories(exe.parent_path());
  write_text_file(exe, "");
  InMemoryRegistry reg;
  StartupEnvironment env = env_for(Os::Linux, exe, tmp / "home");
  PlatformStartup startup(env, reg);
  const fs::path file = tmp / "home" / ".config" / "autostart" / "kestrel-assistant.desktop";
  EXPECT_EQ(startup.get_linux_autostart_path(), file);
  EXPECT_TRUE(startup.platform_startup_is_supported());
  EXPECT_FALSE(startup.platform_startup_is_enabled());
  startup.set_platform_startup(false);  // nothing to remove is no error

  startup.set_platform_startup(true);
  EXPECT_TRUE(startup.platform_startup_is_enabled());
  const std::string text = read_text_file(file).value_or("");
  // The written entry switches the autostart key on, and its Exec line is built by
  // desktop_exec_value from the executable path.
  EXPECT_NE(text.find("X-GNOME-Autostart-enabled=true\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Exec=" + desktop_exec_value({exe.string()}) + "\n"), std::string::npos);

  // The user's own copy switched off in a settings tool, or an entry of a moved program.
  for (const std::string& edit :
       {std::string("\nHidden=true\n"), std::string("\nX-GNOME-Autostart-enabled=false\n")}) {
    // Hidden=true or the autostart key set to false, appended to the entry, makes it read as
    // disabled even though the Exec line still matches.
    write_text_file(file, text + edit);
    EXPECT_FALSE(startup.platform_startup_is_enabled()) << edit;
  }
  // An entry launching another path is not this program's.
  write_text_file(file, build_xdg_autostart_entry({"/elsewhere/Kestrel"}));
  EXPECT_FALSE(startup.platform_startup_is_enabled());

  startup.set_platform_startup(false);
  EXPECT_FALSE(fs::exists(file));

  // $XDG_CONFIG_HOME moves the folder; a relative value is ignored.
  env.xdg_config_home = (tmp / "cfg").string();
  // An absolute XDG_CONFIG_HOME replaces the home .config folder; a relative one falls back to it.
  EXPECT_EQ(PlatformStartup(env, reg).get_linux_autostart_path(),
            tmp / "cfg" / "autostart" / "kestrel-assistant.desktop");
  env.xdg_config_home = "relative/cfg";
  EXPECT_EQ(PlatformStartup(env, reg).get_linux_autostart_path(), file);
}

// Runs a Linux tool through the POSIX process runner.
#ifndef _WIN32
TEST(LinuxStartup, EntryPassesDesktopFileValidate) {
  // Skipped where the validator tool is missing; it must exit 0 and print nothing, so warnings
  // fail too, for an entry whose path contains spaces, a percent sign and double quotes.
  auto runner = make_posix_process_runner();
  if (!runner->program_exists("desktop-file-validate")) {
    GTEST_SKIP() << "desktop-file-validate is not installed (package desktop-file-utils)";
  }
  test::TempDir tmp;
  const fs::path file = tmp / "kestrel-assistant.desktop";
  write_text_file(file, build_xdg_autostart_entry({"/opt/My Apps/100% \"K\"/Kestrel"}));
  ProcessResult r = runner->run({"desktop-file-validate", file.string()}, std::chrono::seconds(30));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out + r.err, "");
}
#endif

}  // namespace
}  // namespace kestrel
