// The activity outbox on a real SQLite file in a temporary folder, against a scripted
// cloud: what is kept, in which order it goes, how long the sender waits, how unclear
// sends are looked up, the bounds, the phones, and a restart.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <thread>

#include "kestrel/controllers/web_recorder/activity_outbox.h"
#include "kestrel/native/files.h"
#include "support/recorder_fakes.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using std::chrono::seconds;
using test::delivery;
using test::FakeCloud;

constexpr const char* kPhone = "13900000001";

Json record_at(const std::string& recorded_at) {
  return Json{{"recorded_at", recorded_at},
              {"prompt", "描述屏幕"},
              {"model", "doubao-seed-2-0-mini-260215"},
              {"api_http_status", 200},
              {"analysis", "编辑表格 " + recorded_at},
              {"api_error", nullptr},
              {"raw_response", nullptr}};
}

// "2026-03-02T09:20:0N.000+08:00"
std::string stamp(int n, const std::string& day = "2026-03-02") {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%sT09:%02d:%02d.000+08:00", day.c_str(), n / 60, n % 60);
  return buf;
}

std::vector<std::string> stamps_of(const std::vector<Json>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r["recorded_at"]);
  return out;
}

class OutboxTest : public ::testing::Test {
 protected:
  ActivityOutbox& open(OutboxLimits limits = {}) {
    outbox.reset();
    outbox = std::make_unique<ActivityOutbox>(
        file(), cloud, clock,
        [this](const std::string& line) {
          std::lock_guard g(lines_mu);
          lines.push_back(line);
        },
        limits);
    return *outbox;
  }
  std::filesystem::path file() const { return dir.path() / "data" / "activity_outbox.db"; }
  std::vector<std::string> status_lines() {
    std::lock_guard g(lines_mu);
    return lines;
  }
  void cloud_down(int sends) {
    for (int i = 0; i < sends; ++i) cloud.script(delivery(Delivery::NotSent));
  }
  std::vector<Json> stored() { return cloud.locked(cloud.records); }
  // Lets the sender's pause run out.
  void pass_pause() {
    const Clock::Duration left = outbox->next_attempt() - clock.steady_now();
    if (left > Clock::Duration::zero()) clock.advance(left);
  }
  size_t attempts() { return cloud.locked(cloud.attempts).size(); }

  test::TempDir dir;
  FakeClock clock{test::local_time(2026, 3, 2, 9, 30, 0)};
  FakeCloud cloud;
  std::mutex lines_mu;
  std::vector<std::string> lines;
  std::unique_ptr<ActivityOutbox> outbox;
};

TEST_F(OutboxTest, KeepsWhatTheCloudDidNotTakeAndSendsItOldestFirst) {
  ActivityOutbox& box = open();
  ActivityOutbox::Outcome first = box.submit(kPhone, record_at(stamp(1)));
  EXPECT_TRUE(first.accepted);
  EXPECT_FALSE(first.kept);
  EXPECT_EQ(box.waiting_count(), 0);

  cloud_down(3);
  for (int i = 2; i <= 4; ++i) {
    ActivityOutbox::Outcome out = box.submit(kPhone, record_at(stamp(i)));
    EXPECT_FALSE(out.accepted);
    EXPECT_TRUE(out.kept);
    EXPECT_EQ(out.waiting, i - 1);
  }
  EXPECT_EQ(box.waiting_count(), 3);

  // The pause after the failures has to pass before the sender tries again.
  pass_pause();
  EXPECT_EQ(box.send_waiting(), ActivityOutbox::RoundEnd::Cleared);
  EXPECT_EQ(stamps_of(stored()),
            (std::vector<std::string>{stamp(1), stamp(2), stamp(3), stamp(4)}));
  EXPECT_EQ(box.waiting_count(), 0);
  // Records go as they were built, member order included.
  EXPECT_EQ(stored()[2].dump(), record_at(stamp(3)).dump());
  // Refused or never sent: nothing to look up in the cloud first.
  EXPECT_TRUE(cloud.locked(cloud.device_log_queries).empty());
  EXPECT_TRUE(status_lines().empty());
}

