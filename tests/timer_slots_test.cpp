// The slot table's operations and the scheduler's choice of the next slot.
#include <gtest/gtest.h>

#include <vector>

#include "pc/machine.h"
#include "run_on_machine.h"
#include "timer/timer.h"

namespace {

void Nothing() {}

void Install() {
  SupportUnitStart();
  ExitUnitStart();
  TimerUnitStart();
  TimerInstall();
}

TEST(TimerSlots, FindSetClearKeepHighestSlotInStep) {
  pc::Machine m;
  RunOnMachine(m, [&] {
    Install();
    DisableInterrupts();  // keep the clock handler out of the table while it is inspected
    EXPECT_EQ(FindFreeSlot(), 1);
    SetSlot(1, Deferred, 1000, Nothing);
    EXPECT_EQ(FindFreeSlot(), 2);
    ClearSlot(1);
    EXPECT_EQ(FindFreeSlot(), 1);
    EXPECT_EQ(HighestSlot, 0);

    SetSlot(2, Deferred, 1000, Nothing);
    SetSlot(5, Deferred, 1000, Nothing);
    EXPECT_EQ(HighestSlot, 5);
    ClearSlot(5);  // slots 3 and 4 are free
    EXPECT_EQ(HighestSlot, 2);
    SetSlot(4, Deferred, 1000, Nothing);
    ClearSlot(2);  // below the highest: no change
    EXPECT_EQ(HighestSlot, 4);
    ClearSlot(4);
    EXPECT_EQ(HighestSlot, 0);

    SetSlot(3, Deferred, 0, Nothing);  // filled but free: never served
    EXPECT_EQ(HighestSlot, 3);
    EXPECT_EQ(FindFreeSlot(), 1);
    for (std::uint8_t i = 1; i < TimerSlotCount; ++i) SetSlot(i, Immediate, 500 + i, Nothing);
    EXPECT_EQ(FindFreeSlot(), 0);
    EXPECT_TRUE(InterruptsEnabled());  // SetSlot ends with interrupts on, whatever they were

    TimerRemove();
    for (std::uint8_t i = 1; i < TimerSlotCount; ++i) {
      EXPECT_EQ(TimerSlots[i].Period, 0);
      EXPECT_EQ(TimerSlots[i].Busy, 0);
      EXPECT_EQ(TimerSlots[i].Mode, Immediate);
      EXPECT_EQ(TimerSlots[i].Handler, &Nothing);
    }
    EXPECT_EQ(HighestSlot, 15);
    Halt(0);
  });
}

struct Served {
  std::vector<std::pair<int, pc::Time>> calls;  // slot, time
} served;

template <int Slot>
void Note() {
  served.calls.emplace_back(Slot, pc::Machine::current().now());
}

// Counts the scheduler wrote to the timer: each is low then high byte after a read of the
// running count.
std::vector<int> ProgrammedCounts(const std::vector<pc::PortAccess>& log) {
  std::vector<int> counts;
  for (std::size_t i = 0; i + 4 < log.size(); ++i)
    if (log[i].write && log[i].port == 0x43 && log[i].value == 0x30 && !log[i + 1].write && !log[i + 2].write)
      counts.push_back(log[i + 3].value | log[i + 4].value << 8);
  return counts;
}

TEST(TimerSchedule, OnlyTheBiosSlotRunsEvery65536Ticks) {
  served = {};
  pc::Machine m;
  m.setTimeLimit(pc::secondsToTime(2));
  m.enablePortLog(true);
  std::uint32_t tod0 = 0;
  RunOnMachine(m, [&] {
    tod0 = m.bios().timeOfDay();
    Install();
    while (m.now() < pc::secondsToTime(1)) IdleWait();
    Halt(0);
  });
  auto counts = ProgrammedCounts(m.portLog());
  ASSERT_GT(counts.size(), 10u);
  // After the first two services the count is 65536 less the few ticks the service took.
  for (std::size_t i = 3; i < counts.size(); ++i) EXPECT_NEAR(counts[i], 65536, 40) << i;
  EXPECT_NEAR(m.bios().timeOfDay() - tod0, 18.2065 + 1, 1.5);
}

TEST(TimerSchedule, EqualCountdownsServeTheLowerSlotFirstAndTheOther350TicksLater) {
  served = {};
  pc::Machine m;
  m.setTimeLimit(pc::secondsToTime(2));
  RunOnMachine(m, [&] {
    Install();
    DisableInterrupts();
    SetSlot(2, Deferred, 20000, Note<2>);  // SetSlot enables interrupts; both are due at once
    DisableInterrupts();
    SetSlot(1, Deferred, 20000, Note<1>);
    while (served.calls.size() < 6) IdleWait();
    Halt(0);
  });
  ASSERT_GE(served.calls.size(), 4u);
  EXPECT_EQ(served.calls[0].first, 1);
  EXPECT_EQ(served.calls[1].first, 2);
  double gap = static_cast<double>(served.calls[1].second - served.calls[0].second) / pc::kUnitsPerPitTick;
  EXPECT_NEAR(gap, 350, 30);
  // From then on each keeps its period (the first service's lateness was made up).
  EXPECT_EQ(served.calls[4].first, 1);
  EXPECT_NEAR(static_cast<double>(served.calls[4].second - served.calls[2].second) / pc::kUnitsPerPitTick, 20000, 30);
}

TEST(TimerSchedule, ImmediateRulePassesOverASlotAPeriodOverdue) {
  served = {};
  pc::Machine m;
  m.setTimeLimit(pc::secondsToTime(2));
  static bool sawOverdue;
  sawOverdue = false;
  RunOnMachine(m, [&] {
    Install();
    // An Immediate slot that makes slot 2 look more than a period overdue whenever it runs.
    SetSlot(1, Immediate, 5000, [] {
      Note<1>();
      TimerSlots[2].Countdown = -TimerSlots[2].Period;
    });
    SetSlot(2, Deferred, 3000, [] {
      Note<2>();
      sawOverdue = true;
    });
    while (m.now() < pc::secondsToTime(0.2)) IdleWait();
    Halt(0);
  });
  // The Immediate services never choose slot 2; the BIOS Chain service chooses it.
  int twos = 0;
  for (auto& c : served.calls) twos += c.first == 2;
  EXPECT_TRUE(sawOverdue);
  EXPECT_LT(twos, 10);  // only after Chain services, about 18 a second
  EXPECT_GT(served.calls.size(), 40u);
}

TEST(TimerSchedule, NewPeriodGovernsFromTheNextReload) {
  served = {};
  pc::Machine m;
  m.setTimeLimit(pc::secondsToTime(2));
  RunOnMachine(m, [&] {
    Install();
    SetSlot(1, Deferred, 10000, [] {
      Note<1>();
      if (served.calls.size() == 3) TimerSlots[1].Period = 4000;
    });
    while (served.calls.size() < 8) IdleWait();
    Halt(0);
  });
  std::vector<double> gaps;
  for (std::size_t i = 1; i < served.calls.size(); ++i)
    gaps.push_back(static_cast<double>(served.calls[i].second - served.calls[i - 1].second) / pc::kUnitsPerPitTick);
  // Written during the third service, whose own service chose slot 1 again already: the
  // interval after the fourth keeps 10000 too; the new period starts after that.
  EXPECT_NEAR(gaps[1], 10000, 400);
  EXPECT_NEAR(gaps[2], 10000, 400);
  EXPECT_NEAR(gaps[4], 4000, 400);
  EXPECT_NEAR(gaps[5], 4000, 400);
}

}  // namespace
