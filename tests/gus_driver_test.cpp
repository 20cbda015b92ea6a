// The card driver's port sequences, read back from the machine's port log.
#include <gtest/gtest.h>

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
    {"Reset14",
     [] { GusReset(14); },
     [](Expect& e) {
       for (unsigned v = 0; v < 32; ++v) e.select(v).byte(0x0D, 0x02).word(0x09, 0);
       e.byte(0x4C, 0x00);
       for (int i = 0; i < 10; ++i) e.delay();
       e.byte(0x4C, 0x01);
       for (int i = 0; i < 10; ++i) e.delay();
       e.byte(0x41, 0).byte(0x41, 0).byte(0x45, 0).byte(0x49, 0).byte(0x0E, 0xCD).clearVoices(14);
       e.in8(0x006).byte(0x4C, 0x07).delay();
       e.out8(0x00F, 0x05).out8(0x000, 0x0B).out8(0x00B, 0x00).out8(0x00F, 0x00).out8(0x000, 0x09);
     },
     true},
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
    GusSetVolume(4, VolumeTable[40]);
    r.m.enablePortLog(true);
    GusRampToVolume(4, 40, 0x0C);
  });
  std::vector<std::string> got;
  for (const pc::PortAccess& a : r.m.portLog()) got.push_back(Describe(a.write, a.width, a.port, a.write ? a.value : 0));
  Expect e(kBase);
  e.select(4).out8(0x103, 0x89).in16(0x104);
  e.select(4).byte(0x0D, 0x02).byte(0x06, 0x0C).byte(0x08, VolumeTable[40] >> 8).byte(0x07, 0x00);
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
  for (std::uint64_t k = before + 1; k < after; ++k) ASSERT_EQ(sink.left[k], 16352) << k;
  for (std::uint64_t k = after; k < after + 10; ++k) ASSERT_EQ(sink.left[k], 64) << k;  // 0x800: 2^-8
}

}  // namespace