TEST_F(OutboxTest, AFailedRoundStopsAtTheFirstFailureAndKeepsTheOrder) {
  ActivityOutbox& box = open();
  cloud_down(3);
  for (int i = 1; i <= 3; ++i) box.submit(kPhone, record_at(stamp(i)));
  // The round: the first goes, the second meets a server fault, the third is not tried.
  cloud.script(delivery(Delivery::Accepted));
  cloud.script(delivery(Delivery::Refused, 500));
  pass_pause();
  EXPECT_EQ(box.send_waiting(), ActivityOutbox::RoundEnd::Paused);
  EXPECT_EQ(stamps_of(stored()), std::vector<std::string>{stamp(1)});
  EXPECT_EQ(attempts(), 5u);

  pass_pause();
  EXPECT_EQ(box.send_waiting(), ActivityOutbox::RoundEnd::Cleared);
  EXPECT_EQ(stamps_of(stored()), (std::vector<std::string>{stamp(1), stamp(2), stamp(3)}));
}

TEST_F(OutboxTest, ARecordRefusedForGoodDoesNotHoldUpTheOthers) {
  ActivityOutbox& box = open();
  cloud_down(3);
  for (int i = 1; i <= 3; ++i) box.submit(kPhone, record_at(stamp(i)));
  cloud.script(delivery(Delivery::Refused, 413));
  pass_pause();
  // The refused one stays (a later version of the cloud may take it) and the sender pauses.
  EXPECT_EQ(box.send_waiting(), ActivityOutbox::RoundEnd::Paused);
  EXPECT_EQ(stamps_of(stored()), (std::vector<std::string>{stamp(2), stamp(3)}));
  EXPECT_EQ(box.waiting_count(), 1);
}

TEST(RetryPacing, PausesDoubleUpToTheCeilingAndHonourRetryAfter) {
  const Clock::SteadyTime t0{std::chrono::hours(1)};
  RetryPacing pacing(seconds(15), std::chrono::minutes(10), std::chrono::hours(1));
  EXPECT_TRUE(pacing.due(t0));

  // Each failure of a due attempt: the pause it starts.
  struct Step {
    std::optional<Clock::Duration> retry_after;
    Clock::Duration pause;
  } steps[] = {
      {std::nullopt, seconds(15)},
      {std::nullopt, seconds(30)},
      {seconds(200), seconds(200)},
      {std::nullopt, seconds(120)},
      {seconds(5), seconds(240)},
      {std::nullopt, seconds(480)},
      {std::nullopt, seconds(600)},
      {std::nullopt, seconds(600)},
      {std::chrono::hours(30), std::chrono::hours(1)},
  };
  Clock::SteadyTime now = t0;
  for (const auto& step : steps) {
    pacing.failed(now, step.retry_after);
    EXPECT_EQ(pacing.next_attempt() - now, step.pause);
    EXPECT_FALSE(pacing.due(now + step.pause - seconds(1)));
    now = pacing.next_attempt();
    EXPECT_TRUE(pacing.due(now));
  }

  // Failures within a pause neither double it nor shorten it; a longer Retry-After
  // moves its end.
  pacing.cleared();
  pacing.failed(now, std::nullopt);
  const Clock::SteadyTime end = pacing.next_attempt();
  pacing.failed(now + seconds(3), std::nullopt);
  EXPECT_EQ(pacing.next_attempt(), end);
  EXPECT_EQ(pacing.pause(), seconds(30));
  pacing.failed(now + seconds(3), seconds(60));
  EXPECT_EQ(pacing.next_attempt(), now + seconds(63));
  // A record the cloud took: the rest may go at once.
  pacing.resume(now + seconds(4));
  EXPECT_TRUE(pacing.due(now + seconds(4)));
}

