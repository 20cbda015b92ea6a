// The support library: pages on the DOS heap, block moves and fills, the DAC, and the exit
// chain at every kind of termination.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/machine.h"
#include "run_on_machine.h"
#include "test_host.h"
#include "support/support.h"

namespace {

std::string order;

void ProcA() { order += 'A'; }
void ProcB() { order += 'B'; }
void ProcC() { order += 'C'; }

enum class End { FallOffMain, Halt7, RunError, HeapExhausted, ErrorInInterrupt };

void FailingClock() { RunError(ErrorDiskRead); }

class ExitChain : public ::testing::TestWithParam<End> {};

TEST_P(ExitChain, RunsNewestFirstOnceAndEndsWithCodeZero) {
  static End end;
  end = GetParam();
  order.clear();
  TestHost console;
  pc::Machine m(".", nullptr, &console);
  m.setTimeLimit(pc::secondsToTime(2));
  auto r = m.run([] {
    SupportUnitStart();
    ExitUnitStart();
    AddExitProc(ProcA);
    AddExitProc(ProcB);
    AddExitProc(ProcC);
    switch (end) {
      case End::FallOffMain: return;
      case End::Halt7: Halt(7);
      case End::RunError: RunError(ErrorDiskRead);
      case End::HeapExhausted:
        for (;;) GetMem(60000);
      case End::ErrorInInterrupt:
        DosSetVector(8, FailingClock);
        for (;;) IdleWait();
    }
  });
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(order, "CBA");
  EXPECT_EQ(console.text, "");  // no run-time error report
}

INSTANTIATE_TEST_SUITE_P(Endings, ExitChain,
                         ::testing::Values(End::FallOffMain, End::Halt7, End::RunError, End::HeapExhausted,
                                           End::ErrorInInterrupt));

TEST(ExitChain, WithoutTheChainARunTimeErrorIsReportedWithItsCode) {
  TestHost console;
  pc::Machine m(".", nullptr, &console);
  auto r = m.run([] { RunError(ErrorHeapOverflow); });
  EXPECT_EQ(r.exitCode, 203);
  EXPECT_EQ(console.text, "Runtime error 203 at 0000:0000.\r\n");
}

TEST(Pages, AllocPagePadsTheHeapTopToAParagraph) {
  pc::Machine m;
  RunOnMachine(m, [&] {
    pc::Heap& heap = m.dos().heap();
    // Top at offset 8, nothing freed: one 8-byte block, then the page at the next segment.
    GetMem(8);
    Page p;
    AllocPage(p);
    EXPECT_EQ(heap.offsetOf(p), 16u);
    EXPECT_EQ(heap.top(), 16u + 65536u);
    // Top already at offset 0: no padding.
    Page q;
    AllocPage(q);
    EXPECT_EQ(q, p + 65536);
    // Freed space serves 8-byte requests first: padding goes on until the top itself moves.
    void* a = GetMem(16);
    GetMem(8);  // top now at offset 8
    FreeMem(a, 16);
    Page r;
    AllocPage(r);
    EXPECT_EQ(heap.offsetOf(r), heap.offsetOf(a) + 16 + 8 + 8);
    EXPECT_EQ(MaxAvail(), heap.size() - heap.top());  // the freed 16 bytes went as padding
    Halt(0);
  });
}

TEST(Pages, FillsAndCopiesStayInsideTheSegment) {
  pc::Machine m;
  RunOnMachine(m, [&] {
    Page a, b;
    AllocPage(a);
    AllocPage(b);
    FillDwords({b, 0}, 0x4000, 0x11111111);
    FillDwords({a, 0}, 0x4000, 0xA5A5A5A5);
    EXPECT_EQ(a[0], 0xA5);
    EXPECT_EQ(a[65535], 0xA5);
    EXPECT_EQ(b[0], 0x11);  // the page after it is untouched
    FillDwords({a, 0}, 0x4000, 0);
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(a[i], 0) << i;
    // Past offset 0xFFFF a move goes on at offset 0 of the same segment.
    FillWords({a, 0xFFFE}, 2, 0x030C);
    EXPECT_EQ(a[0xFFFE], 0x0C);
    EXPECT_EQ(a[0xFFFF], 0x03);
    EXPECT_EQ(a[0], 0x0C);
    EXPECT_EQ(a[1], 0x03);
    b[0xFFFC] = 1, b[0xFFFD] = 2, b[0xFFFE] = 3, b[0xFFFF] = 4, b[0] = 5;
    CopyDwords({b, 0xFFFC}, {a, 0x100}, 2);
    EXPECT_EQ(std::vector<int>(a + 0x100, a + 0x108), (std::vector<int>{1, 2, 3, 4, 5, 0x11, 0x11, 0x11}));
    a[0x200] = 9;
    CopyDwords({b, 0}, {a, 0x200}, 0);  // a count of 0 moves nothing
    EXPECT_EQ(a[0x200], 9);
    Halt(0);
  });
}

TEST(Video, SetDacColorIsFourPortWritesAndModeSetClearsTheScreen) {
  pc::Machine m;
  RunOnMachine(m, [&] {
    VideoMemory()[100] = 7;
    SetVideoMode(0x13);
    EXPECT_EQ(m.vga().mode(), 0x13);
    EXPECT_EQ(VideoMemory()[100], 0);
    m.enablePortLog(true);
    SetDacColor(5, 63, 0, 0);
    Halt(0);
  });
  std::vector<std::pair<int, int>> writes;
  for (auto& a : m.portLog()) writes.emplace_back(a.port, a.value);
  EXPECT_EQ(writes, (std::vector<std::pair<int, int>>{{0x3C8, 5}, {0x3C9, 63}, {0x3C9, 0}, {0x3C9, 0}}));
  EXPECT_EQ(m.vga().dac()[15], 63);
  EXPECT_EQ(m.vga().dac()[16], 0);
}

}  // namespace
