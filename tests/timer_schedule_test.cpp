// The timer multiplexer on the emulated timer: long-run rates, re-timing to the retrace,
// busy retries, and what an exit gives back.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pc/machine.h"
#include "run_on_machine.h"
#include "timer/timer.h"

namespace {

struct Record {
  std::vector<std::uint64_t> frameRetraces;  // frame numbers whose retrace start a frame service saw
  std::vector<pc::Time> deferred;            // when each Deferred service began
  std::vector<pc::Time> bios;                // when the saved clock handler was called
  pc::InterruptHandler biosHandler = nullptr;
  std::uint8_t frameSlot = 0, deferredSlot = 0;
  int overrunEvery = 0;                      // make every n-th Deferred service overrun its period
} rec;

void FrameService() {
  // As the frame callback does: wait for the retrace to begin, then re-time the slot to it.
  while (PortIn8(0x3DA) & 8) {
  }
  while (!(PortIn8(0x3DA) & 8)) {
  }
  rec.frameRetraces.push_back(pc::Vga::frameAt(pc::Machine::current().now()));
  std::uint16_t c = PitReadCount();
  TimerSlots[CurrentSlot].Countdown = TimerSlots[CurrentSlot].Period + 65536 - c;
}

void DeferredService() {
  rec.deferred.push_back(pc::Machine::current().now());
  if (rec.overrunEvery && rec.deferred.size() % rec.overrunEvery == 0) {
    // Hold on, with interrupts on, for longer than the slot's period.
    pc::Time until = pc::Machine::current().now() + 30000 * pc::kUnitsPerPitTick;
    while (pc::Machine::current().now() < until) PortIn8(0x61);
  }
}

// Stands in vector 8 before installation, so the Chain slot calls it: it notes the time
// and hands on to the BIOS.
void WatchedClock() {
  rec.bios.push_back(pc::Machine::current().now());
  CallInterruptHandler(rec.biosHandler);
}

void InstallThree(double seconds) {
  SupportUnitStart();
  ExitUnitStart();
  TimerUnitStart();
  rec.biosHandler = DosGetVector(8);
  DosSetVector(8, WatchedClock);
  TimerInstall();
  rec.frameSlot = FindFreeSlot();
  SetSlot(rec.frameSlot, Immediate, FramePeriod(), FrameService);
  rec.deferredSlot = FindFreeSlot();
  SetSlot(rec.deferredSlot, Deferred, 23863, DeferredService);
  pc::Time end = pc::secondsToTime(seconds);
  while (pc::Machine::current().now() < end) IdleWait();
}

double RatePerSecond(const std::vector<pc::Time>& t) {
  return static_cast<double>(t.size() - 1) / pc::timeToSeconds(t.back() - t.front());
}

TEST(TimerSchedule, SixtySecondsOfFrameDeferredAndBiosSlots) {
  rec = {};
  pc::Machine m;
  m.setTimeLimit(pc::secondsToTime(70));
  std::uint32_t todStart = 0;
  auto result = RunOnMachine(m, [&] {
    todStart = m.bios().timeOfDay();
    InstallThree(60);
    Halt(0);
  });
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_FALSE(result.timedOut);

  // Every retrace from the first served one on got exactly one frame service.
  ASSERT_GT(rec.frameRetraces.size(), 4000u);
  for (std::size_t i = 1; i < rec.frameRetraces.size(); ++i)
    ASSERT_EQ(rec.frameRetraces[i], rec.frameRetraces[i - 1] + 1) << "at service " << i;

  double want = 1193182.0 / 23863.0;
  double deferredError = RatePerSecond(rec.deferred) / want - 1;
  EXPECT_NEAR(deferredError, 0, 1e-4);
  RecordProperty("deferred_rate_error_ppm", static_cast<int>(deferredError * 1e6));

  // The BIOS counted every call of its handler, at the standard rate.
  EXPECT_EQ(m.bios().timeOfDay() - todStart, rec.bios.size());
  // Its first call comes at installation and the second 350 ticks later; then the period.
  std::vector<pc::Time> steady(rec.bios.begin() + 1, rec.bios.end());
  EXPECT_NEAR(RatePerSecond(steady) / (1193182.0 / 65536) - 1, 0, 5e-4);
}

TEST(TimerSchedule, OverrunningDeferredHandlerRetriesAndLosesNoService) {
  rec = {};
  rec.overrunEvery = 10;
  pc::Machine m;
  m.setTimeLimit(pc::secondsToTime(10));
  m.enablePortLog(true);
  std::uint32_t ticks = 0;
  auto result = RunOnMachine(m, [&] {
    InstallThree(3);
    ticks = TimerTicks;
    Halt(0);
  });
  ASSERT_FALSE(result.timedOut);
  // The retry path: end of interrupt, then a bare count of 350 with no read of the channel.
  const auto& log = m.portLog();
  int retries = 0;
  for (std::size_t i = 1; i + 2 < log.size(); ++i)
    if (log[i - 1].write && log[i - 1].port == 0x20 && log[i].port == 0x43 && log[i].value == 0x30 &&
        log[i + 1].write && log[i + 1].port == 0x40 && log[i + 1].value == 0x5E && log[i + 2].value == 0x01)
      ++retries;
  // 30,000 ticks of overrun against a 23,863-tick period, once in ten services.
  EXPECT_GT(retries, 10);
  // No service is lost: on the scheduler's own clock, which leaves the retry time out, the
  // slot was served once per period.
  EXPECT_NEAR(static_cast<double>(rec.deferred.size()), ticks / 23863.0, 2.0);
  for (std::size_t i = 1; i < rec.deferred.size(); ++i)
    ASSERT_GT(rec.deferred[i], rec.deferred[i - 1]);
}

// Every way of ending gives vector 8 and the standard rate back.
enum class Ending { Halt, RunError, ReturnFromMain };

class TimerExit : public ::testing::TestWithParam<Ending> {};

TEST_P(TimerExit, RestoresVectorAndStandardRate) {
  pc::Machine m;
  m.setTimeLimit(pc::secondsToTime(5));
  static Ending ending;
  ending = GetParam();
  auto result = m.run([] {
    rec = {};
    InstallThree(0.5);
    if (ending == Ending::Halt) Halt(3);
    if (ending == Ending::RunError) RunError(ErrorDiskRead);
  });
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(m.vector(8), &WatchedClock);  // what was there before installation
  EXPECT_EQ(m.pit().mode(), 3);
  EXPECT_EQ(m.pit().reload(), 65536u);
  for (int i = 1; i < TimerSlotCount; ++i) EXPECT_EQ(TimerSlots[i].Period, 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, TimerExit, ::testing::Values(Ending::Halt, Ending::RunError, Ending::ReturnFromMain));

}  // namespace