TEST(RetryAfter, ReadsSecondsAndHttpDates) {
  const Clock::WallTime now =
      std::chrono::system_clock::from_time_t(784111777);  // 06 Nov 1994 08:49:37 GMT
  struct Case {
    std::string value;
    std::optional<Clock::Duration> pause;
  } cases[] = {
      {"120", seconds(120)},
      {" 7 ", seconds(7)},
      {"0", seconds(0)},
      {"Sun, 06 Nov 1994 08:51:07 GMT", seconds(90)},
      {"Sun, 06 Nov 1994 08:00:00 GMT", seconds(0)},  // already past
      {"99999999999", std::chrono::hours(24 * 365)},
      {"soon", std::nullopt},
      {"-5", std::nullopt},
      {"Sun, 06 Foo 1994 08:51:07 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_retry_after(c.value, now), c.pause) << c.value;
  }
}

TEST_F(OutboxTest, TheSenderWaitsOutEachPause) {
  // Attempt times on the outbox's clock: the first try at once, then the sender.
  std::vector<Clock::SteadyTime> times;
  cloud.upload_hook = [&] { times.push_back(clock.steady_now()); };
  cloud_down(2);
  cloud.script(delivery(Delivery::Refused, 503, "100"));
  cloud_down(1);  // keeps the sender on the clock to the end of the test
  ActivityOutbox& box = open();
  box.submit(kPhone, record_at(stamp(1)));
  const Clock::SteadyTime t0 = clock.steady_now();
  box.start();
  while (attempts() < 4) {
    clock.await_waiters(1);
    clock.advance(seconds(1));
    ASSERT_LT(clock.steady_now() - t0, std::chrono::hours(1));
  }
  clock.await_waiters(1);
  std::vector<long long> at;
  for (auto t : times) at.push_back(std::chrono::duration_cast<seconds>(t - t0).count());
  // 15 s, then 30 s, then the 100 s the cloud asked for (more than the 60 s due).
  EXPECT_EQ(at, (std::vector<long long>{0, 15, 45, 145}));
  box.stop();
}

TEST_F(OutboxTest, AnUnansweredSendIsLookedUpBeforeItGoesAgain) {
  struct Case {
    const char* name;
    bool arrived;       // the cloud stored it although no answer came back
    bool lookup_fails;  // the cloud cannot tell
    size_t uploads;     // in all, the first try included
    ActivityOutbox::RoundEnd end;
  } cases[] = {
      {"arrived", true, false, 1, ActivityOutbox::RoundEnd::Cleared},
      {"lost on the way", false, false, 2, ActivityOutbox::RoundEnd::Cleared},
      {"cannot tell", false, true, 1, ActivityOutbox::RoundEnd::Paused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.records.clear();
    cloud.attempts.clear();
    cloud.device_log_queries.clear();
    outbox.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(file().string() + suffix);
    }
    OutboxLimits limits;
    limits.check_page_size = 2;
    ActivityOutbox& box = open(limits);
    // Five rows of the day already in the cloud, so the lookup has to page.
    for (int i = 1; i <= 5; ++i) box.submit(kPhone, record_at(stamp(i)));
    cloud.script(delivery(Delivery::Unknown), c.arrived);
    box.submit(kPhone, record_at(stamp(0)));
    cloud.device_logs_fail = c.lookup_fails;

    pass_pause();
    EXPECT_EQ(box.send_waiting(), c.end);
    EXPECT_EQ(attempts(), 5 + c.uploads);
    const std::vector<std::string> all = stamps_of(stored());
    EXPECT_EQ(std::count(all.begin(), all.end(), stamp(0)), c.lookup_fails ? 0 : 1);
    EXPECT_EQ(box.waiting_count(), c.lookup_fails ? 1 : 0);
    const auto queries = cloud.locked(cloud.device_log_queries);
    ASSERT_FALSE(queries.empty());
    EXPECT_EQ(queries[0], (std::vector<std::string>{"2026-03-02", "2", "1"}));
    if (!c.lookup_fails) {
      EXPECT_EQ(queries.size(), 3u);  // three pages of two rows
    }
    cloud.device_logs_fail = false;
  }
}

TEST_F(OutboxTest, TheOldestGoPastTheBoundsWithALineSayingHowMany) {
  OutboxLimits limits;
  limits.max_records = 3;
  limits.max_age = std::chrono::hours(48);
  ActivityOutbox& box = open(limits);
  cloud_down(5);
  for (int i = 1; i <= 5; ++i) box.submit(kPhone, record_at(stamp(i)));
  EXPECT_EQ(status_lines(), (std::vector<std::string>{
                                "本地待上传日志超出上限（最多 3 条、2 天），已丢弃最早的 1 条",
                                "本地待上传日志超出上限（最多 3 条、2 天），已丢弃最早的 1 条"}));
  EXPECT_EQ(box.waiting_count(), 3);

  // Two days on, the three left are too old as well.
  clock.advance(std::chrono::hours(49));
  cloud_down(1);
  box.submit(kPhone, record_at(stamp(9, "2026-03-04")));
  EXPECT_EQ(status_lines().back(), "本地待上传日志超出上限（最多 3 条、2 天），已丢弃最早的 3 条");
  pass_pause();
  EXPECT_EQ(box.send_waiting(), ActivityOutbox::RoundEnd::Cleared);
  EXPECT_EQ(stamps_of(stored()), std::vector<std::string>{stamp(9, "2026-03-04")});
}

TEST_F(OutboxTest, RecordsWaitForThePhoneTheyBelongTo) {
  ActivityOutbox& box = open();
  cloud_down(1);
  box.submit(kPhone, record_at(stamp(1)));

  // Signed out: kept, nothing sent.
  cloud.logged_in = false;
  EXPECT_EQ(box.send_waiting(), ActivityOutbox::RoundEnd::NobodySignedIn);
  EXPECT_EQ(box.waiting_count(), 1);  // nobody signed in: every phone's records

  // Someone else signs in on this computer: their records go, the first phone's stay.
  {
    std::lock_guard g(cloud.mu);
    cloud.phone = "13700000002";
  }
  cloud.logged_in = true;
  EXPECT_EQ(box.waiting_count(), 0);
  // An analysis that outlived the switch still belongs to the first phone.
  ActivityOutbox::Outcome late = box.submit(kPhone, record_at(stamp(2)));
  EXPECT_TRUE(late.kept);
  EXPECT_EQ(late.waiting, 2);
  box.submit("13700000002", record_at(stamp(3)));
  pass_pause();
  EXPECT_EQ(box.send_waiting(), ActivityOutbox::RoundEnd::Cleared);
  EXPECT_EQ(stamps_of(stored()), std::vector<std::string>{stamp(3)});

  // The first phone signs in again: its records go, under its own number.
  {
    std::lock_guard g(cloud.mu);
    cloud.phone = kPhone;
  }
  EXPECT_EQ(box.waiting_count(), 2);
  EXPECT_EQ(box.send_waiting(), ActivityOutbox::RoundEnd::Cleared);
  EXPECT_EQ(stamps_of(stored()), (std::vector<std::string>{stamp(3), stamp(1), stamp(2)}));
  EXPECT_EQ(cloud.locked(cloud.record_phones),
            (std::vector<std::string>{kPhone, "13700000002", kPhone, kPhone}));
}

TEST_F(OutboxTest, SurvivesARestartOwnerOnlyInWalMode) {
  open();
  cloud_down(1);
  outbox->submit(kPhone, record_at(stamp(1)));
  // No answer to the second: after the restart it is looked up before it goes again.
  cloud.script(delivery(Delivery::Unknown));
  outbox->submit(kPhone, record_at(stamp(2)));
  outbox.reset();

  test::expect_owner_only(file());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_to_utf8(file()).c_str(), &db), SQLITE_OK);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &q, nullptr);
  ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)), "wal");
  sqlite3_finalize(q);
  sqlite3_close(db);

  ActivityOutbox& again = open();
  EXPECT_EQ(again.waiting_count(), 2);
  EXPECT_EQ(again.send_waiting(), ActivityOutbox::RoundEnd::Cleared);
  EXPECT_EQ(stamps_of(stored()), (std::vector<std::string>{stamp(1), stamp(2)}));
  EXPECT_EQ(cloud.locked(cloud.device_log_queries).size(), 1u);
  std::filesystem::path wal = file();
  wal += "-wal";
  test::expect_owner_only(wal);
}

