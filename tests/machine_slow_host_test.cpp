// The show on a machine that follows a host's clock, where the host now and then takes a
// long while over a draw, as a loaded one does: frames go undrawn, but every frame callback
// and every row of the music comes at the moment it comes in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "demo/demo.h"
#include "demo_fixtures.h"
#include "pc/machine.h"
#include "player/player.h"
#include "player_fixture.h"
#include "test_host.h"

namespace {

// A host clock that runs with the machine and leaps ahead when the test says, as a busy
// host's clock does while the emulation waits for its turn. Read at every access, or only at
// every so many, as the window reads it.
class SteppedHost final : public pc::TimeSource {
 public:
  explicit SteppedHost(unsigned readEvery) : readEvery_(readEvery) {}
  pc::Time afterAccess(pc::Time now, pc::Time cost) override {
    clock_ = std::max(clock_, now + cost);
    return ++accesses_ % readEvery_ == 0 ? clock_ : now + cost;
  }
  pc::Time idleUntil(pc::Time now, pc::Time next) override {
    clock_ = std::max(clock_, next);  // asleep until then
    return std::max(now, next);
  }
  void stall(double seconds) { clock_ += pc::secondsToTime(seconds); }

 private:
  pc::Time clock_ = 0;
  unsigned readEvery_, accesses_ = 0;
};

struct Seen {
  std::vector<pc::Time> callbacks, rows;
  std::vector<double> clocks;  // EffectTime after each callback
  pc::Time end = 0;
  int draws = 0;
  SteppedHost* host = nullptr;
  int stallEvery = 5;  // draws
  double stall = 0.040;
};
Seen* g_seen;

void OnTrace(const pc::TraceRecord& record) {
  pc::Time now = pc::Machine::current().now();
  if (const auto* f = std::get_if<pc::TraceFrame>(&record)) {
    g_seen->callbacks.push_back(now);
    g_seen->clocks.push_back(f->time);
  } else if (std::holds_alternative<pc::TraceRow>(record)) {
    g_seen->rows.push_back(now);
  } else if (std::holds_alternative<pc::TraceDraw>(record)) {
    if (++g_seen->draws % g_seen->stallEvery == 0 && g_seen->host) g_seen->host->stall(g_seen->stall);
  }
}

Seen Show(const fixture::ScratchDir& dir, bool slowHost, int stallEvery = 5, double stall = 0.040, unsigned readEvery = 1) {
  Seen seen;
  seen.stallEvery = stallEvery;
  seen.stall = stall;
  auto host = std::make_unique<SteppedHost>(readEvery);
  if (slowHost) seen.host = host.get();
  TestHost watcher;
  watcher.onTrace = OnTrace;
  pc::Machine m(dir.path(), slowHost ? std::move(host) : nullptr, &watcher);
  m.attach(std::make_unique<playertest::Card>());
  m.setTimeLimit(pc::secondsToTime(30));
  g_seen = &seen;
  pc::RunResult r = m.run(DemoMain);
  EXPECT_FALSE(r.timedOut);
  seen.end = r.endTime;
  return seen;
}

// About 0.63 s an order: the show ends by itself in ten seconds.
void WriteShow(const fixture::ScratchDir& dir) {
  dir.WritePictures();
  const playertest::Song song =
      playertest::FastSong(playertest::PackRows({{0, {playertest::Event{0, 0x40, 1}}}}), 16, 1, playertest::Sample(2000));
  fixture::WriteFile(dir / "happo.s3m", song.bytes());
}

// Every fifth draw takes the host 40 ms, nearly three frames; the host's clock read at every
// access, and at every 64th.
class SlowHost : public testing::TestWithParam<unsigned> {};

TEST_P(SlowHost, FramesGoUndrawnButTheClocksAndTheMusicKeepTheirTime) {
  fixture::ScratchDir dir;
  WriteShow(dir);
  const Seen ref = Show(dir, false), slow = Show(dir, true, 5, 0.040, GetParam());
  ASSERT_GT(ref.callbacks.size(), 600u);
  // Each stall leaves two frames undrawn.
  EXPECT_LT(slow.draws, ref.draws - 100) << slow.draws << " of " << ref.draws;

  // Every callback and every row within a few microseconds of its moment in virtual time,
  // where the order of interrupts nested in one another may differ; the end as the last
  // frame's draw is done, which may be one of the slow ones.
  const pc::Time slack = pc::secondsToTime(20e-6);
  ASSERT_EQ(slow.callbacks.size(), ref.callbacks.size());
  for (std::size_t i = 0; i < ref.callbacks.size(); ++i)
    ASSERT_LE(std::max(slow.callbacks[i], ref.callbacks[i]) - std::min(slow.callbacks[i], ref.callbacks[i]), slack)
        << "callback " << i;
  EXPECT_EQ(slow.clocks, ref.clocks);
  ASSERT_GE(slow.rows.size(), ref.rows.size());  // and more while the last draw lasts
  for (std::size_t i = 0; i < ref.rows.size(); ++i)
    ASSERT_LE(std::max(slow.rows[i], ref.rows[i]) - std::min(slow.rows[i], ref.rows[i]), slack) << "row " << i;
  EXPECT_GE(slow.end, ref.end);
  EXPECT_LE(slow.end - ref.end, pc::secondsToTime(0.040));
}

INSTANTIATE_TEST_SUITE_P(ClockReadings, SlowHost, testing::Values(1u, 64u));

// A host away for seconds (suspended, say): half a second of it is played through, event by
// event, and the rest let go. The show pauses for that long, as it would if the machine had
// stood still, and goes on from there: nothing races to catch up, nothing is skipped.
TEST(SlowHostAway, ALongAbsenceIsLetGo) {
  fixture::ScratchDir dir;
  WriteShow(dir);
  const Seen ref = Show(dir, false), away = Show(dir, true, 200, 3.0);
  const int absences = away.draws / 200;
  ASSERT_GE(absences, 2);
  // What was let go, give or take a turn of the timer's 16-bit count (55 ms), which is all
  // the show can tell of time that passed while its clock handler did not run.
  EXPECT_NEAR(pc::timeToSeconds(away.end - ref.end), 2.5 * absences, 0.06 * absences);
  EXPECT_NEAR(static_cast<double>(away.callbacks.size()), static_cast<double>(ref.callbacks.size()), 2 * absences);
  EXPECT_EQ(away.rows.size(), ref.rows.size());
}

}  // namespace
