// The interval timer's channel 0, driven through its ports on a machine in virtual time.
#include <gtest/gtest.h>

#include <set>

#include "pc/machine.h"
#include "run_on_machine.h"

namespace {

using pc::kUnitsPerPitTick;

TEST(Pit, OneShotCountRaisesIrqAtZeroAndCountsOnThroughIt) {
  pc::Machine m;
  m.setTimeLimit(pc::secondsToTime(1));
  RunOnMachine(m, [&] {
    m.disableInterrupts();
    m.out8(0x43, 0x30);
    m.out8(0x40, 0x00);
    m.out8(0x40, 0x10);  // 4096 ticks from this write
    pc::Time start = m.now();
    EXPECT_EQ(m.pit().nextEdge(), start + 4096 * kUnitsPerPitTick);
    // Reads after 0x30 give the running count; as in the scheduler, a new count follows.
    for (int i = 0; i < 100; ++i) m.in8(0x61);
    m.out8(0x43, 0x30);
    std::uint16_t v = m.in8(0x40);
    v |= static_cast<std::uint16_t>(m.in8(0x40) << 8);
    std::uint64_t elapsed = (m.now() - start) / kUnitsPerPitTick;
    EXPECT_NEAR(v, 4096 - static_cast<int>(elapsed), 1);
    m.out8(0x40, 0x00);
    m.out8(0x40, 0x10);
    start = m.now();
    while (!m.pic().requested()) m.idle();
    EXPECT_GE(m.now(), start + 4096 * kUnitsPerPitTick);
    // Past zero the element wraps to 65535 and keeps going, with no second edge.
    for (int i = 0; i < 10; ++i) m.in8(0x61);
    m.out8(0x43, 0x00);
    std::uint16_t latched = m.in8(0x40);
    latched |= static_cast<std::uint16_t>(m.in8(0x40) << 8);
    EXPECT_GT(latched, 65000);
    EXPECT_EQ(m.pit().nextEdge(), pc::kNever);
  });
}

// A control word and a count, low byte then high; the moment the count was loaded.
pc::Time Arm(pc::Machine& m, std::uint8_t control, std::uint16_t count) {
  m.out8(0x43, control);
  m.out8(0x40, static_cast<std::uint8_t>(count));
  m.out8(0x40, static_cast<std::uint8_t>(count >> 8));
  return m.now();
}

// Latches the count and reads it, low byte then high; *at is the moment of the latch.
std::uint16_t LatchedCount(pc::Machine& m, pc::Time* at) {
  m.out8(0x43, 0x00);
  *at = m.now();
  std::uint16_t v = m.in8(0x40);
  return static_cast<std::uint16_t>(v | m.in8(0x40) << 8);
}

// Whole timer ticks from one moment to another: the clock the tests hold the counter to.
std::int64_t Ticks(pc::Time from, pc::Time to) { return static_cast<std::int64_t>((to - from) / kUnitsPerPitTick); }

void PassTime(pc::Machine& m, int accesses) {
  for (int i = 0; i < accesses; ++i) m.in8(0x61);
}

// The timer alone, on a machine whose interrupts stay off: no handler runs, and the tests
// read the counter as a program polling it would.
template <class Body>
void WithInterruptsOff(Body body) {
  pc::Machine m;
  RunOnMachine(m, [&] {
    m.disableInterrupts();
    body(m);
  });
}

TEST(Pit, LatchHoldsTheCountUntilBothBytesAreRead) {
  WithInterruptsOff([](pc::Machine& m) {
    const pc::Time start = Arm(m, 0x30, 0xFFFF);
    PassTime(m, 7);
    m.out8(0x43, 0x00);
    const pc::Time latchedAt = m.now();
    PassTime(m, 20);
    std::uint16_t v = m.in8(0x40);
    PassTime(m, 20);
    v = static_cast<std::uint16_t>(v | m.in8(0x40) << 8);
    EXPECT_EQ(v, 0xFFFF - Ticks(start, latchedAt));
    pc::Time at;
    const std::uint16_t later = LatchedCount(m, &at);  // a new latch: the count has moved on
    EXPECT_EQ(later, 0xFFFF - Ticks(start, at));
    EXPECT_LT(later, v);
  });
}

TEST(Pit, SquareWaveCountsDownByTwoTwiceAPeriod) {
  WithInterruptsOff([](pc::Machine& m) {
    constexpr int kCount = 1000;
    const pc::Time start = Arm(m, 0x36, kCount);
    std::set<std::uint16_t> seen;
    for (int i = 0; i < 60; ++i) {
      PassTime(m, 23);
      pc::Time at;
      const std::uint16_t v = LatchedCount(m, &at);
      // Half a period from kCount down to 2 by twos, then again: 500 ticks each time.
      const std::int64_t intoHalf = Ticks(start, at) % (kCount / 2);
      ASSERT_EQ(v, kCount - 2 * intoHalf) << "at tick " << Ticks(start, at);
      ASSERT_EQ(v % 2, 0);
      seen.insert(v);
    }
    EXPECT_GT(Ticks(start, m.now()), kCount);  // through more than a whole period
    EXPECT_GT(seen.size(), 40u);
  });
}

TEST(Pit, OneShotHaltsOnTheFirstByteOfANewCountAndStartsOnTheSecond) {
  WithInterruptsOff([](pc::Machine& m) {
    const pc::Time start = Arm(m, 0x30, 5000);
    PassTime(m, 30);
    m.out8(0x40, 0x34);  // the low byte of 0x1234
    const pc::Time haltedAt = m.now();
    const std::uint16_t held = static_cast<std::uint16_t>(5000 - Ticks(start, haltedAt));
    pc::Time at;
    EXPECT_EQ(LatchedCount(m, &at), held);
    PassTime(m, 50);
    EXPECT_EQ(LatchedCount(m, &at), held) << "halted until the high byte";
    EXPECT_EQ(m.pit().nextEdge(), pc::kNever);
    m.out8(0x40, 0x12);
    const pc::Time loaded = m.now();
    EXPECT_EQ(m.pit().nextEdge(), loaded + 0x1234 * kUnitsPerPitTick);
    PassTime(m, 25);
    const std::uint16_t counted = LatchedCount(m, &at);
    EXPECT_EQ(counted, 0x1234 - Ticks(loaded, at));
  });
}

TEST(Pit, StandardRateAndCountZeroMean65536Ticks) {
  WithInterruptsOff([](pc::Machine& m) {
    const pc::Time t0 = Arm(m, 0x36, 0);
    EXPECT_EQ(m.pit().nextEdge(), t0 + 65536 * kUnitsPerPitTick);
    m.pit().edgeDelivered();  // square wave: one edge a period, on and on
    EXPECT_EQ(m.pit().nextEdge(), t0 + 2 * 65536 * kUnitsPerPitTick);
    const pc::Time oneShot = Arm(m, 0x30, 0);  // before the edge is read: arguments come in no set order
    EXPECT_EQ(m.pit().nextEdge(), oneShot + 65536 * kUnitsPerPitTick);
  });
}

}  // namespace