TEST_F(OutboxTest, ADamagedFileIsSetAsideAndANewOneBegins) {
  std::filesystem::create_directories(file().parent_path());
  write_text_file(file(), std::string(4096, 'x'));
  ActivityOutbox& box = open();
  ASSERT_TRUE(box.keeps_records());
  ASSERT_EQ(status_lines().size(), 1u);
  EXPECT_EQ(
      status_lines()[0].rfind("本地待上传日志文件已损坏，已另存为 activity_outbox.db.damaged-", 0),
      0u)
      << status_lines()[0];
  size_t aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) {
    if (entry.path().filename().string().find(".damaged-") != std::string::npos) {
      ++aside;
      EXPECT_EQ(read_text_file(entry.path()), std::string(4096, 'x'));
    }
  }
  EXPECT_EQ(aside, 1u);
  cloud_down(1);
  EXPECT_TRUE(box.submit(kPhone, record_at(stamp(1))).kept);
}

TEST_F(OutboxTest, WithoutAFileRecordsAreStillSentAndTheLineSaysSo) {
  // The data folder is a file: no outbox can be made there.
  write_text_file(dir.path() / "data", "not a folder");
  ActivityOutbox& box = open();
  EXPECT_FALSE(box.keeps_records());
  ASSERT_EQ(status_lines().size(), 1u);
  EXPECT_NE(status_lines()[0].find("云端未收下的日志将无法暂存"), std::string::npos);
  EXPECT_TRUE(box.submit(kPhone, record_at(stamp(1))).accepted);
  cloud_down(1);
  ActivityOutbox::Outcome out = box.submit(kPhone, record_at(stamp(2)));
  EXPECT_FALSE(out.accepted);
  EXPECT_FALSE(out.kept);
  EXPECT_FALSE(out.error.empty());
}

