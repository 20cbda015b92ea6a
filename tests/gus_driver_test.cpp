// The card driver's port sequences, read back from the machine's port log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "gus/gus.h"
#include "pc/gf1.h"
#include "pc/machine.h"
#include "run_on_machine.h"

namespace {

// One access as text ("w8 343=4c", "r8 340"), so a failing comparison shows where the
// sequences part.
std::string Describe(bool write, int width, unsigned port, unsigned value) {
  char text[32];
  if (write)
    std::snprintf(text, sizeof text, "w%d %03x=%x", width, port, value);
  else
    std::snprintf(text, sizeof text, "r%d %03x", width, port);
  return text;
}

// The accesses a card at `base` should see, built in the driver's own vocabulary.
class Expect {
 public:
  explicit Expect(unsigned base) : base_(base) {}
  std::vector<std::string> seq;

  Expect& out8(unsigned offset, unsigned v) { return add(true, 8, offset, v); }
  Expect& out16(unsigned offset, unsigned v) { return add(true, 16, offset, v); }
  Expect& in8(unsigned offset) { return add(false, 8, offset, 0); }
  Expect& in16(unsigned offset) { return add(false, 16, offset, 0); }
  Expect& select(unsigned voice) { return out8(0x102, voice); }
  Expect& byte(unsigned reg, unsigned v) { return out8(0x103, reg).out8(0x105, v); }
  Expect& word(unsigned reg, unsigned v) { return out8(0x103, reg).out16(0x104, v); }
  Expect& delay() {
    for (int i = 0; i < 7; ++i) in8(0x100);
    return *this;
  }
  Expect& address(unsigned a) { return word(0x43, a & 0xFFFF).byte(0x44, (a >> 16) & 0xFF); }
  Expect& poke(unsigned a, unsigned v) { return address(a).out8(0x107, v); }
  Expect& peek(unsigned a) { return address(a).in8(0x107); }
  Expect& probe() {
    byte(0x4C, 0x00).delay().delay().byte(0x4C, 0x01);
    return poke(0, 0xAA).poke(256, 0x55).peek(0);
  }
  Expect& clearVoices(unsigned count) {
    for (unsigned v = 0; v < count; ++v) select(v).byte(0x00, 0x02).byte(0x0D, 0x02).word(0x0A, 0).word(0x0B, 0).word(0x09, 0);
    return *this;
  }

