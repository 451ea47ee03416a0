// Mouse idle detection, idle sessions, the buffer file and the uploads.
#include <gtest/gtest.h>

#include "kestrel/controllers/web_recorder/idle_tracker.h"
#include "kestrel/util/time.h"
#include "unit/recorder/recorder_rig.h"

namespace kestrel {
namespace {

using test::local_time;
using test::RecorderRig;

// One timer tick at the rig's current time, then the clock moves one interval on.
void timer_tick(RecorderRig& rig, std::chrono::seconds step = std::chrono::seconds(120)) {
  rig.app->_run_capture_tick(false, "schedule");
  rig.drain();
  rig.clock.advance(step);
}

long long unix_now(RecorderRig& rig) {
  return unix_seconds_floor(rig.clock.now());
}

TEST(IdleDetection, TenthTickAtTheSamePositionIsTheFirstIdleOne) {
  RecorderRig rig;  // threshold 10, interval 120
  auto& app = rig.make();
  for (int i = 1; i <= 9; ++i) timer_tick(rig);
  EXPECT_EQ(rig.screen.capture_count(), 9);
  EXPECT_EQ(app.idle_figures().idle_session_count, 0);

  const long long opened_at = unix_now(rig);
  timer_tick(rig);  // the tenth: idle, no capture, no record, no line
  EXPECT_EQ(rig.screen.capture_count(), 9);
  EXPECT_EQ(rig.cloud.record_count(), 9u);
  auto f = app.idle_figures();
  EXPECT_EQ(f.total_idle_seconds, 120);
  EXPECT_EQ(f.idle_session_count, 1);
  EXPECT_TRUE(f.sessions.empty());  // the open session is not among the closed ones

  timer_tick(rig);  // still idle: one more interval, same session
  EXPECT_EQ(app.idle_figures().total_idle_seconds, 240);
  EXPECT_EQ(app.idle_figures().idle_session_count, 1);

  rig.screen.move_to(5, 5);  // movement closes the session at the next tick
  const long long closed_at = unix_now(rig);
  timer_tick(rig);
  f = app.idle_figures();
  ASSERT_EQ(f.sessions.size(), 1u);
  EXPECT_EQ(f.sessions[0].start, opened_at);
  EXPECT_EQ(f.sessions[0].end, closed_at);
  EXPECT_EQ(f.sessions[0].duration, 240);
  EXPECT_EQ(rig.screen.capture_count(), 10);
  // Every idle tick and the closing tick saved the buffer.
  auto buffer = read_json_object_file(rig.buffer_path());
  EXPECT_EQ(buffer, idle_buffer_json(f));
  EXPECT_EQ(buffer.begin().key(), "work_date");
}

TEST(IdleDetection, TypingWithThePointerAtRestIsNotIdle) {
  RecorderRig rig;  // threshold 10, interval 120
  auto& app = rig.make();
  // The user types all along: the system's last input is always a second old.
  rig.screen.set_since_input(std::chrono::seconds(1));
  for (int i = 1; i <= 15; ++i) timer_tick(rig);
  EXPECT_EQ(rig.screen.capture_count(), 15);
  EXPECT_EQ(app.idle_figures().idle_session_count, 0);

  // Hands off the keyboard: the last input ages with the clock. The last tick with input
  // counted as the first at rest, so the ninth tick after it is the tenth at rest: idle.
  for (int i = 1; i <= 9; ++i) {
    rig.screen.set_since_input(std::chrono::seconds(120 * i + 1));
    timer_tick(rig);
  }
  EXPECT_EQ(rig.screen.capture_count(), 23);
  EXPECT_EQ(app.idle_figures().idle_session_count, 1);
}

TEST(IdleDetection, ThresholdOneMakesEveryTimerTickIdleAndForcedTicksCloseSessions) {
  RecorderRig rig;
  rig.settings.mouse_idle_cycles = 1;
  auto& app = rig.make();
  timer_tick(rig);
  timer_tick(rig);
  EXPECT_EQ(rig.screen.capture_count(), 0);  // no scheduled capture ever happens
  EXPECT_EQ(app.idle_figures().idle_session_count, 1);

  app._run_capture_tick(true, "enter_key");  // captured and recorded; closes the session
  rig.drain();
  EXPECT_EQ(rig.screen.capture_count(), 1);
  auto f = app.idle_figures();
  ASSERT_EQ(f.sessions.size(), 1u);
  EXPECT_EQ(f.sessions[0].duration, 240);
  // The same-position count was not reset: the next timer tick opens a further session.
  EXPECT_EQ(rig.cloud.locked(rig.cloud.records)[0]["mouse_idle_cycles"], 3);
  timer_tick(rig);
  EXPECT_EQ(app.idle_figures().idle_session_count, 2);
  EXPECT_EQ(app.idle_figures().total_idle_seconds, 360);
}

TEST(IdleDetection, AnUnreadableCursorCountsAsUnmovedAndIntervalIsTakenPerTick) {
  RecorderRig rig;
  rig.settings.mouse_idle_cycles = 2;
  rig.screen.move_to(0, 0);  // what the screen reports when the position cannot be read
  auto& app = rig.make();
  timer_tick(rig);
  timer_tick(rig);
  EXPECT_EQ(app.idle_figures().total_idle_seconds, 120);
  rig.settings.set_cloud(Json{{"interval_sec", 300}});  // applied by the next tick's refresh
  timer_tick(rig);
  EXPECT_EQ(app.idle_figures().total_idle_seconds, 420);
}

TEST(IdleDetection, WithoutACursorOnlyInputDecidesAndRecordsCarryNoPosition) {
  RecorderRig rig;  // interval 120
  rig.settings.mouse_idle_cycles = 3;
  rig.screen.cursor_hidden = true;
  rig.screen.move_to(0, 0);  // what an unreadable pointer would give: never used
  auto& app = rig.make();
  using std::chrono::seconds;
  struct Step {
    std::optional<seconds> since_input;  // at the tick
    bool captured;
    long long same_count;  // the record's count, when captured
  } steps[] = {
      {seconds(500), true, 1},   // first tick: nothing to compare with
      {seconds(620), true, 2},   // no input since the previous tick
      {seconds(740), false, 0},  // the third quiet tick: idle
      {seconds(860), false, 0},  // still idle
      {seconds(3), true, 1},     // a key press: busy again, the session closes
      {seconds(123), true, 2},   // the press came just before the previous tick
      {std::nullopt, true, 1},   // the session cannot tell: never idle
      {std::nullopt, true, 1},
      {seconds(30), true, 1},  // answers again; input since the previous tick
  };
  int captures = 0;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    rig.screen.set_since_input(steps[i].since_input);
    timer_tick(rig);
    captures += steps[i].captured;
    EXPECT_EQ(rig.screen.capture_count(), captures);
    if (steps[i].captured) {
      EXPECT_EQ(rig.cloud.locked(rig.cloud.records).back()["mouse_idle_cycles"],
                steps[i].same_count);
    }
  }
  EXPECT_EQ(app.idle_figures().idle_session_count, 1);
  EXPECT_EQ(app.idle_figures().total_idle_seconds, 240);
  for (const Json& r : rig.cloud.locked(rig.cloud.records)) {
    EXPECT_FALSE(r.contains("mouse_x")) << r.dump();
    EXPECT_FALSE(r.contains("mouse_y"));
    EXPECT_TRUE(r.contains("mouse_idle_cycles"));
  }
  // The two ticks that could not tell said so once.
  EXPECT_EQ(rig.count_line(kIdleDetectionOffLine), 1u);
}

TEST(IdleDetection, WithoutACursorOrAnInputTimeIdleDetectionIsOffNotAlwaysOn) {
  RecorderRig rig;
  rig.settings.mouse_idle_cycles = 1;  // the cursor path would call every tick idle
  rig.screen.cursor_hidden = true;
  auto& app = rig.make();
  for (int i = 0; i < 4; ++i) timer_tick(rig);
  EXPECT_EQ(rig.screen.capture_count(), 4);
  EXPECT_EQ(app.idle_figures().idle_session_count, 0);
  EXPECT_EQ(rig.count_line(kIdleDetectionOffLine), 1u);
}

TEST(IdleDetection, FirstTickAfterMidnightStartsTheNewDayBeforeItsOwnIdleHandling) {
  RecorderRig rig(local_time(2026, 3, 2, 23, 50, 0));
  rig.settings.mouse_idle_cycles = 2;
  auto& app = rig.make();
  timer_tick(rig, std::chrono::seconds(300));  // 23:50 captures
  timer_tick(rig, std::chrono::seconds(300));  // 23:55 idle: opens a session of March 2
  EXPECT_EQ(app.idle_figures().idle_session_count, 1);
  const long long midnight = unix_now(rig);
  timer_tick(rig, std::chrono::seconds(300));  // 00:00 of March 3, still idle
  // The old day's figures and its open session are gone; the tick opened a new session.
  auto f = app.idle_figures();
  EXPECT_EQ(f.work_date, "2026-03-03");
  EXPECT_EQ(f.total_idle_seconds, 120);
  EXPECT_EQ(f.idle_session_count, 1);
  EXPECT_TRUE(f.sessions.empty());
  EXPECT_EQ(read_json_object_file(rig.buffer_path())["work_date"], "2026-03-03");

  rig.screen.move_to(1, 1);
  timer_tick(rig);
  f = app.idle_figures();
  ASSERT_EQ(f.sessions.size(), 1u);
  EXPECT_EQ(f.sessions[0].start, midnight);
  EXPECT_EQ(f.sessions[0].duration, 300);
}

TEST(IdleDetection, ASessionOpenAtMidnightEndsWithItsDayWhoseFiguresWaitForTheCloud) {
  RecorderRig rig(local_time(2026, 3, 2, 23, 50, 0));
  rig.settings.mouse_idle_cycles = 2;
  auto& app = rig.make();
  timer_tick(rig, std::chrono::seconds(300));  // 23:50 captures
  const long long opened_at = unix_now(rig);
  timer_tick(rig, std::chrono::seconds(300));  // 23:55 idle: opens a session of March 2
  const long long day_end = unix_seconds_floor(local_time(2026, 3, 2, 23, 59, 59));
  timer_tick(rig, std::chrono::seconds(300));  // 00:00 of March 3, still idle

  const Json march_2 = Json{
      {"work_date", "2026-03-02"},
      {"total_idle_seconds", 120},
      {"idle_session_count", 1},
      {"sessions",
       Json::array(
           {Json{{"start", opened_at}, {"end", day_end}, {"duration", day_end - opened_at}}})}};
  Json buffer = read_json_object_file(rig.buffer_path());
  EXPECT_EQ(buffer["work_date"], "2026-03-03");
  EXPECT_EQ(buffer["pending_days"], Json::array({march_2}));

  // The cloud refuses: both days are sent, and March 2 stays in the buffer.
  {
    std::lock_guard g(rig.cloud.mu);
    rig.cloud.idle_hook = [] { return test::fail_result("服务器错误: 503"); };
  }
  app._flush_idle_stats(false);
  EXPECT_EQ(rig.count_line("闲置统计同步失败：服务器错误: 503"), 2u);
  EXPECT_EQ(read_json_object_file(rig.buffer_path())["pending_days"], Json::array({march_2}));

  // Accepted at last: March 2 goes with its own date and then leaves the buffer.
  {
    std::lock_guard g(rig.cloud.mu);
    rig.cloud.idle_hook = nullptr;
  }
  app._flush_idle_stats(false);
  auto uploads = rig.cloud.locked(rig.cloud.idle_uploads);
  ASSERT_EQ(uploads.size(), 4u);
  for (size_t i : {0u, 2u}) {
    EXPECT_EQ(uploads[i].work_date, "2026-03-02");
    EXPECT_EQ(uploads[i].total, 120);
    EXPECT_EQ(uploads[i].sessions, march_2["sessions"]);
  }
  EXPECT_EQ(uploads[3].work_date, "2026-03-03");
  EXPECT_EQ(uploads[3].count, 1);
  buffer = read_json_object_file(rig.buffer_path());
  EXPECT_FALSE(buffer.contains("pending_days"));
  app._flush_idle_stats(false);
  EXPECT_EQ(rig.cloud.idle_upload_count(), 5u);  // only March 3 from now on
}

TEST(IdleDetection, AnUploadAfterMidnightRollsTheDayOverBeforeAnyTick) {
  RecorderRig rig(local_time(2026, 3, 2, 23, 58, 0));
  rig.settings.mouse_idle_cycles = 1;
  auto& app = rig.make();
  const long long opened_at = unix_now(rig);
  timer_tick(rig, std::chrono::seconds(150));  // opens a session; now 00:00:30
  app._flush_idle_stats(false);
  auto uploads = rig.cloud.locked(rig.cloud.idle_uploads);
  ASSERT_EQ(uploads.size(), 2u);
  const long long day_end = unix_seconds_floor(local_time(2026, 3, 2, 23, 59, 59));
  EXPECT_EQ(uploads[0].work_date, "2026-03-02");
  EXPECT_EQ(uploads[0].sessions,
            Json::array(
                {Json{{"start", opened_at}, {"end", day_end}, {"duration", day_end - opened_at}}}));
  EXPECT_EQ(uploads[1].work_date, "2026-03-03");
  EXPECT_EQ(uploads[1].total, 0);
  EXPECT_EQ(uploads[1].sessions, Json::array());
}

TEST(IdleBuffer, RestartClosesTheOpenSessionWhereItWasLastSeen) {
  RecorderRig rig;
  rig.settings.mouse_idle_cycles = 1;
  rig.make();
  const long long opened_at = unix_now(rig);
  timer_tick(rig);
  const long long last_seen = unix_now(rig);
  timer_tick(rig);  // idle again: seen at opened_at + 120
  Json buffer = read_json_object_file(rig.buffer_path());
  EXPECT_EQ(buffer["open_session"], (Json{{"start", opened_at}, {"last_seen", last_seen}}));
  // The first four members come first, as every version of the program reads them.
  std::vector<std::string> keys;
  for (auto it = buffer.begin(); it != buffer.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"work_date", "total_idle_seconds", "idle_session_count",
                                            "sessions", "open_session"}));

  rig.app.reset();  // killed: no shutdown, no final upload
  rig.clock.advance(std::chrono::minutes(30));
  auto f = rig.make().idle_figures();
  EXPECT_EQ(f.total_idle_seconds, 240);
  EXPECT_EQ(f.idle_session_count, 1);
  ASSERT_EQ(f.sessions.size(), 1u);  // the count and the list agree
  EXPECT_EQ(f.sessions[0].start, opened_at);
  EXPECT_EQ(f.sessions[0].end, last_seen);
  EXPECT_EQ(f.sessions[0].duration, 120);
}

