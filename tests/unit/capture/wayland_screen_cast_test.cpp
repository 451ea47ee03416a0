// The Wayland screen cast against a stand-in portal that behaves like the real ones:
// xdg-desktop-portal-wlr (one stream per session, every stream at 0,0, its chooser handing
// out the outputs in turn) and GNOME (every monitor in one session, real positions).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <map>

#include "kestrel/backend/capture/capture_errors.h"
#include "kestrel/native/linux/wayland_pipewire_streams.h"
#include "kestrel/native/linux/wayland_screen_cast.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::TempDir;

class FakeLayout : public MonitorLayout {
 public:
  explicit FakeLayout(std::vector<NativeMonitor>& list) : list_(list) {}
  std::vector<NativeMonitor> monitors() override { return list_; }

 private:
  std::vector<NativeMonitor>& list_;
};

RgbImage solid(int width, int height, uint8_t shade) {
  RgbImage img;
  img.resize(width, height);
  std::fill(img.pixels.begin(), img.pixels.end(), shade);
  return img;
}

// What the stand-in portal knows and what it was asked; shared with the test.
struct PortalWorld {
  enum class Kind { Wlr, Gnome, NoScreenCast } kind = Kind::Wlr;
  std::vector<NativeMonitor> outputs;
  std::map<std::string, size_t> valid_tokens;  // token -> output (wlr) / any (gnome)
  int dialogs = 0;                             // sessions started without a valid token
  std::vector<std::string> restored;           // tokens presented
  bool refuse = false;                         // the user cancels the dialog
  int next_token = 0;
  int screenshots = 0;
  std::vector<bool*> stream_ended;  // of every live stream
};

class FakeSession : public CastSession {
 public:
  FakeSession(PortalWorld& world, std::vector<size_t> outputs, std::string token)
      : world_(world), outputs_(std::move(outputs)), token_(std::move(token)) {
    for (size_t o : outputs_) {
      const NativeMonitor& m = world_.outputs[o];
      CastStream s;
      s.node = static_cast<uint32_t>(40 + o);
      s.size = std::make_pair(m.width, m.height);
      s.position = world_.kind == PortalWorld::Kind::Gnome ? std::make_pair(m.left, m.top)
                                                           : std::make_pair(0, 0);
      streams_.push_back(s);
    }
    ended_.assign(outputs_.size(), false);
    for (auto& e : ended_) world_.stream_ended.push_back(&e);
  }
  const std::vector<CastStream>& streams() const override { return streams_; }
  const std::string& restore_token() const override { return token_; }
  void frame(size_t index, RgbImage& out, std::chrono::milliseconds) override {
    const NativeMonitor& m = world_.outputs[outputs_.at(index)];
    out = solid(m.width, m.height, static_cast<uint8_t>(10 + outputs_[index]));
  }
  bool ended(size_t index) const override { return ended_.at(index); }

 private:
  PortalWorld& world_;
  std::vector<size_t> outputs_;
  std::string token_;
  std::vector<CastStream> streams_;
  std::deque<bool> ended_;  // stable addresses
};

class FakePortal : public CastPortal {
 public:
  explicit FakePortal(PortalWorld& world) : world_(world) {}
  bool has_screen_cast() override { return world_.kind != PortalWorld::Kind::NoScreenCast; }
  std::unique_ptr<CastSession> start_session(const std::string& token,
                                             const std::atomic<bool>&) override {
    std::vector<size_t> outputs;
    if (!token.empty()) world_.restored.push_back(token);
    auto known = world_.valid_tokens.find(token);
    if (known != world_.valid_tokens.end()) {
      outputs = chosen(known->second);
      world_.valid_tokens.erase(known);  // a token restores once
    } else {
      ++world_.dialogs;
      if (world_.refuse) throw CastRefusedError("用户取消了屏幕录制授权");
      outputs = chosen(static_cast<size_t>(world_.dialogs - 1) % world_.outputs.size());
    }
    const std::string fresh = "token-" + std::to_string(++world_.next_token);
    world_.valid_tokens[fresh] = outputs.front();
    return std::make_unique<FakeSession>(world_, outputs, fresh);
  }
  void screenshot(RgbImage& out) override {
    ++world_.screenshots;
    out = solid(2304, 768, 99);
  }