 private:
  Expect& add(bool write, int width, unsigned offset, unsigned v) {
    seq.push_back(Describe(write, width, base_ + offset, v));
    return *this;
  }
  unsigned base_;
};

struct Logged {
  std::vector<std::string> seq;
  bool interruptsOnAfter;
};

// Runs a driver call with the card bound at `base` (0: no card) and interrupts off on entry.
Logged RunDriver(std::uint16_t base, const std::function<void()>& call) {
  pc::Machine m;
  m.setTimeLimit(pc::secondsToTime(1));
  Logged out{};
  RunOnMachine(m, [&] {
    GusUnitStart();
    GusSetBase(base);
    DisableInterrupts();
    m.enablePortLog(true);
    call();
    m.enablePortLog(false);
    out.interruptsOnAfter = InterruptsEnabled();
  });
  for (const pc::PortAccess& a : m.portLog()) out.seq.push_back(Describe(a.write, a.width, a.port, a.value));
  return out;
}

constexpr std::uint16_t kBase = 0x240;

struct SequenceCase {
  const char* name;
  std::function<void()> call;
  std::function<void(Expect&)> expect;
  bool interruptsOnAfter;  // those that disable interrupts end by enabling them
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class DriverSequence : public testing::TestWithParam<SequenceCase> {};

TEST_P(DriverSequence, WritesExactlyThesePorts) {
  const SequenceCase& c = GetParam();
  Expect e(kBase);
  c.expect(e);
  Logged got = RunDriver(kBase, c.call);
  EXPECT_EQ(got.seq, e.seq);
  EXPECT_EQ(got.interruptsOnAfter, c.interruptsOnAfter);
}

std::uint8_t g_source[65536];

const SequenceCase kSequences[] = {
    {"Delay", [] { GusDelay(); }, [](Expect& e) { e.delay(); }, false},
    {"ActiveVoices14", [] { GusSetActiveVoices(14); }, [](Expect& e) { e.byte(0x0E, 0xCD).clearVoices(14); }, false},
    {"ActiveVoices18", [] { GusSetActiveVoices(18); }, [](Expect& e) { e.byte(0x0E, 0xD1).clearVoices(18); }, false},
    {"ActiveVoicesZeroClearsNone", [] { GusSetActiveVoices(0); }, [](Expect& e) { e.byte(0x0E, 0xFF); }, false},
    {"Probe", [] { (void)GusProbe(kBase); }, [](Expect& e) { e.probe(); }, false},
    {"VoiceStopped", [] { (void)GusVoiceStopped(5); }, [](Expect& e) { e.select(5).out8(0x103, 0x80).in8(0x105); }, false},
    {"SetFrequency", [] { GusSetFrequency(2, 0x1234); }, [](Expect& e) { e.select(2).word(0x01, 0x1234); }, true},
    {"SetPan", [] { GusSetPan(31, 15); }, [](Expect& e) { e.select(31).byte(0x0C, 15); }, true},
    {"SetVolumeZero", [] { GusSetVolume(7, 0); }, [](Expect& e) { e.select(7).byte(0x0D, 0x02).word(0x09, 0); }, true},
    {"GetVolume", [] { (void)GusGetVolume(4); }, [](Expect& e) { e.select(4).out8(0x103, 0x89).in16(0x104); }, true},
    {"StartVoiceLooping",
     [] { GusStartVoice(3, 0x08, 10004, 10004, 20004); },
     [](Expect& e) {
       e.select(3).byte(0x00, 0x02).word(0x0A, 78).word(0x0B, 0x2800).word(0x02, 78).word(0x03, 0x2800);
       e.word(0x04, 156).word(0x05, 0x4800).byte(0x00, 0x08).delay().word(0x0A, 78).word(0x0B, 0x2800).byte(0x00, 0x08);
     },
     true},
    {"StartVoiceClearsBit0AndTakesLowByteOfMode",
     [] { GusStartVoice(0, 0x109, 0xFFFFF, 0, 0x80); },
     [](Expect& e) {
       e.select(0).byte(0x00, 0x02).word(0x0A, 0x1FFF).word(0x0B, 0xFE00).word(0x02, 0).word(0x03, 0);
       e.word(0x04, 1).word(0x05, 0).byte(0x00, 0x08).delay().word(0x0A, 0x1FFF).word(0x0B, 0xFE00).byte(0x00, 0x08);
     },
     true},
    {"RampUp",
     [] { GusRamp(6, 0x10, 0xCE, 0x1F); },
     [](Expect& e) {
       e.select(6).byte(0x0D, 0x02).word(0x09, 0x1000).byte(0x06, 0x1F).byte(0x08, 0xCE).byte(0x07, 0x10);
       e.byte(0x0D, 0x00).delay().byte(0x0D, 0x00);
     },
     false},
    {"RampEqualBoundsGoesDown",
     [] { GusRamp(6, 0x80, 0x80, 0x05); },
     [](Expect& e) {
       e.select(6).byte(0x0D, 0x02).word(0x09, 0x8000).byte(0x06, 0x05).byte(0x08, 0x80).byte(0x07, 0x80);
       e.byte(0x0D, 0x40).delay().byte(0x0D, 0x40);
     },
     false},
    {"RampDown",
     [] { GusRamp(1, 0xCE, 0x10, 0x3F); },
     [](Expect& e) {
       e.select(1).byte(0x0D, 0x02).word(0x09, 0xCE00).byte(0x06, 0x3F).byte(0x08, 0xCE).byte(0x07, 0x10);
       e.byte(0x0D, 0x40).delay().byte(0x0D, 0x40);
     },
     false},
    // Without a chip the volume reads 0xFFFF, above every target: the ramp goes down.
    {"RampToVolumeDown",
     [] { GusRampToVolume(17, 64, 0x0C); },
     [](Expect& e) {
       e.select(17).out8(0x103, 0x89).in16(0x104);
       e.select(17).byte(0x0D, 0x02).byte(0x06, 0x0C).byte(0x08, 0xFF).byte(0x07, 0xCE);
       e.byte(0x0D, 0x40).delay().byte(0x0D, 0x40);
     },
     true},
    {"FadeOutVoice18Acts",
     [] { GusFadeOut(18, 0x05); },
     [](Expect& e) {
       e.select(18).byte(0x0D, 0x02).byte(0x06, 0x05).byte(0x08, 0xFF).byte(0x07, 0x10);
       e.byte(0x0D, 0x40).delay().byte(0x0D, 0x40);
     },
     false},
    {"Poke", [] { GusPoke(0x12345, 0x7F); }, [](Expect& e) { e.poke(0x12345, 0x7F); }, false},
    {"Peek", [] { (void)GusPeek(0xF0001); }, [](Expect& e) { e.peek(0xF0001); }, false},
    {"UploadAcrossBank",
     [] {
       for (int i = 0; i < 4; ++i) g_source[i] = static_cast<std::uint8_t>(0x10 + i);
       GusUpload(FarPtr{g_source, 0}, 0xFFFE, 4, 0);
     },
     [](Expect& e) {
       e.byte(0x44, 0x00).out8(0x103, 0x43);
       e.out16(0x104, 0xFFFE).out8(0x107, 0x10).out16(0x104, 0xFFFF).out8(0x107, 0x11);
       e.out16(0x104, 0x0000).byte(0x44, 0x01).out8(0x103, 0x43).out8(0x107, 0x12);
       e.out16(0x104, 0x0001).out8(0x107, 0x13);
     },
     false},
    {"UploadAtBankStartWritesHighByteTwice",
     [] {
       g_source[0] = 0x42;
       GusUpload(FarPtr{g_source, 0}, 0x20000, 1, 0);
     },
     [](Expect& e) {
       e.byte(0x44, 0x02).out8(0x103, 0x43).out16(0x104, 0).byte(0x44, 0x02).out8(0x103, 0x43).out8(0x107, 0x42);
     },
     false},
    // The source offset wraps inside its segment; the bias turns unsigned samples signed.
    {"UploadBiasAndSourceWrap",
     [] {
       g_source[0xFFFF] = 0x80;
       g_source[0] = 0x00;
       g_source[1] = 0xFF;
       GusUpload(FarPtr{g_source, 0xFFFF}, 10004, 3, 0x80);
     },
     [](Expect& e) {
       e.byte(0x44, 0x00).out8(0x103, 0x43);
       e.out16(0x104, 10004).out8(0x107, 0x00).out16(0x104, 10005).out8(0x107, 0x80);
       e.out16(0x104, 10006).out8(0x107, 0x7F);
     },
     false},
    {"UploadNothing", [] { GusUpload(FarPtr{g_source, 0}, 0, 0, 0x80); }, [](Expect&) {}, false},
};

INSTANTIATE_TEST_SUITE_P(Gus, DriverSequence, testing::ValuesIn(kSequences),
                         [](const auto& p) { return std::string(p.param.name); });

// What the card's reset must do, as the hardware documents it, read off the accesses through
// the register protocol (voice select at base + 0x102, register select at + 0x103, data at
// + 0x104 and + 0x105) rather than matched access by access.
TEST(GusDriver, ResetFollowsTheDocumentedOrder) {
  Logged got = RunDriver(kBase, [] { GusReset(14); });
  EXPECT_TRUE(got.interruptsOnAfter);  // each volume write enables them again
  struct Write {
    int voice;  // the voice selected, -1 before any
    unsigned reg, value;
  };
  std::vector<Write> regs;            // register writes, in order
  std::vector<std::string> direct;    // accesses of the other ports, in order
  std::vector<std::size_t> directAt;  // how many register writes came before each
  std::vector<std::size_t> delayAt;   // the same for each read of base + 0x100
  int voice = -1;
  unsigned selected = 0;
  for (const std::string& a : got.seq) {
    unsigned port = 0, value = 0;
    char kind = 0;
    int width = 0;
    ASSERT_GE(std::sscanf(a.c_str(), "%c%d %x=%x", &kind, &width, &port, &value), 3) << a;
    const unsigned offset = port - kBase;
    if (kind == 'w' && offset == 0x102) {
      voice = static_cast<int>(value);
    } else if (kind == 'w' && offset == 0x103) {
      selected = value;
    } else if (kind == 'w' && (offset == 0x104 || offset == 0x105)) {
      regs.push_back({voice, selected, value});
    } else if (kind == 'r' && offset == 0x100) {
      delayAt.push_back(regs.size());
    } else {
      char text[32];
      std::snprintf(text, sizeof text, kind == 'w' ? "w %u=%u" : "r %u", offset, value);
      direct.emplace_back(text);
      directAt.push_back(regs.size());
    }
  }
  auto firstWrite = [&](unsigned reg, unsigned value) {
    for (std::size_t i = 0; i < regs.size(); ++i)
      if (regs[i].reg == reg && regs[i].value == value) return i;
    return regs.size();
  };
  const std::size_t holdReset = firstWrite(0x4C, 0x00), run = firstWrite(0x4C, 0x01), enable = firstWrite(0x4C, 0x07);
  ASSERT_LT(holdReset, run);
  ASSERT_LT(run, enable);
  ASSERT_LT(enable, regs.size());
  // Before the chip is held in reset, every one of the 32 voices has its ramp stopped and
  // its volume at 0.
  for (int v = 0; v < 32; ++v) {
    bool stopped = false, silent = false;
    for (std::size_t i = 0; i < holdReset; ++i) {
      if (regs[i].voice != v) continue;
      stopped |= regs[i].reg == 0x0D && regs[i].value == 0x02;
      silent |= regs[i].reg == 0x09 && regs[i].value == 0 && stopped;
    }
    EXPECT_TRUE(stopped && silent) << "voice " << v;
  }
  // Between run and enable: DMA, timers and sampling off, then 14 active voices (0xCD),
  // each stopped with its ramp stopped, at play address 0 and volume 0.
  std::vector<std::pair<unsigned, unsigned>> globals;
  for (std::size_t i = run + 1; i < enable; ++i)
    if (regs[i].reg >= 0x0E) globals.emplace_back(regs[i].reg, regs[i].value);
  EXPECT_EQ(globals, (std::vector<std::pair<unsigned, unsigned>>{{0x41, 0}, {0x41, 0}, {0x45, 0}, {0x49, 0}, {0x0E, 0xCD}}));
  for (int v = 0; v < 14; ++v) {
    std::vector<std::pair<unsigned, unsigned>> cleared;
    for (std::size_t i = run + 1; i < enable; ++i)
      if (regs[i].voice == v && regs[i].reg < 0x0E) cleared.emplace_back(regs[i].reg, regs[i].value);
    EXPECT_EQ(cleared, (std::vector<std::pair<unsigned, unsigned>>{{0x00, 0x02}, {0x0D, 0x02}, {0x0A, 0}, {0x0B, 0}, {0x09, 0}}))
        << "voice " << v;
  }
  // The chip gets time to settle in reset and after it: ten delays of seven reads each.
  auto delayReads = [&](std::size_t from, std::size_t to) {  // after write `from`, up to write `to`
    return std::count_if(delayAt.begin(), delayAt.end(), [&](std::size_t at) { return at > from && at <= to; });
  };
  EXPECT_EQ(delayReads(holdReset, run), 70);
  EXPECT_EQ(delayReads(run, run + 1), 70);
  // The IRQ status is read once before the DAC is enabled; the mixer is set last, line out on.
  EXPECT_EQ(direct, (std::vector<std::string>{"r 6", "w 15=5", "w 0=11", "w 11=0", "w 15=0", "w 0=9"}));
  ASSERT_EQ(directAt.size(), 6u);
  EXPECT_LE(directAt[0], enable);
  for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(directAt[i], regs.size()) << "after every register write";
}

// Calls that must not touch a port: every operation without a card, voice numbers past the
// card's 32, and the ramp to a volume past the player's 18 voices.
struct SilentCase {
  const char* name;
  std::uint16_t base;
  std::function<void()> call;
};

void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class DriverSilent : public testing::TestWithParam<SilentCase> {};

TEST_P(DriverSilent, TouchesNoPort) {
  const SilentCase& c = GetParam();
  EXPECT_EQ(RunDriver(c.base, c.call).seq, std::vector<std::string>{});
}

const SilentCase kSilent[] = {
    {"NoCardDelay", 0, [] { GusDelay(); }},
    {"NoCardReset", 0, [] { GusReset(14); }},
    {"NoCardActiveVoices", 0, [] { GusSetActiveVoices(18); }},
    {"NoCardVoiceOps", 0,
     [] {
       (void)GusVoiceStopped(0);
       GusSetFrequency(0, 1024);
       GusSetPan(0, 7);
       GusSetVolume(0, 0);
       (void)GusGetVolume(0);
       GusStartVoice(0, 0, 0, 0, 100);
       GusRamp(0, 0x10, 0xCE, 0x1F);
       GusRampToVolume(0, 64, 0x0C);
       GusFadeOut(0, 5);
     }},
    {"NoCardMemory", 0,
     [] {
       GusPoke(0, 1);
       (void)GusPeek(0);
       GusUpload(FarPtr{g_source, 0}, 0, 16, 0x80);
     }},
    {"Voice32", kBase,
     [] {
       (void)GusVoiceStopped(32);
       GusSetFrequency(32, 1024);
       GusSetPan(32, 7);
       GusSetVolume(32, 0);
       (void)GusGetVolume(32);
       GusStartVoice(32, 0, 0, 0, 100);
       GusRamp(32, 0x10, 0xCE, 0x1F);
       GusRampToVolume(32, 64, 0x0C);
       GusFadeOut(32, 5);
     }},
    {"VoiceFarOutOfRange", kBase,
     [] {
       GusStartVoice(0x100, 0, 0, 0, 100);  // would select voice 0 if cut to a byte
       GusRamp(-1, 0x10, 0xCE, 0x1F);
       GusSetFrequency(255, 1024);
     }},
    {"RampToVolumeVoice18", kBase, [] { GusRampToVolume(18, 64, 0x0C); }},
};

INSTANTIATE_TEST_SUITE_P(Gus, DriverSilent, testing::ValuesIn(kSilent),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(GusDriver, DetectWithoutCardProbesAllEightPortsInOrder) {
  bool found = true;
  std::uint16_t base = 1;
  Logged got = RunDriver(0, [&] {
    found = GusDetect();
    base = GusBase;
  });
  std::vector<std::string> want;
  for (unsigned port = 0x200; port <= 0x270; port += 0x10) {
    Expect e(port);
    e.probe();
    want.insert(want.end(), e.seq.begin(), e.seq.end());
  }
  EXPECT_EQ(got.seq, want);
  EXPECT_FALSE(found);
  EXPECT_EQ(base, 0);
}

TEST(GusDriver, NoCardResultsAreSilentAndStopped) {
  RunDriver(0, [] {
    EXPECT_TRUE(GusVoiceStopped(0));
    EXPECT_EQ(GusGetVolume(0), 0);
    EXPECT_EQ(GusPeek(0), 0);
  });
  RunDriver(kBase, [] {
    EXPECT_TRUE(GusVoiceStopped(40));
    EXPECT_EQ(GusGetVolume(40), 0);
  });
}

// With the chip on the bus: the probe finds it at its base and nowhere else, and the scan
// stops there.
TEST(GusDriver, DetectFindsTheChipOnlyAtItsBase) {
  for (std::uint16_t at : {std::uint16_t{0x200}, std::uint16_t{0x240}, std::uint16_t{0x270}}) {
    SCOPED_TRACE(at);
    pc::Machine m;
    m.setTimeLimit(pc::secondsToTime(1));
    m.attach(std::make_unique<pc::Gf1>(at));
    bool found = false;
    RunOnMachine(m, [&] {
      GusUnitStart();
      m.enablePortLog(true);
      found = GusDetect();
    });
    EXPECT_TRUE(found);
    std::vector<std::string> want;
    for (unsigned port = 0x200; port <= at; port += 0x10) {
      Expect e(port);
      e.probe();
      want.insert(want.end(), e.seq.begin(), e.seq.end());
    }
    std::vector<std::string> got;
    for (const pc::PortAccess& a : m.portLog()) got.push_back(Describe(a.write, a.width, a.port, a.value));
    EXPECT_EQ(got, want);
    std::uint8_t peeked = 0;
    RunOnMachine(m, [&] { peeked = GusPeek(256); });
    EXPECT_EQ(GusBase, at);
    EXPECT_EQ(peeked, 0x55);
  }
}

struct ChipRun {
  explicit ChipRun(pc::Host* host = nullptr) : m(".", nullptr, host) {
    m.setTimeLimit(pc::secondsToTime(5));
    auto owned = std::make_unique<pc::Gf1>(kBase);
    chip = owned.get();
    m.attach(std::move(owned));
  }
  pc::Machine m;
  pc::Gf1* chip;
};

TEST(GusDriver, ResetLeavesTheChipRunningAudiblyWithItsVoicesQuiet) {
  struct : pc::NullHost {
    std::vector<double> rates;
    std::size_t nonzero = 0;
    bool listens() const override { return true; }
    void soundRate(double hz) override { rates.push_back(hz); }
    void sound(const std::int16_t* s, std::size_t n) override {
      for (std::size_t i = 0; i < 2 * n; ++i) nonzero += s[i] != 0;
    }
  } sink;
  ChipRun r(&sink);
  RunOnMachine(r.m, [&] {
    GusUnitStart();
    ASSERT_TRUE(GusDetect());
    GusReset(14);
    PortOut8(GusBase + 0x103, 0x4C);
    EXPECT_EQ(PortIn8(GusBase + 0x105), 0x07);
    // A stop request holds a voice without setting its stopped bit.
    for (std::uint8_t v = 0; v < 14; ++v) {
      EXPECT_FALSE(GusVoiceStopped(v));
      EXPECT_EQ(GusGetVolume(v), 0);
    }
    GusSetActiveVoices(18);
  });
  EXPECT_EQ(sink.rates, (std::vector<double>{44100, 34300}));
  EXPECT_EQ(sink.nonzero, 0u);
}

// The ramp to a volume equal to the current one goes up, from bound 0 to the target.
TEST(GusDriver, RampToTheCurrentVolumeGoesUp) {
  ChipRun r;
  RunOnMachine(r.m, [&] {
    GusUnitStart();
    ASSERT_TRUE(GusDetect());
    GusReset(14);
    GusSetVolume(4, 49856);  // volume 40
    r.m.enablePortLog(true);
    GusRampToVolume(4, 40, 0x0C);
  });
  std::vector<std::string> got;
  for (const pc::PortAccess& a : r.m.portLog()) got.push_back(Describe(a.write, a.width, a.port, a.write ? a.value : 0));
  Expect e(kBase);
  e.select(4).out8(0x103, 0x89).in16(0x104);
  e.select(4).byte(0x0D, 0x02).byte(0x06, 0x0C).byte(0x08, 49856 >> 8).byte(0x07, 0x00);
  e.byte(0x0D, 0x00).delay().byte(0x0D, 0x00);
  EXPECT_EQ(got, e.seq);
}

// A register write lands on the first frame rendered after it.
TEST(GusDriver, AWriteLandsOnItsFrame) {
  struct : pc::NullHost {
    std::vector<std::int16_t> left;
    bool listens() const override { return true; }
    void sound(const std::int16_t* s, std::size_t n) override {
      for (std::size_t i = 0; i < n; ++i) left.push_back(s[2 * i]);
    }
  } sink;
  ChipRun r(&sink);
  std::uint64_t before = 0, after = 0;
  RunOnMachine(r.m, [&] {
    GusUnitStart();
    ASSERT_TRUE(GusDetect());
    GusReset(14);
    for (std::uint32_t a = 20000; a < 20016; ++a) GusPoke(a, 0x40);
    GusSetPan(0, 0);
    GusStartVoice(0, 0x08, 20000, 20000, 20008);
    GusSetFrequency(0, 1024);
    GusSetVolume(0, 0xFFF0);
    before = r.chip->framesRendered();
    for (int i = 0; i < 2000; ++i) (void)PortIn8(0x61);
    GusSetVolume(0, 0x8000);
    after = r.chip->framesRendered();
    for (int i = 0; i < 2000; ++i) (void)PortIn8(0x61);
    (void)PortIn8(GusBase + 0x006);
  });
  r.chip->flush();
  ASSERT_GT(after, before + 10);
  ASSERT_GT(sink.left.size(), after + 10);
  for (std::uint64_t k = before + 1; k < after; ++k) ASSERT_EQ(sink.left[static_cast<std::size_t>(k)], 16352) << k;
  for (std::uint64_t k = after; k < after + 10; ++k) ASSERT_EQ(sink.left[static_cast<std::size_t>(k)], 64) << k;  // 0x800: 2^-8
}

}  // namespace