TEST(IdleBuffer, ABufferOfAnEarlierDayWaitsForUploadWithItsSessionClosed) {
  test::TempDir dir;
  const auto path = dir.path() / "idle_buffer.json";
  const long long day_end = unix_seconds_floor(local_time(2026, 2, 27, 23, 59, 59));
  const Json sessions = Json::array({Json{{"start", 100}, {"end", 160}, {"duration", 60}}});
  write_json_file(path,
                  Json{{"work_date", "2026-02-27"},
                       {"total_idle_seconds", 360},
                       {"idle_session_count", 2},
                       {"sessions", sessions},
                       // last seen after the day's end (a stale stamp): cut at the end
                       {"open_session", {{"start", day_end - 100}, {"last_seen", day_end + 50}}},
                       {"pending_days", Json::array({Json{{"work_date", "2026-02-26"},
                                                          {"total_idle_seconds", 60},
                                                          {"idle_session_count", 1},
                                                          {"sessions", Json::array()}},
                                                     "damaged entry"})}});
  // An older program reads the four members it knows and nothing else.
  auto old_reader = parse_idle_buffer(read_json_object_file(path));
  ASSERT_TRUE(old_reader);
  EXPECT_EQ(old_reader->total_idle_seconds, 360);

  IdleTracker tracker(path, "2026-03-02");
  EXPECT_EQ(tracker.figures(), (IdleFigures{"2026-03-02", 0, 0, {}}));
  auto past = tracker.past_days();
  ASSERT_EQ(past.size(), 2u);
  EXPECT_EQ(past[0].work_date, "2026-02-26");
  EXPECT_EQ(past[1].work_date, "2026-02-27");
  ASSERT_EQ(past[1].sessions.size(), 2u);
  EXPECT_EQ(past[1].sessions[1], (IdleSession{day_end - 100, day_end, 100}));
  EXPECT_EQ(past[1].idle_session_count, 2);

  auto plan =
      tracker.upload_plan(unix_seconds_floor(local_time(2026, 3, 2, 9, 0, 0)), "2026-03-02");
  EXPECT_EQ(plan.past_days, past);
  tracker.past_day_accepted(past[0]);
  tracker.past_day_accepted(IdleFigures{"2026-02-27", 1, 1, {}});  // not what is kept: stays
  ASSERT_EQ(tracker.past_days().size(), 1u);
  EXPECT_EQ(tracker.past_days()[0].work_date, "2026-02-27");
}

