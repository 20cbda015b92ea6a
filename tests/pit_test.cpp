// The interval timer's channel 0, driven through its ports on a machine in virtual time.
#include <gtest/gtest.h>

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

TEST(Pit, LatchHoldsTheCountUntilBothBytesAreRead) {
  pc::Machine m;
  RunOnMachine(m, [&] {
    m.disableInterrupts();
    m.out8(0x43, 0x30);
    m.out8(0x40, 0xFF);
    m.out8(0x40, 0xFF);
    m.out8(0x43, 0x00);
    std::uint16_t expected = m.pit().countAt(m.now());
    for (int i = 0; i < 20; ++i) m.in8(0x61);  // time passes
    std::uint16_t v = m.in8(0x40);
    v |= static_cast<std::uint16_t>(m.in8(0x40) << 8);
    EXPECT_EQ(v, expected);
    EXPECT_NE(m.pit().countAt(m.now()), expected);
  });
}

TEST(Pit, StandardRateAndCountZeroMean65536Ticks) {
  pc::Machine m;
  RunOnMachine(m, [&] {
    m.disableInterrupts();
    m.out8(0x43, 0x36);
    m.out8(0x40, 0);
    m.out8(0x40, 0);
    pc::Time t0 = m.now();
    EXPECT_EQ(m.pit().nextEdge(), t0 + 65536 * kUnitsPerPitTick);
    m.pit().edgeDelivered();  // square wave: one edge a period, on and on
    EXPECT_EQ(m.pit().nextEdge(), t0 + 2 * 65536 * kUnitsPerPitTick);
    m.out8(0x43, 0x30);
    m.out8(0x40, 0);
    m.out8(0x40, 0);
    EXPECT_EQ(m.pit().nextEdge(), m.now() + 65536 * kUnitsPerPitTick);
  });
}

}  // namespace