// Analysis workers and the sender at once, while the cloud comes and goes: every record
// arrives exactly once. Run under ThreadSanitizer as well.
TEST_F(OutboxTest, WorkersAndTheSenderShareTheOutbox) {
  ActivityOutbox& box = open();
  {
    std::lock_guard g(cloud.mu);
    for (int i = 0; i < 60; ++i) {
      // Half of the unanswered sends did arrive.
      const Delivery kind = i % 3 == 0 ? Delivery::Unknown : Delivery::NotSent;
      cloud.upload_results.push_back({delivery(kind), kind == Delivery::Unknown && i % 2 == 0});
    }
  }
  box.start();
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 25; ++i) box.submit(kPhone, record_at(stamp(w * 25 + i)));
    });
  }
  for (auto& t : workers) t.join();
  ASSERT_TRUE(test::wait_for_condition(
      [&] {
        if (box.waiting_count() == 0) return true;
        if (clock.waiters() > 0) clock.advance(seconds(30));
        return false;
      },
      std::chrono::seconds(60)));
  box.stop();
  std::vector<std::string> all = stamps_of(stored());
  std::set<std::string> unique(all.begin(), all.end());
  EXPECT_EQ(all.size(), 100u);
  EXPECT_EQ(unique.size(), 100u);
}

}  // namespace
}  // namespace kestrel
