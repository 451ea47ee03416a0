/*
 * Tests the desktop tray with fakes standing in for AppKit, the generic tray facility and the host
 * window. MacStatusBar is driven through FakeStatusBarApi, whose image and status item fakes
 * append every call to one MacLog, so the exact call order can be compared. DesktopTray is driven
 * through FakeTrayFacility and FakeHost, which record the icon setup, stops, shown states and host
 * callbacks. The cases cover icon choice by menu bar appearance, the text-title fallback, refusal
 * reasons turned into one status line, states kept for an icon that starts later, and the macOS
 * path falling back to the generic icon.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "kestrel/frontend/system_tray/desktop_tray.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// Shared record for all mac fakes; the image and item fakes keep references to it, which stays
// valid because the api owning it is declared before the bar in each test and so outlives it.
struct MacLog {
  std::vector<std::string> calls;
  std::vector<RgbaImage> images;  // decoded PNG data handed to AppKit
  // The callbacks the bar passes to create_controller, kept so a test can fire them as the menu
  // entries would.
  std::function<void()> show, quit;
};

class FakeMacImage : public MacImage {
 public:
  FakeMacImage(MacLog& log, bool valid) : log_(log), valid_(valid) {}
  // valid_ lets a test simulate AppKit rejecting image data that decoded fine.
  bool is_valid() override { return valid_; }
  void set_size_points(double w, double h) override {
    // Sizes are logged as whole points, so a 36-pixel image shown at 18 points reads "image size
    // 18x18".
    log_.calls.push_back("image size " + std::to_string(int(w)) + "x" + std::to_string(int(h)));
  }
  void set_template(bool t) override { log_.calls.push_back(t ? "template" : "not template"); }

 private:
  MacLog& log_;
  bool valid_;
};

class FakeStatusItem : public MacStatusItem {
 public:
  explicit FakeStatusItem(MacLog& log) : log_(log) {}
  void set_button_image(MacImage&) override { log_.calls.push_back("button image"); }
  void set_button_title(const std::string& t) override { log_.calls.push_back("title " + t); }
  void set_button_tooltip(const std::string& t) override { log_.calls.push_back("tooltip " + t); }
  // Flattens the menu into one line, the title followed by each entry's title and action selector
  // after " | ", so a whole menu compares as one string.
  void set_menu(const std::string& title, const std::vector<MacMenuEntry>& items) override {
    std::string line = "menu " + title;
    for (const auto& i : items) line += " | " + i.title + " " + i.action;
    log_.calls.push_back(line);
  }
  void remove() override { log_.calls.push_back("remove"); }

 private:
  MacLog& log_;
};

class FakeStatusBarApi : public MacStatusBarApi {
 public:
  MacLog log;
  // When set, the bar must refuse to start and carry this text in its error.
  std::optional<std::string> load_error;
  // Defaults to the light appearance, so tests that don't care get the light-bar choices.
  std::optional<std::string> appearance = "NSAppearanceNameAqua";
  bool appearance_throws = false;
  bool images_valid = true;

  std::optional<std::string> appkit_load_error() override { return load_error; }
  void ensure_shared_application() override { log.calls.push_back("shared application"); }
  std::optional<std::string> best_matching_appearance(
      const std::vector<std::string>& names) override {
    // The bar must ask for dark first, then light; the fake then answers with appearance or throws
    // to simulate an unreadable appearance.
    EXPECT_EQ(names,
              (std::vector<std::string>{"NSAppearanceNameDarkAqua", "NSAppearanceNameAqua"}));
    if (appearance_throws) throw std::runtime_error("no appearance");
    return appearance;
  }
  std::unique_ptr<MacStatusBarController> create_controller(std::function<void()> show,
                                                            std::function<void()> quit) override {
    log.show = std::move(show);
    log.quit = std::move(quit);
    return std::make_unique<MacStatusBarController>();
  }
  std::unique_ptr<MacImage> image_from_png(const std::vector<std::uint8_t>& png) override {
    // Decodes what the bar hands over, so tests can read the pixel size of the image actually sent
    // to AppKit.
    log.images.push_back(decode_png_rgba(png));
    return std::make_unique<FakeMacImage>(log, images_valid);
  }
  std::unique_ptr<MacStatusItem> create_status_item(MacStatusItemLength length,
                                                    MacStatusBarController&) override {
    // Square when an icon is used and variable when falling back to the text title, as the tests
    // expect.
    log.calls.push_back(length == MacStatusItemLength::Square ? "square item" : "variable item");
    return std::make_unique<FakeStatusItem>(log);
  }
};

// Writes a square PNG with every channel byte 200; only its side matters, read back from
// MacLog::images to tell which file and size were used.
void write_png(const fs::path& file, int side) {
  RgbaImage img{side, side, std::vector<std::uint8_t>(static_cast<size_t>(side) * side * 4, 200)};
  const auto png = encode_png(img);
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

// Each case gives the appearance answer, the files present, the expected template flag and the
// decoded side. Across the cases the image is always sized to 18 points whatever its pixels, e.g.
// an 18-pixel logo_mac.png reaches AppKit as 36 pixels. A non-template 128-pixel file on a light
// bar is passed at 128. The full call list must match, so its order is part of what is tested.
TEST(MacStatusBar, ChoosesTheIconByMenuBarAppearance) {
  struct Case {
    std::optional<std::string> appearance;
    bool appearance_throws;
    std::vector<std::pair<std::string, int>> files;
    std::string expected_template;
    int expected_pixels;
  } cases[] = {
      // Dark menu bar with only the template image: shown as a template.
      {"NSAppearanceNameDarkAqua", false, {{"logo_mac.png", 18}}, "template", 36},
      {"NSAppearanceNameDarkAqua",
       false,
       {{"logo_128x128.png", 128}, {"logo_light_32x32.png", 32}},
       "not template",
       36},
      {"NSAppearanceNameAqua",
       false,
       {{"logo_light_32x32.png", 32}, {"logo_128x128.png", 128}},
       "not template",
       128},
      {"NSAppearanceNameAqua",
       false,
       {{"logo_mac@2x.png", 36}, {"logo_mac.png", 18}},
       "template",
       36},
      // An unreadable appearance counts as a light menu bar.
      {std::nullopt, true, {{"logo_light_64x64.png", 64}, {"logo_mac.png", 18}}, "template", 36},
  };
  for (const auto& c : cases) {
    test::TempDir assets;
    // A fresh directory per case, so files from an earlier case can't be picked.
    for (const auto& [name, side] : c.files) write_png(assets / name, side);
    FakeStatusBarApi api;
    api.appearance = c.appearance;
    api.appearance_throws = c.appearance_throws;
    MacStatusBar bar(
        Os::MacOS, &api, assets.path(), [] {}, [] {});
    bar.start();
    // Exactly one image is handed to AppKit per start.
    ASSERT_EQ(api.log.images.size(), 1u);
    EXPECT_EQ(api.log.images[0].width, c.expected_pixels);
    EXPECT_EQ(api.log.images[0].height, c.expected_pixels);
    const std::vector<std::string> expected = {
        "shared application",
        "image size 18x18",
        c.expected_template,
        "square item",
        "button image",
        "tooltip NorvaneAI日报助手",
        "menu NorvaneAI日报助手 | 显示窗口 showWindow: | 退出程序 quitApp:"};
    EXPECT_EQ(api.log.calls, expected);
  }
}

// Two rounds that share one assets directory. In the first, the only light-bar candidate is not a
// PNG, so no image reaches AppKit. In the second, logo_64x64.png decodes but the fake reports it
// invalid. Both must fall back to a variable-length item with a text title, and stop must remove
// it.
TEST(MacStatusBar, WithoutAUsableIconShowsTheTextTitle) {
  test::TempDir assets;
  std::ofstream(assets / "logo_128x128.png") << "not a png";
  write_png(assets / "logo_light_128x128.png", 128);  // not a candidate on a light menu bar
  for (bool images_valid : {true, false}) {
    FakeStatusBarApi api;
    api.images_valid = images_valid;
    // Second round: a readable candidate, but AppKit finds the image invalid.
    if (!images_valid) write_png(assets / "logo_64x64.png", 64);
    MacStatusBar bar(
        Os::MacOS, &api, assets.path(), [] {}, [] {});
    bar.start();
    EXPECT_EQ(api.log.images.size(), images_valid ? 0u : 1u);
    EXPECT_NE(std::find(api.log.calls.begin(), api.log.calls.end(), "variable item"),
              api.log.calls.end());
    EXPECT_NE(std::find(api.log.calls.begin(), api.log.calls.end(), "title NorvaneAI"),
              api.log.calls.end());
    bar.stop();
    // Removal is the last thing stop does to the item, and the bar then reports no status item.
    EXPECT_EQ(api.log.calls.back(), "remove");
    EXPECT_FALSE(bar.has_status_item());
  }
}

// The non-mac bar throws the platform message. With a load error set, the mac bar's message must
// carry the loader text after a full-width colon.
TEST(MacStatusBar, RefusesOtherSystemsAndMissingAppKit) {
  FakeStatusBarApi api;
  MacStatusBar linux_bar(
      Os::Other, &api, "/", [] {}, [] {});
  try {
    linux_bar.start();
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "macOS 状态栏仅支持 darwin 平台");
  }
  api.load_error = "dlopen failed";
  MacStatusBar mac_bar(
      Os::MacOS, &api, "/", [] {}, [] {});
  try {
    mac_bar.start();
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("：dlopen failed"), std::string::npos);
  }
}

// Records host callbacks as strings so a test can compare the whole sequence, pause durations
// included.
class FakeHost : public TrayHost {
 public:
  std::vector<std::string> events;
  void show_window() override { events.push_back("show_window"); }
  void quit_app() override { events.push_back("quit_app"); }
  void queue_status(const std::string& line) override { events.push_back("status " + line); }
  void pause_recording(const std::string& duration) override {
    events.push_back("pause " + duration);
  }
  void resume_recording() override { events.push_back("resume"); }
};

// Stands in for the generic tray library. reason makes it report unavailable, start_throws makes
// start fail, and host_appears keeps the callback the tray registers, so a test can simulate a
// tray host showing up later.
class FakeTrayFacility : public TrayIconFacility {
 public:
  std::optional<std::string> reason;
  bool start_throws = false;
  std::optional<TrayIconSetup> setup;
  int stops = 0;
  std::vector<std::string> states;
  std::string name() const override { return "libayatana-appindicator3"; }
  std::optional<std::string> unavailable_reason() const override { return reason; }
  std::unique_ptr<TrayIcon> start(TrayIconSetup s) override {
    if (start_throws) throw std::runtime_error("no bus");
    setup = std::move(s);
    // The icon writes through references into the facility's fields, so it must not outlive the
    // facility; each tray here is destroyed before its facility.
    struct Icon : TrayIcon {
      Icon(int& n, std::vector<std::string>& s) : stops(n), states(s) {}
      void stop() override { ++stops; }
      void show_state(TrayState state, const std::string& title) override {
        // States are logged as their enum number and title; the later test shows Paused as 1 and
        // Problem as 2.
        states.push_back(std::to_string(static_cast<int>(state)) + " " + title);
      }
      int& stops;
      std::vector<std::string>& states;
    };
    return std::make_unique<Icon>(stops, states);
  }
  void watch_for_host(std::function<void()> on_available) override {
    host_appears = std::move(on_available);
  }
  std::function<void()> host_appears;
};

// With no assets on a non-mac system, the generic icon starts with the drawn 64-pixel image and
// two badged variants that differ from it and from each other.
TEST(DesktopTray, GenericIconWithItsMenuItemsAndAHarmlessSecondStop) {
  test::TempDir assets;
  FakeHost host;
  FakeTrayFacility facility;
  DesktopTray tray(host, Os::Other, assets.path(), &facility);
  tray.start();
  ASSERT_TRUE(facility.setup);
  EXPECT_EQ(facility.setup->id, "kestrel_assistant");
  EXPECT_EQ(facility.setup->title, "NorvaneAI日报助手");
  EXPECT_EQ(facility.setup->image.width, 64);  // no assets: the drawn icon
  // The state pictures are the same icon with a badge.
  EXPECT_EQ(facility.setup->paused_image.width, 64);
  EXPECT_NE(facility.setup->paused_image.pixels, facility.setup->image.pixels);
  EXPECT_NE(facility.setup->problem_image.pixels, facility.setup->paused_image.pixels);
  const auto& items = facility.setup->items;
  ASSERT_EQ(items.size(), 4u);
  std::vector<std::string> labels;
  for (const auto& item : items) labels.push_back(item.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"显示窗口", "暂停记录", "恢复记录", "退出程序"}));
  // The pause entry only opens its submenu and has no action of its own; resume is listed but
  // meant to show only while paused.
  EXPECT_FALSE(items[1].action);
  EXPECT_TRUE(items[2].only_while_paused);
  EXPECT_FALSE(items[0].only_while_paused || items[1].only_while_paused ||
               items[3].only_while_paused);
  std::vector<std::string> choices;
  for (const auto& item : items[1].submenu) choices.push_back(item.label);
  EXPECT_EQ(choices, (std::vector<std::string>{"暂停 15 分钟", "暂停 1 小时", "暂停到明天",
                                               "暂停直到手动恢复"}));
  // Firing every action in menu order must reach the host once each, with the submenu's durations
  // mapped to 15m, 1h, tomorrow and until_resumed.
  items[0].action();
  for (const auto& item : items[1].submenu) item.action();
  items[2].action();
  items[3].action();
  EXPECT_EQ(host.events,
            (std::vector<std::string>{"show_window", "pause 15m", "pause 1h", "pause tomorrow",
                                      "pause until_resumed", "resume", "quit_app"}));
  // The second stop must not stop the icon again.
  tray.stop();
  tray.stop();
  EXPECT_EQ(facility.stops, 1);
}

// Each case must yield exactly one status line: the facility name, then the reason or thrown
// message after a full-width colon. An empty reason drops the colon, and with no facility a
// generic component name stands in.
TEST(DesktopTray, ReportsWhyThereIsNoTray) {
  struct Case {
    std::optional<std::string> reason;
    bool start_throws;
    bool no_facility;
    std::string line;
  } cases[] = {
      {"当前桌面没有系统托盘", false, false,
       "status 系统托盘未启用，未能加载 libayatana-appindicator3：当前桌面没有系统托盘"},
      {"", false, false, "status 系统托盘未启用，未能加载 libayatana-appindicator3"},
      {std::nullopt, true, false,
       "status 系统托盘未启用，未能加载 libayatana-appindicator3：no bus"},
      {std::nullopt, false, true, "status 系统托盘未启用，未能加载 托盘组件"},
  };
  for (const auto& c : cases) {
    FakeHost host;
    FakeTrayFacility facility;
    facility.reason = c.reason;
    facility.start_throws = c.start_throws;
    DesktopTray tray(host, Os::Other, "/nonexistent", c.no_facility ? nullptr : &facility);
    tray.start();
    EXPECT_EQ(host.events, std::vector<std::string>{c.line});
    tray.stop();
  }
}

// A state shown before any icon exists is kept. When the host appears, the icon starts with the
// app title joined to the state text by " - ", and later states go straight to the icon.
TEST(DesktopTray, TheStateReachesTheIconAlsoOneThatStartsLater) {
  FakeHost host;
  FakeTrayFacility facility;
  facility.reason = "当前桌面没有系统托盘";
  DesktopTray tray(host, Os::Linux, "/nonexistent", &facility);
  tray.start();
  tray.show_state(TrayState::Paused, "已暂停记录");  // no icon yet: kept for it
  facility.reason.reset();
  facility.host_appears();
  ASSERT_TRUE(facility.setup);
  EXPECT_EQ(facility.setup->title, "NorvaneAI日报助手 - 已暂停记录");
  tray.show_state(TrayState::Problem, "未在记录：未登录");
  EXPECT_EQ(facility.states, (std::vector<std::string>{"1 NorvaneAI日报助手 - 已暂停记录",
                                                       "2 NorvaneAI日报助手 - 未在记录：未登录"}));
  tray.stop();
  tray.show_state(TrayState::Recording, "正在记录");  // after stop: nothing to show it on
  EXPECT_EQ(facility.states.size(), 2u);
}

// When the facility is unavailable at start, the tray registers for a host to appear and has no
// icon until then.
TEST(DesktopTray, ATrayHostThatAppearsLaterGetsTheIcon) {
  FakeHost host;
  FakeTrayFacility facility;
  facility.reason = "当前桌面没有系统托盘";
  {
    DesktopTray tray(host, Os::Linux, "/nonexistent", &facility);
    tray.start();
    EXPECT_FALSE(tray.has_icon());
    ASSERT_TRUE(facility.host_appears);
    facility.reason.reset();
    facility.host_appears();
    EXPECT_TRUE(tray.has_icon());
    ASSERT_TRUE(facility.setup);
    EXPECT_EQ(facility.setup->items.size(), 4u);
    facility.host_appears();  // a second appearance starts no second icon
    tray.stop();
    EXPECT_FALSE(tray.has_icon());
    EXPECT_EQ(facility.stops, 1);
  }
  // The tray is gone (the program is quitting) when the host appears: nothing happens.
  facility.setup.reset();
  facility.reason = "当前桌面没有系统托盘";
  {
    DesktopTray tray(host, Os::Linux, "/nonexistent", &facility);
    tray.start();
  }
  facility.host_appears();
  EXPECT_FALSE(facility.setup.has_value());
}

// On macOS the status bar is tried first and the generic facility stays unused, while the menu's
// show and quit reach the host. If AppKit fails to load, one status line reports it and the
// generic icon starts instead.
TEST(DesktopTray, MacStatusBarFirstThenTheGenericIconWhenItFails) {
  test::TempDir assets;
  {
    FakeHost host;
    FakeTrayFacility facility;
    FakeStatusBarApi api;
    DesktopTray tray(host, Os::MacOS, assets.path(), &facility, &api);
    tray.start();
    EXPECT_FALSE(facility.setup.has_value());
    api.log.show();
    api.log.quit();
    EXPECT_EQ(host.events, (std::vector<std::string>{"show_window", "quit_app"}));
    tray.stop();
    tray.stop();
    // Two stops remove the status item only once.
    EXPECT_EQ(std::count(api.log.calls.begin(), api.log.calls.end(), "remove"), 1);
  }
  {
    FakeHost host;
    FakeTrayFacility facility;
    FakeStatusBarApi api;
    api.load_error = "missing";
    DesktopTray tray(host, Os::MacOS, assets.path(), &facility, &api);
    tray.start();
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0], "status macOS 菜单栏启动失败：AppKit 不可用：missing");
    EXPECT_TRUE(facility.setup.has_value());
  }
}

}  // namespace
}  // namespace kestrel