 private:
  std::vector<size_t> chosen(size_t wlr_pick) const {
    if (world_.kind == PortalWorld::Kind::Wlr) return {wlr_pick};
    std::vector<size_t> all(world_.outputs.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    return all;
  }
  PortalWorld& world_;
};

struct CastRig {
  TempDir dir;
  PortalWorld world;
  std::vector<NativeMonitor> outputs{{"HEADLESS-1", 0, 0, 1280, 720, false},
                                     {"HEADLESS-2", 1280, 0, 1024, 768, false}};
  CastRig() { world.outputs = outputs; }
  std::filesystem::path tokens() const { return dir / "cast_tokens"; }
  std::unique_ptr<WaylandScreenCast> make() {
    return std::make_unique<WaylandScreenCast>(std::make_unique<FakeLayout>(outputs),
                                               std::make_unique<FakePortal>(world),
                                               WaylandScreenCastOptions{tokens()});
  }
};

TEST(WaylandScreenCast, StreamsMatchMonitorsByPlaceThenSizeThenShape) {
  const std::vector<NativeMonitor> monitors{{"A", 0, 0, 1280, 720, false},
                                            {"B", 1280, 0, 1024, 768, false},
                                            {"C", 2304, 0, 1280, 720, false}};
  auto stream = [](std::optional<std::pair<int, int>> pos, int w, int h) {
    CastStream s;
    s.position = pos;
    s.size = std::make_pair(w, h);
    return s;
  };
  using Pair = std::optional<std::pair<int, int>>;
  using Match = std::vector<std::optional<size_t>>;
  struct Case {
    const char* what;
    std::vector<CastStream> streams;
    Match expected;
  } cases[] = {
      {"real positions (GNOME), listed in another order",
       {stream(Pair({2304, 0}), 1280, 720), stream(Pair({0, 0}), 1280, 720),
        stream(Pair({1280, 0}), 1024, 768)},
       {1, 2, 0}},
      {"every stream at 0,0 (wlr): sizes decide",
       {stream(Pair({0, 0}), 1024, 768), stream(Pair({0, 0}), 1280, 720)},
       {1, 0, std::nullopt}},
      {"no positions at all", {stream(std::nullopt, 1024, 768)}, {std::nullopt, 0, std::nullopt}},
      {"a scaled output streams twice its logical size",
       {stream(std::nullopt, 2048, 1536)},
       {std::nullopt, 0, std::nullopt}},
      {"a stream of no monitor's shape matches none",
       {stream(std::nullopt, 800, 800)},
       {std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_cast_streams(monitors, c.streams), c.expected) << c.what;
  }
}

TEST(WaylandScreenCast, TokenFileIsOwnerOnlyAndReplacedWhole) {
  TempDir dir;
  CastTokenFile file(dir / "sub" / "tokens");
  EXPECT_TRUE(file.load().empty()) << "no file is no tokens";
  file.save({"one", "two"});
  EXPECT_EQ(file.load(), (std::vector<std::string>{"one", "two"}));
  struct stat st {};
  ASSERT_EQ(::stat(file.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  file.save({"three"});
  EXPECT_EQ(file.load(), std::vector<std::string>{"three"});
  EXPECT_FALSE(std::filesystem::exists(file.path().string() + ".tmp"));
  // A folder in the file's place cannot be replaced: an error, not a crash.
  CastTokenFile blocked(dir.path());
  EXPECT_THROW(blocked.save({"x"}), CaptureError);
}

TEST(WaylandScreenCast, NothingIsCapturedOrAskedBeforeTheUserGrants) {
  CastRig rig;
  auto cast = rig.make();
  EXPECT_EQ(cast->monitors().size(), 2u) << "monitors list without a grant";
  RgbImage out;
  EXPECT_THROW(cast->grab_rect(0, 0, 1280, 720, out), CapturePermissionError);
  EXPECT_EQ(cast->state().grant, ScreenCastGrant::Needed);
  EXPECT_EQ(rig.world.dialogs, 0) << "only the user's button asks";
}

TEST(WaylandScreenCast, GrantOpensASessionPerMonitorOnWlrAndOneOnGnome) {
  for (auto kind : {PortalWorld::Kind::Wlr, PortalWorld::Kind::Gnome}) {
    CastRig rig;
    rig.world.kind = kind;
    auto cast = rig.make();
    cast->request_grant();
    cast->wait_idle();
    EXPECT_EQ(cast->state().grant, ScreenCastGrant::Granted);
    EXPECT_EQ(rig.world.dialogs, kind == PortalWorld::Kind::Wlr ? 2 : 1);
    RgbImage out;
    cast->grab_rect(1280, 0, 1024, 768, out);
    EXPECT_EQ(out, solid(1024, 768, 11)) << "the second output's stream";
    cast->grab_rect(0, 0, 1280, 720, out);
    EXPECT_EQ(out, solid(1280, 720, 10));
    EXPECT_EQ(CastTokenFile(rig.tokens()).load().size(), kind == PortalWorld::Kind::Wlr ? 2u : 1u);
  }
}

TEST(WaylandScreenCast, ARestartRestoresFromTheTokensWithoutAsking) {
  CastRig rig;
  {
    auto first = rig.make();
    first->request_grant();
    first->wait_idle();
  }
  const auto saved = CastTokenFile(rig.tokens()).load();
  ASSERT_EQ(saved.size(), 2u);
  auto second = rig.make();
  RgbImage out;
  second->grab_rect(1280, 0, 1024, 768, out);  // the first capture restores
  EXPECT_EQ(out, solid(1024, 768, 11));
  EXPECT_EQ(rig.world.dialogs, 2) << "no dialog on restore";
  EXPECT_EQ(rig.world.restored, saved);
  const auto replaced = CastTokenFile(rig.tokens()).load();
  EXPECT_EQ(replaced.size(), 2u);
  EXPECT_NE(replaced, saved) << "the portal's new tokens replace the used ones";
}

TEST(WaylandScreenCast, ATokenThatNoLongerWorksAsksTheUserAgain) {
  CastRig rig;
  CastTokenFile(rig.tokens()).save({"revoked"});
  rig.world.refuse = true;  // the portal would ask, and the user is away
  auto cast = rig.make();
  RgbImage out;
  EXPECT_THROW(cast->grab_rect(0, 0, 1280, 720, out), CapturePermissionError);
  EXPECT_EQ(cast->state().grant, ScreenCastGrant::Needed);
  EXPECT_FALSE(cast->state().detail.empty());
  // Later ticks do not try the dead token again and again.
  EXPECT_THROW(cast->grab_rect(0, 0, 1280, 720, out), CapturePermissionError);
  EXPECT_EQ(rig.world.restored.size(), 1u);
  rig.world.refuse = false;
  cast->request_grant();
  cast->wait_idle();
  EXPECT_EQ(cast->state().grant, ScreenCastGrant::Granted);
  EXPECT_NO_THROW(cast->grab_rect(0, 0, 1280, 720, out));
}

TEST(WaylandScreenCast, AnEndedStreamRestoresAndANewMonitorAsksAgain) {
  CastRig rig;
  auto cast = rig.make();
  cast->request_grant();
  cast->wait_idle();
  // The desktop closed the streams (a session closed): the tokens bring them back.
  for (bool* ended : rig.world.stream_ended) *ended = true;
  RgbImage out;
  cast->grab_rect(0, 0, 1280, 720, out);
  EXPECT_EQ(out, solid(1280, 720, 10));
  EXPECT_EQ(rig.world.dialogs, 2);
  // A monitor plugged in since has no stream: that capture waits for a new grant.
  rig.outputs.push_back({"HEADLESS-3", 2304, 0, 800, 600, false});
  EXPECT_THROW(cast->grab_rect(2304, 0, 800, 600, out), CapturePermissionError);
  EXPECT_EQ(cast->state().grant, ScreenCastGrant::Needed);
}

TEST(WaylandScreenCast, WithoutScreenCastOneScreenshotShowsTheWholeDesktop) {
  CastRig rig;
  rig.world.kind = PortalWorld::Kind::NoScreenCast;
  auto cast = rig.make();
  const auto monitors = cast->monitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0], (NativeMonitor{"", 0, 0, 2304, 768, true}));
  RgbImage out;
  cast->grab_rect(0, 0, 2304, 768, out);
  EXPECT_EQ(rig.world.screenshots, 1);
  EXPECT_EQ(cast->state().grant, ScreenCastGrant::Fallback);
  EXPECT_FALSE(cast->capture_notice().empty());
  cast->request_grant();
  EXPECT_EQ(rig.world.dialogs, 0);
}

TEST(PipeWireFrames, PackedLayoutsBecomeRgbAndRowPaddingIsSkipped) {
  // Two pixels a row, two rows 12 bytes apart (the last row unpadded); pixel colours (r, g, b) =
  // (1, 2, 3), (4, 5, 6) / (7, 8, 9), (10, 11, 12).
  struct Case {
    const char* name;
    PackedPixelFormat format;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"BGRx", {4, 2, 1, 0}, {3, 2, 1, 0, 6, 5, 4, 0, 0, 0, 0, 0, 9, 8, 7, 0, 12, 11, 10, 0}},
      {"RGBx", {4, 0, 1, 2}, {1, 2, 3, 0, 4, 5, 6, 0, 0, 0, 0, 0, 7, 8, 9, 0, 10, 11, 12, 0}},
      {"xRGB", {4, 1, 2, 3}, {0, 1, 2, 3, 0, 4, 5, 6, 0, 0, 0, 0, 0, 7, 8, 9, 0, 10, 11, 12}},
      {"BGR", {3, 2, 1, 0}, {3, 2, 1, 6, 5, 4, 0, 0, 0, 0, 0, 0, 9, 8, 7, 12, 11, 10}},
  };
  for (const auto& c : cases) {
    RgbImage out;
    packed_frame_to_rgb(c.format, c.bytes.data(), 12, 2, 2, out);
    EXPECT_EQ(out.width, 2);
    EXPECT_EQ(out.pixels, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})) << c.name;
  }
}

}  // namespace
}  // namespace kestrel