TEST(IdleBuffer, RestartOnTheSameDayRestoresTheFiguresAndIgnoresOthers) {
  const Json sessions = Json::array({Json{{"start", 100}, {"end", 160}, {"duration", 60}}});
  struct Case {
    std::string name;
    std::string content;
    bool restored;
  } cases[] = {
      {"same day",
       dump_pretty(Json{{"work_date", "2026-03-02"},
                        {"total_idle_seconds", 360},
                        {"idle_session_count", 2},
                        {"sessions", sessions}}),
       true},
      {"yesterday", dump_pretty(Json{{"work_date", "2026-03-01"}, {"total_idle_seconds", 360}}),
       false},
      {"torn", R"({"work_date": "2026-03-02", "total_idle_sec)", false},
      {"not an object", "[1, 2]", false},
      {"text total", dump_pretty(Json{{"work_date", "2026-03-02"}, {"total_idle_seconds", "360"}}),
       false},
      {"bad session",
       dump_pretty(Json{{"work_date", "2026-03-02"}, {"sessions", Json::array({1})}}), false},
  };
  for (const auto& c : cases) {
    RecorderRig rig;
    write_text_file(rig.buffer_path(), c.content);
    auto f = rig.make().idle_figures();
    EXPECT_EQ(f.work_date, "2026-03-02") << c.name;
    EXPECT_EQ(f.total_idle_seconds, c.restored ? 360 : 0) << c.name;
    EXPECT_EQ(f.idle_session_count, c.restored ? 2 : 0) << c.name;
    EXPECT_EQ(idle_sessions_json(f.sessions), c.restored ? sessions : Json::array()) << c.name;
  }
  // Missing members of a same-day buffer read as zero and empty.
  RecorderRig rig;
  write_json_file(rig.buffer_path(), Json{{"work_date", "2026-03-02"}, {"idle_session_count", 4}});
  auto f = rig.make().idle_figures();
  EXPECT_EQ(f.idle_session_count, 4);
  EXPECT_EQ(f.total_idle_seconds, 0);
}

