// The emulated PC's own behaviour: interrupt delivery at safe points, the VGA's frame and
// retrace, the BIOS keyboard buffer and clock, DOS files.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <memory>
#include <vector>

#include "demo_fixtures.h"
#include "pc/machine.h"
#include "run_on_machine.h"
#include "support/support.h"
#include "timer/timer.h"

namespace {

struct Nesting {
  int depth = 0, maxDepth = 0, entries = 0;
  bool flagInHandler = true;
} nest;

// Acknowledges first and then enables interrupts, as a Deferred service does, and keeps
// busy long enough for the next interrupt to come in on top of it.
void NestingHandler() {
  ++nest.entries;
  nest.flagInHandler = nest.flagInHandler && !InterruptsEnabled();
  ++nest.depth;
  nest.maxDepth = std::max(nest.maxDepth, nest.depth);
  PortOut8(0x20, 0x20);
  if (nest.depth == 1) {
    PitSetCount(100);  // enables interrupts as it finishes
    for (int i = 0; i < 2000; ++i) PortIn8(0x61);
  }
  --nest.depth;
}

TEST(Interrupts, DeliveredAtSafePointsWithTheFlagClearedAndNestedAfterEoi) {
  nest = {};
  pc::Machine m;
  m.setTimeLimit(pc::secondsToTime(1));
  RunOnMachine(m, [&] {
    DosSetVector(8, NestingHandler);
    DisableInterrupts();
    PitSetCount(1000);  // PitSetCount ends with interrupts on
    while (nest.entries < 2) IdleWait();
    EXPECT_TRUE(InterruptsEnabled());  // the interrupt return restored the flag
    Halt(0);
  });
  EXPECT_TRUE(nest.flagInHandler);
  EXPECT_EQ(nest.maxDepth, 2);
}

// With interrupts off, a one-shot of 10 ticks that has long since run out, and a handler
// that counts its calls and never acknowledges: the interrupt waits to be let in.
int* armedCalls;
void ArmUnacknowledged(int& calls) {
  armedCalls = &calls;
  DosSetVector(8, [] { ++*armedCalls; });
  DisableInterrupts();
  PortOut8(0x43, 0x30);
  PortOut8(0x40, 10);
  PortOut8(0x40, 0);
  for (int i = 0; i < 200; ++i) PortIn8(0x61);
}

TEST(Interrupts, HeldBackWhileDisabledOrInService) {
  pc::Machine m;
  m.setTimeLimit(pc::secondsToTime(1));
  static int calls;
  calls = 0;
  RunOnMachine(m, [&] {
    ArmUnacknowledged(calls);
    EXPECT_EQ(calls, 0);
    EnableInterrupts();
    EXPECT_EQ(calls, 1);
    PitSetCount(10);
    for (int i = 0; i < 200; ++i) PortIn8(0x61);
    EXPECT_EQ(calls, 1);  // still in service: no end of interrupt was sent
    PortOut8(0x20, 0x20);
    PortIn8(0x61);
    EXPECT_EQ(calls, 2);
    Halt(0);
  });
}

// The DAC ports and the input status take a short way through the machine; they must
// stay safe points like every other port: cost, interrupts, time limit, log, devices.
TEST(Interrupts, TheBusiestPortsAreSafePointsLikeAnyOther) {
  static int calls;
  struct Claims : pc::IoDevice {
    std::vector<std::uint16_t> seen;
    bool decodes(std::uint16_t port) const override { return port == 0x3C9 || port == 0x3DA; }
    std::uint8_t read8(std::uint16_t port, pc::Time) override { return seen.push_back(port), 0x5A; }
    void write8(std::uint16_t port, std::uint8_t, pc::Time) override { seen.push_back(port); }
  };
  for (std::uint16_t port : std::initializer_list<std::uint16_t>{0x3C8, 0x3C9, 0x3DA}) {
    auto access = [port] { port == 0x3DA ? (void)PortIn8(port) : PortOut8(port, 1); };
    pc::Machine m;
    m.setTimeLimit(pc::secondsToTime(1));
    calls = 0;
    pc::RunResult r = RunOnMachine(m, [&] {
      ArmUnacknowledged(calls);
      EnableInterrupts();
      PitSetCount(10);
      for (int i = 0; i < 200; ++i) PortIn8(0x61);
      ASSERT_EQ(calls, 1);  // in service, and the timer has asked again
      PortOut8(0x20, 0x20);  // the end of interrupt: the next safe point takes it
      access();
      EXPECT_EQ(calls, 2) << port;
      pc::Time before = m.now();
      access();
      EXPECT_EQ(m.now() - before, pc::kBusAccessCost) << port;
      m.enablePortLog(true);
      access();
      ASSERT_EQ(m.portLog().size(), 1u);
      EXPECT_EQ(m.portLog()[0].port, port);
      m.enablePortLog(false);
      m.setTimeLimit(m.now() + 1);
      access();
      ADD_FAILURE() << "the time limit passed unseen at port " << port;
    });
    EXPECT_TRUE(r.timedOut);
    pc::Machine withDevice;
    auto device = std::make_unique<Claims>();
    Claims* claims = device.get();
    withDevice.attach(std::move(device));
    RunOnMachine(withDevice, [&] { access(); });
    EXPECT_EQ(claims->seen, (port == 0x3C8 ? std::vector<std::uint16_t>{} : std::vector<std::uint16_t>{port}));
  }
}

// A stop asked for from outside ends the run at the next port access, and the result tells
// it from the time limit.
TEST(Interrupts, AStopEndsTheRunAtTheNextSafePointAndSaysSo) {
  pc::Machine m;
  m.setTimeLimit(pc::secondsToTime(1));
  pc::RunResult stopped = RunOnMachine(m, [&] {
    PortIn8(0x61);
    m.requestStop();
    PortIn8(0x61);
    ADD_FAILURE() << "the stop passed unseen";
  });
  EXPECT_TRUE(stopped.stopped);
  EXPECT_FALSE(stopped.timedOut);
  EXPECT_LT(stopped.endTime, pc::secondsToTime(0.001));

  pc::Machine limited;
  limited.setTimeLimit(pc::secondsToTime(0.01));
  pc::RunResult timedOut = RunOnMachine(limited, [] {
    for (;;) PortIn8(0x61);
  });
  EXPECT_TRUE(timedOut.timedOut);
  EXPECT_FALSE(timedOut.stopped);
}

struct FrameLog : pc::NullHost {
  std::vector<pc::Frame> frames;
  std::vector<std::uint8_t> firstPixels;
  void displayed(const pc::Frame& f) override {
    frames.push_back(f);
    firstPixels.push_back(f.pixels[0]);
  }
};

TEST(Vga, FramesAt70HzWithARetraceOfTwoLinesEach) {
  FrameLog log;
  pc::Machine m(".", nullptr, &log);
  m.setTimeLimit(pc::secondsToTime(1.5));
  std::vector<pc::Time> retraceStarts;
  RunOnMachine(m, [&] {
    DisableInterrupts();
    bool last = false;
    pc::Time begun = 0;
    while (m.now() < pc::secondsToTime(1)) {
      bool r = PortIn8(0x3DA) & 8;
      if (r && !last) {
        retraceStarts.push_back(m.now());
        begun = m.now();
      }
      if (!r && last) {
        EXPECT_NEAR(pc::timeToSeconds(m.now() - begun) * 1e6, 2 * 31.78, 1.0);  // within one poll
      }
      last = r;
    }
    Halt(0);
  });
  ASSERT_GE(log.frames.size(), 70u);
  double seconds = pc::timeToSeconds(log.frames.back().time - log.frames.front().time);
  EXPECT_NEAR(static_cast<double>(log.frames.size() - 1) / seconds, 70.086, 0.001);
  EXPECT_EQ(log.frames.front().number, 0u);
  EXPECT_EQ(retraceStarts.size(), 70u);
  // The retrace begins 412 lines into each frame.
  double into = pc::timeToSeconds(retraceStarts[5] - pc::Vga::frameStart(pc::Vga::frameAt(retraceStarts[5])));
  EXPECT_NEAR(into * 1e6, 412 * 31.778, 1.0);
}

// The machine's own loops of polls and palette loads are the loops of single accesses they
// stand for: the same values at the same times, the same frames seeing the same colours,
// the same interrupts; and with the port log on, the same accesses one by one.
TEST(Vga, MachineLoopsAreTheirAccessesOneByOne) {
  struct Seen : pc::NullHost {
    std::vector<std::pair<pc::Time, std::array<std::uint8_t, 768>>> frames;
    void displayed(const pc::Frame& f) override { frames.emplace_back(f.time, *f.dac); }
  };
  struct Run {
    std::vector<pc::Time> times;
    std::vector<std::pair<pc::Time, std::array<std::uint8_t, 768>>> frames;
    std::vector<pc::PortAccess> log;
    std::uint64_t interrupts;
  };
  auto run = [](bool machineLoops, bool logged) {
    Seen seen;
    pc::Machine m(".", nullptr, &seen);
    m.setTimeLimit(pc::secondsToTime(2));
    m.enablePortLog(logged);
    Run r;
    RunOnMachine(m, [&] {
      static std::vector<pc::Time>* taken;
      taken = &r.times;
      DosSetVector(8, [] {
        taken->push_back(pc::Machine::current().now());
        PortOut8(0x20, 0x20);
      });
      PortOut8(0x43, 0x34);  // channel 0, rate generator: ticks fall inside the loops now and then
      PortOut8(0x40, 700 & 0xFF);
      PortOut8(0x40, 700 >> 8);
      std::uint8_t rgb[768];
      for (int frame = 0; frame < 40; ++frame) {
        for (int i = 0; i < 768; ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 + frame);  // the DAC keeps 6 bits
        const auto first = static_cast<std::uint8_t>(3 + 29 * frame);  // the index wraps past 255 in some
        if (frame % 2) DisableInterrupts();  // as in the frame callback
        for (std::uint8_t bit : {std::uint8_t{0}, std::uint8_t{8}}) {
          std::uint8_t v = 0;
          if (machineLoops) {
            v = PortWaitWhile(0x3DA, 8, bit);
          } else {
            while (((v = PortIn8(0x3DA)) & 8) == bit) {
            }
          }
          r.times.push_back(m.now() + v);
        }
        if (machineLoops) {
          SetDacColors(first, rgb, 250);
        } else {
          for (int i = 0; i < 250; ++i) SetDacColor(static_cast<std::uint8_t>(first + i), rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
        }
        PortOut8(0x3C9, static_cast<std::uint8_t>(frame));  // where the loop left the write index
        r.times.push_back(m.now());
        EnableInterrupts();
      }
      Halt(0);
    });
    r.frames = seen.frames;
    r.log = m.portLog();
    r.interrupts = m.interruptsDelivered();
    return r;
  };
  for (bool logged : {false, true}) {
    const Run plain = run(false, logged), loops = run(true, logged);
    EXPECT_EQ(loops.times, plain.times) << logged;
    EXPECT_EQ(loops.frames, plain.frames) << logged;
    EXPECT_EQ(loops.log, plain.log) << logged;
    EXPECT_EQ(loops.interrupts, plain.interrupts) << logged;
    EXPECT_GT(plain.interrupts, 100u);
    EXPECT_GT(plain.frames.size(), 30u);
    if (logged) {
      EXPECT_GT(plain.log.size(), 40u * 1000u);
    }
  }
}

TEST(Vga, RetraceFramePeriodMeasuresOneFrame) {
  pc::Machine m;
  m.setTimeLimit(pc::secondsToTime(2));
  std::uint16_t p = 0, period = 0;
  RunOnMachine(m, [&] {
    TimerUnitStart();
    p = MeasureRetrace();
    period = FramePeriod();
    Halt(0);
  });
  double frameTicks = 1193182.0 / 70.0863;
  EXPECT_NEAR(p, frameTicks, 2);
  EXPECT_EQ(period, p - p / 32);
}

TEST(Bios, KeyboardBufferAndClock) {
  pc::Machine m;
  m.setTimeLimit(pc::secondsToTime(1));
  m.pressKeyAt(pc::secondsToTime(0.25), 0x1E61);
  RunOnMachine(m, [&] {
    EXPECT_EQ(BiosDataByte(0x1A), BiosDataByte(0x1C));
    while (m.now() < pc::secondsToTime(0.5)) IdleWait();
    EXPECT_NE(BiosDataByte(0x1A), BiosDataByte(0x1C));
    EXPECT_EQ(BiosDataByte(0x1E), 0x61);
    EXPECT_EQ(BiosDataByte(0x1F), 0x1E);
    // Nine periods of 65536 ticks at the standard rate: nine counts of the time of day.
    EXPECT_EQ(m.bios().timeOfDay(), 9u);
    Halt(0);
  });
  // Fifteen keystrokes fill the sixteen-entry ring; more are dropped.
  int stored = 0;
  for (int i = 0; i < 20; ++i) stored += m.bios().storeKey(0x3920);
  EXPECT_EQ(stored, 14);
}

class DosFiles : public ::testing::Test {
 protected:
  // A folder of its own: tests of this fixture run side by side (and under node every
  // process has the same id).
  void SetUp() override {
    std::ofstream(dir / "löytö.tga") << "0123456789";
    std::ofstream(dir / "UPPER.DAT") << "x";
  }
  fixture::ScratchDir scratch;
  const std::filesystem::path dir = scratch.path();
};

// A person's file under the show's name as their system wrote it: in capitals, or decomposed
// (a letter, then its combining mark) as macOS and many zip files store names.
TEST(DosNames, FoundPrecomposedOrDecomposedInAnyCase) {
  const struct {
    const char* onDisk;
    bool found;
  } cases[] = {
      {"LÖYTÖ.TGA", true},
      {"lo\xcc\x88yto\xcc\x88.tga", true},        // NFD
      {"LO\xcc\x88YTO\xcc\x88.TGA", true},        // NFD in capitals
      {"Lo\xcc\x88ytÖ.tga", true},                 // each way once
      {"loyto.tga", false},                         // no marks is another name
      {"lo\xcc\x81yto\xcc\x81.tga", false},        // another mark (ó) too
      {"l\xf6yt\xf6.tga", false},                   // Latin-1 bytes are not UTF-8 ö
  };
  for (const auto& c : cases) {
    fixture::ScratchDir dir;
    std::ofstream(dir / c.onDisk) << "x";
    const std::filesystem::path found = pc::FindCaseBlind(dir.path(), "löytö.tga");
    EXPECT_EQ(found == dir / c.onDisk, c.found) << c.onDisk;
    EXPECT_EQ(std::filesystem::exists(found), c.found) << c.onDisk;
  }
  fixture::ScratchDir dir;
  std::ofstream(dir / "ÆØÅ ĐŁŒ ÉÇ.dat") << "x";
  EXPECT_EQ(pc::FindCaseBlind(dir.path(), "æøå đłœ e\xcc\x81" "c\xcc\xa7" ".dat"), dir / "ÆØÅ ĐŁŒ ÉÇ.dat");
}

TEST_F(DosFiles, NamesInCodePage437SeekReadAndFailures) {
  pc::Machine m(dir);
  RunOnMachine(m, [&] {
    std::uint16_t h = 0, got = 0;
    ASSERT_EQ(DosOpen("l\x94yt\x94.tga", FileReadOnly, h), 0);
    char buf[16] = {};
    EXPECT_EQ(DosSeek(h, 6), 0);
    EXPECT_EQ(DosRead(h, buf, 16, got), 0);
    EXPECT_EQ(got, 4);  // a short read is not an error to DOS
    EXPECT_EQ(std::string(buf, got), "6789");
    EXPECT_EQ(DosSeek(h, 100), 0);  // past the end is allowed
    EXPECT_EQ(DosRead(h, buf, 1, got), 0);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(DosClose(h), 0);
    EXPECT_EQ(DosClose(h), 6);  // invalid handle
    EXPECT_EQ(DosOpen("upper.dat", FileReadOnly, h), 0);  // DOS names ignore case
    EXPECT_EQ(DosClose(h), 0);
    EXPECT_EQ(DosOpen("missing.tga", FileReadOnly, h), 2);
    EXPECT_EQ(DosOpen("", FileReadOnly, h), 2);
    Halt(0);
  });
  EXPECT_EQ(m.dos().openFiles(), 0);
}

TEST_F(DosFiles, ReadWriteOpenOfAReadOnlyFileIsRefused) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  std::filesystem::permissions(dir / "UPPER.DAT", std::filesystem::perms::owner_read);
  pc::Machine m(dir);
  RunOnMachine(m, [&] {
    std::uint16_t h = 0;
    EXPECT_EQ(DosOpen("UPPER.DAT", FileReadWrite, h), 5);
    EXPECT_EQ(DosOpen("UPPER.DAT", FileReadOnly, h), 0);
    Halt(0);
  });
}

TEST_F(DosFiles, TerminationClosesEveryFile) {
  pc::Machine m(dir);
  RunOnMachine(m, [&] {
    std::uint16_t h = 0;
    DosOpen("UPPER.DAT", FileReadOnly, h);
    Halt(0);
  });
  EXPECT_EQ(m.dos().openFiles(), 0);
}

TEST(HostTime, NanosecondsBecomeCrystalPeriodsRoundedDown) {
  for (std::uint64_t ns : {0ull, 69ull, 70ull, 999'999'999ull, 1'000'000'000ull, 1'000'000'070ull,
                           86'400'000'000'123ull, 9'000'000'000'000'000'001ull}) {
    auto exact = static_cast<pc::Time>(static_cast<pc::Wide>(ns) * pc::kCrystalHz / 1'000'000'000u);
    EXPECT_EQ(pc::nanosecondsToTime(ns), exact) << ns;
  }
}

TEST(HostTime, FollowsTheHostClockAndSleepsInIdle) {
  // Taken first: the machine's time starts when its source is made, not when it is running.
  auto wall = std::chrono::steady_clock::now();
  auto source = std::make_unique<pc::HostTime>();
  pc::HostTime* host = source.get();
  pc::Machine m(".", std::move(source));
  RunOnMachine(m, [&] {
    while (m.now() < pc::secondsToTime(0.05)) IdleWait();
    Halt(0);
  });
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  EXPECT_GE(elapsed, 0.045);
  EXPECT_LE(m.now(), host->hostNow());
}

}  // namespace