TEST(IdleUpload, ShutdownSendsTheOpenSessionClosedProvisionallyButNeverStoresIt) {
  RecorderRig rig;
  rig.settings.mouse_idle_cycles = 1;
  auto& app = rig.make();
  const long long opened_at = unix_now(rig);
  timer_tick(rig);
  timer_tick(rig, std::chrono::seconds(30));
  app.shutdown();
  ASSERT_EQ(rig.cloud.idle_upload_count(), 1u);
  auto up = rig.cloud.idle_uploads[0];
  EXPECT_EQ(up.work_date, "2026-03-02");
  EXPECT_EQ(up.total, 240);
  EXPECT_EQ(up.count, 1);
  EXPECT_EQ(up.sessions,
            Json::array({Json{{"start", opened_at}, {"end", opened_at + 150}, {"duration", 150}}}));
  EXPECT_EQ(read_json_object_file(rig.buffer_path())["sessions"], Json::array());
  EXPECT_EQ(rig.lines().back(), "闲置统计已同步到云端");
}

TEST(IdleUpload, PeriodicUploadsEveryMinuteSilentlyAndReportFailures) {
  RecorderRig rig;
  auto& app = rig.make();
  std::thread flusher([&] { app._idle_flush_loop(); });
  rig.clock.await_waiters(1);
  rig.clock.advance(std::chrono::seconds(59));
  EXPECT_EQ(rig.cloud.idle_upload_count(), 0u);
  rig.clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(test::wait_for_condition([&] { return rig.cloud.idle_upload_count() == 1; }));
  // Zero figures are sent too, and a successful periodic upload posts no line.
  EXPECT_EQ(rig.cloud.locked(rig.cloud.idle_uploads)[0].total, 0);

  {
    std::lock_guard g(rig.cloud.mu);
    rig.cloud.idle_hook = [] { return test::fail_result("服务器错误: 500"); };
  }
  rig.clock.await_waiters(1);
  rig.clock.advance(std::chrono::seconds(60));
  ASSERT_TRUE(rig.wait_line("闲置统计同步失败：服务器错误: 500"));
  {
    std::lock_guard g(rig.cloud.mu);
    rig.cloud.idle_hook = []() -> Json { throw std::runtime_error("socket closed"); };
  }
  rig.clock.await_waiters(1);
  rig.clock.advance(std::chrono::seconds(60));
  ASSERT_TRUE(rig.wait_line("闲置统计同步异常：RuntimeError: socket closed"));
  app.stop_event().set();
  flusher.join();
  EXPECT_EQ(rig.cloud.idle_upload_count(), 3u);
}

TEST(IdleUpload, OneUploadAtATimeAndNoneWhenSignedOut) {
  RecorderRig rig;
  auto& app = rig.make();
  std::mutex block;
  std::unique_lock hold(block);
  {
    std::lock_guard g(rig.cloud.mu);
    rig.cloud.idle_hook = [&] {
      std::lock_guard g2(block);
      return test::ok_result();
    };
  }
  std::thread periodic([&] { app._flush_idle_stats(false); });
  ASSERT_TRUE(test::wait_for_condition([&] { return rig.cloud.idle_upload_count() == 1; }));
  app._flush_idle_stats(true);  // returns at once: the final upload is skipped
  hold.unlock();
  periodic.join();
  EXPECT_EQ(rig.cloud.idle_upload_count(), 1u);
  EXPECT_EQ(rig.count_line("闲置统计已同步到云端"), 0u);

  rig.cloud.logged_in = false;
  app._flush_idle_stats(true);
  EXPECT_EQ(rig.cloud.idle_upload_count(), 1u);
  EXPECT_TRUE(rig.lines().empty());
}

}  // namespace
}  // namespace kestrel
