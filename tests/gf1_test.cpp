// The GF1 chip driven through its ports and its clock, without a processor: writes land
// between frames, and every frame it renders is checked.
#include "pc/gf1.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr std::uint16_t kBase = 0x240;

struct Capture : pc::NullHost {
  struct RateChange {
    double hz;
    std::size_t atFrame;
  };
  std::vector<RateChange> rates;
  std::vector<std::int16_t> samples;
  bool listens() const override { return true; }
  void soundRate(double hz) override { rates.push_back({hz, frames()}); }
  void sound(const std::int16_t* s, std::size_t count) override { samples.insert(samples.end(), s, s + 2 * count); }
  std::size_t frames() const { return samples.size() / 2; }
  int left(std::size_t i) const { return samples.at(2 * i); }
  int right(std::size_t i) const { return samples.at(2 * i + 1); }
};

// A chip out of reset with its DAC and line output on, and 14 active voices. Writes happen
// at the current instant; run() moves the clock on frame by frame.
class Chip {
 public:
  pc::Gf1 gf1{kBase};
  Capture out;
  pc::Time now = 0;

  Chip() {
    gf1.connect(out);
    global(0x4C, 0x01);
    global(0x4C, 0x07);
    port8(0x000, 0x09);
    global(0x0E, 0xC0 | 13);
  }

  void port8(unsigned offset, unsigned v) { gf1.write8(static_cast<std::uint16_t>(kBase + offset), static_cast<std::uint8_t>(v), now); }
  void port16(unsigned offset, unsigned v) { gf1.write16(static_cast<std::uint16_t>(kBase + offset), static_cast<std::uint16_t>(v), now); }
  unsigned in8(unsigned offset) { return gf1.read8(static_cast<std::uint16_t>(kBase + offset), now); }
  void global(unsigned reg, unsigned v) { port8(0x103, reg), port8(0x105, v); }
  void word(unsigned reg, unsigned v) { port8(0x103, reg), port16(0x104, v); }
  unsigned readByte(unsigned reg) { return port8(0x103, reg), in8(0x105); }
  unsigned readWord(unsigned reg) { return port8(0x103, reg), gf1.read16(kBase + 0x104, now); }

  void voice(unsigned v) { port8(0x102, v); }
  void poke(std::uint32_t address, int value) {
    word(0x43, address & 0xFFFF);
    global(0x44, address >> 16);
    port8(0x107, static_cast<unsigned>(value) & 0xFF);
  }
  // Address pairs in the driver's layout: high = address bits 19..7, low = bits 6..0 << 9,
  // plus a fraction in 1/512.
  void address(unsigned highReg, std::uint32_t position) {
    word(highReg, (position >> 16) & 0x1FFF);
    word(highReg + 1, position & 0xFFFF);
  }
  std::uint32_t position() { return readWord(0x8A) << 16 | readWord(0x8B); }

  void run(std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i) {
      now = std::max(now, gf1.nextFrameDue());
      gf1.catchUp(now);
    }
    gf1.flush();
  }
};

// 20.9 positions of whole samples.
constexpr std::uint32_t At(std::uint32_t sample) { return sample << 9; }

// Each voice's contribution is rounded to the nearest integer, halves up.
long Round(double x) { return static_cast<long>(std::floor(x + 0.5)); }

// The level of a sample through a 12-bit volume: (256 + m) * 2^(e - 24).
long Level(int sample, int volume) {
  return Round(std::ldexp(static_cast<double>(sample) * (256 + (volume & 0xFF)), (volume >> 8) - 24));
}

// A voice on a sample at full volume with its ramp stopped; `control` is written last, so
// the first frame after it plays from `start`.
void Play(Chip& c, unsigned v, std::uint32_t start, std::uint32_t loopStart, std::uint32_t end, unsigned frequency,
          unsigned control, unsigned pan = 0) {
  c.voice(v);
  c.global(0x00, 0x02);
  c.global(0x0D, 0x02);
  c.word(0x09, 0xFFF0);
  c.global(0x0C, pan);
  c.word(0x01, frequency);
  c.address(0x02, loopStart);
  c.address(0x04, end);
  c.address(0x0A, start);
  c.global(0x00, control);
}

TEST(Gf1, OutputRateFollowsTheActiveVoices) {
  struct Case {
    unsigned reg0E;
    double hz;
    std::size_t framesPerSecond;
  };
  for (Case k : {Case{0xCD, 44100, 44100}, Case{0xD1, 34300, 34300}, Case{0xDF, 19293.75, 19293},
                 Case{0xC0, 44100, 44100}}) {  // fewer than 14 runs as 14
    SCOPED_TRACE(k.reg0E);
    Chip c;
    c.now = pc::secondsToTime(1);
    c.gf1.catchUp(c.now);
    std::uint64_t before = c.gf1.framesRendered();
    EXPECT_EQ(before, 44100u);
    c.global(0x0E, k.reg0E);
    c.now += pc::secondsToTime(1);
    c.gf1.catchUp(c.now);
    c.gf1.flush();
    EXPECT_EQ(c.gf1.framesRendered() - before, k.framesPerSecond);
    EXPECT_DOUBLE_EQ(c.gf1.outputRate(), k.hz);
    EXPECT_DOUBLE_EQ(c.out.rates.back().hz, k.hz);
    EXPECT_EQ(c.out.frames(), c.gf1.framesRendered());
    if (k.hz != 44100) {
      ASSERT_EQ(c.out.rates.size(), 2u);
      EXPECT_EQ(c.out.rates[1].atFrame, 44100u);
    }
  }
}

TEST(Gf1, RegistersReadBackUnderTheirReadNumbers) {
  struct Case {
    unsigned reg, value;
    bool sixteen;
    unsigned readReg, expected;  // expected as read through the 16-bit data port
  };
  const Case cases[] = {
      {0x01, 0x1235, true, 0x81, 0x1234},   // frequency: bit 0 is not stored
      {0x02, 0xFFFF, true, 0x82, 0x1FFF},   // address bits 19..7
      {0x03, 0xFFFF, true, 0x83, 0xFFE0},   // loop bounds keep 4 fraction bits
      {0x05, 0x1234, true, 0x85, 0x1220},
      {0x0B, 0x01FF, true, 0x8B, 0x01FF},   // the play position keeps all 9
      {0x09, 0xABCD, true, 0x89, 0xABC0},   // 12-bit volume
      {0x06, 0x5A, false, 0x86, 0x5A5A},
      {0x07, 0x10, false, 0x87, 0x1010},
      {0x08, 0xCE, false, 0x88, 0xCECE},
      {0x0C, 0x1F, false, 0x8C, 0x0F0F},    // 16 pan positions
      {0x0E, 0xD1, false, 0x8E, 0xF1F1},
      {0x00, 0xA8, false, 0x80, 0xA8A8},    // IRQ pending set by a write with both IRQ bits
      {0x00, 0x88, false, 0x80, 0x0808},    // and cleared by any other
      {0x45, 0x0C, false, 0xC5, 0x0C0C},
      {0x45, 0x0C, false, 0x45, 0x0C0C},
      {0x43, 0xBEEF, true, 0xC3, 0xBEEF},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reg);
    Chip c;
    c.voice(5);
    if (k.sixteen)
      c.word(k.reg, k.value);
    else
      c.global(k.reg, k.value);
    EXPECT_EQ(c.readWord(k.readReg), k.expected);
    EXPECT_EQ(c.readByte(k.readReg), k.expected >> 8);
    c.voice(6);  // other voices keep their own
    if (k.reg < 0x0E) {
      EXPECT_NE(c.readWord(k.readReg), k.expected);
    }
  }
}

TEST(Gf1, ByteWritesLatchTheLowHalfUntilTheHighOne) {
  Chip c;
  c.voice(0);
  c.port8(0x103, 0x01);
  c.port8(0x104, 0x34);
  EXPECT_EQ(c.readWord(0x81), 0u);
  c.port8(0x103, 0x01);
  c.port8(0x105, 0x12);
  EXPECT_EQ(c.readWord(0x81), 0x1234u);
}

TEST(Gf1, ResetRegisterTakesTheDacOnlyOutOfReset) {
  pc::Gf1 chip(kBase);
  auto write = [&](unsigned v) {
    chip.write8(kBase + 0x103, 0x4C, 0);
    chip.write8(kBase + 0x105, static_cast<std::uint8_t>(v), 0);
  };
  auto read = [&] {
    chip.write8(kBase + 0x103, 0x4C, 0);
    return chip.read8(kBase + 0x105, 0);
  };
  EXPECT_EQ(read(), 0x00);
  write(0x07);
  EXPECT_EQ(read(), 0x01);
  write(0x07);
  EXPECT_EQ(read(), 0x07);
  write(0x00);
  EXPECT_EQ(read(), 0x00);
}

TEST(Gf1, SoundMemoryTakesTwentyAddressBitsAndIsDeafInReset) {
  Chip c;
  c.word(0x43, 0x2345);
  c.global(0x44, 0xF1);  // only bits 16..19 count
  c.port8(0x107, 0x5A);
  EXPECT_EQ(c.gf1.memoryAt(0x12345), 0x5A);
  c.global(0x44, 0x01);
  EXPECT_EQ(c.in8(0x107), 0x5Au);
  c.poke(0xFFFFF, 0x77);
  EXPECT_EQ(c.gf1.memoryAt(0xFFFFF), 0x77);
  EXPECT_EQ(c.gf1.memoryAt(0x0FFFF), 0x00);

  c.global(0x4C, 0x00);
  c.poke(0x12345, 0x11);
  EXPECT_EQ(c.gf1.memoryAt(0x12345), 0x5A);
  EXPECT_EQ(c.in8(0x107), 0xFFu);
}

TEST(Gf1, AnswersOnlyAtItsBase) {
  pc::Gf1 chip(0x260);
  for (int port : {0x260, 0x266, 0x26F, 0x360, 0x363, 0x367}) EXPECT_TRUE(chip.decodes(static_cast<std::uint16_t>(port))) << port;
  for (int port : {0x250, 0x270, 0x240, 0x343, 0x368, 0x25F}) EXPECT_FALSE(chip.decodes(static_cast<std::uint16_t>(port))) << port;
}

// Frequency word 1024 steps one sample per output frame: the output is the sample itself,
// frame by frame; a one-shot voice then stops on its last sample, still heard there.
TEST(Gf1, OneSampleAFrameReproducesTheSampleThenStops) {
  Chip c;
  std::vector<int> bytes;
  for (int i = 0; i < 64; ++i) bytes.push_back((i * 37 + 11) % 256 - 128);
  for (int i = 0; i < 64; ++i) c.poke(1000 + i, bytes[i]);
  Play(c, 0, At(1000), At(1000), At(1063), 1024, 0x00);
  std::size_t first = c.out.frames();
  c.run(63);
  c.voice(0);
  EXPECT_EQ(c.readByte(0x80) & 1, 0u);
  c.run(1);
  EXPECT_EQ(c.readByte(0x80) & 1, 1u);
  EXPECT_EQ(c.position(), At(1063));
  c.run(10);
  for (std::size_t k = 0; k < 74; ++k) {
    int s = bytes[std::min<std::size_t>(k, 63)] * 256;
    ASSERT_EQ(c.out.left(first + k), Level(s, 0xFFF)) << k;
    ASSERT_EQ(c.out.right(first + k), 0) << k;
  }
}

TEST(Gf1, InterpolatesLinearlyBetweenSamples) {
  Chip c;
  c.poke(3000, 0);
  c.poke(3001, 100);
  c.poke(3002, -100);
  Play(c, 0, At(3000), At(3000), At(3010), 512, 0x00);  // half a sample per frame
  std::size_t first = c.out.frames();
  c.run(5);
  const int expected[] = {0, 50 * 256, 100 * 256, 0, -100 * 256};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(c.out.left(first + k), Level(expected[k], 0xFFF)) << k;
}

// Where the position stands after a number of frames, per loop mode, with a step of 1.5
// samples between bounds ten samples apart.
TEST(Gf1, PositionAtTheBounds) {
  constexpr std::uint32_t kStart = At(100), kEnd = At(110);
  struct Case {
    const char* name;
    unsigned control, rampControl, frequency;
    std::uint32_t from;
    int frames;
    std::uint32_t expected;
    bool stopped, down;
  };
  const Case cases[] = {
      {"loop wraps with its overshoot", 0x08, 0x02, 1536, kStart, 8, kStart + 1024, false, false},
      {"one-shot holds its last position", 0x00, 0x02, 1536, kStart, 10, kStart + 4608, true, false},
      {"landing on the end is no crossing", 0x00, 0x02, 1024, kStart, 10, kEnd, false, false},
      {"bidirectional turns at the end", 0x18, 0x02, 1536, kStart, 8, kStart + 4096, false, true},
      {"backward loop wraps to the end", 0x48, 0x02, 1536, kEnd, 7, kEnd - 256, false, true},
      {"rollover runs on past the end", 0x00, 0x06, 1536, kStart, 8, kStart + 8 * 768, false, false},
      {"bit 0 of the frequency is not stored", 0x08, 0x02, 1025, kStart, 3, kStart + 1536, false, false},
      {"a stop request holds the voice", 0x0A, 0x02, 1024, kStart, 5, kStart, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Chip c;
    Play(c, 2, k.from, kStart, kEnd, k.frequency, k.control);
    c.global(0x0D, k.rampControl);
    c.run(static_cast<std::size_t>(k.frames));
    c.voice(2);
    EXPECT_EQ(c.position(), k.expected);
    EXPECT_EQ((c.readByte(0x80) & 0x01) != 0, k.stopped);
    EXPECT_EQ((c.readByte(0x80) & 0x40) != 0, k.down);
  }
}

TEST(Gf1, RampsStepAtTheirRateAndStopInsideTheirBounds) {
  struct Case {
    const char* name;
    unsigned rate, start, end, control;
    unsigned from;  // 12-bit volume
    int frames;
    unsigned expected;
    bool stopped;
  };
  const Case cases[] = {
      // 0x100 + 31 per frame: 98 updates reach 3294, the 99th would pass 0xCE0 and stops.
      {"up, before its bound", 0x1F, 0x10, 0xCE, 0x00, 0x100, 98, 3294, false},
      {"up, stopped short of the bound", 0x1F, 0x10, 0xCE, 0x00, 0x100, 99, 3294, true},
      {"down, onto its bound", 0x05, 0x10, 0xCE, 0x40, 0xCE0, 608, 0x100, false},
      {"down, stopped on the bound", 0x05, 0x10, 0xCE, 0x40, 0xCE0, 609, 0x100, true},
      {"every 8 frames", 0x48, 0x00, 0xFF, 0x00, 0x100, 512, 0x100 + 64 * 8, false},
      {"every 64 frames", 0x88, 0x00, 0xFF, 0x00, 0x100, 512, 0x100 + 8 * 8, false},
      {"every 512 frames", 0xC8, 0x00, 0xFF, 0x00, 0x100, 1024, 0x100 + 2 * 8, false},
      {"already past the bound: stops at once, unchanged", 0xC8, 0x00, 0x80, 0x00, 0xF00, 1, 0xF00, true},
      {"looping wraps with its overshoot", 0x0A, 0x10, 0x12, 0x08, 0x100, 4, 0x108, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Chip c;
    c.voice(9);
    c.global(0x0D, 0x02);
    c.word(0x09, k.from << 4);
    c.global(0x06, k.rate);
    c.global(0x07, k.start);
    c.global(0x08, k.end);
    c.global(0x0D, k.control);
    c.run(static_cast<std::size_t>(k.frames));
    c.voice(9);
    EXPECT_EQ(c.readWord(0x89), k.expected << 4);
    EXPECT_EQ((c.readByte(0x8D) & 0x01) != 0, k.stopped);
  }
}

// A loop of a constant sample (0x40: 16384) at full volume.
void PlayLevel(Chip& c, unsigned v, int byte, unsigned pan);

// The attack ramp shapes the output frame by frame: one step of its rate per frame, then
// it holds where it stopped.
TEST(Gf1, ARampShapesTheOutputFrameByFrame) {
  Chip c;
  PlayLevel(c, 3, 0x40, 0);
  c.voice(3);
  c.word(0x09, 0x1000);
  c.global(0x06, 0x1F);
  c.global(0x07, 0x10);
  c.global(0x08, 0xCE);
  c.global(0x0D, 0x00);
  std::size_t first = c.out.frames();
  c.run(120);
  for (int j = 0; j < 120; ++j) ASSERT_EQ(c.out.left(first + j), Level(16384, 0x100 + 31 * std::min(j, 98))) << j;
}

void PlayLevel(Chip& c, unsigned v, int byte, unsigned pan) {
  for (int i = 0; i < 16; ++i) c.poke(5000 + 16 * v + i, byte);
  Play(c, v, At(5000 + 16 * v), At(5000 + 16 * v), At(5000 + 16 * v + 8), 1024, 0x08, pan);
}

TEST(Gf1, PanPositionsAttenuateEachSide) {
  struct Case {
    unsigned pan;
    int left, right;
  };
  // Full volume is 0xFFF; the pan takes 0, 224 or 256 volume steps off a side, or mutes it.
  for (Case k : {Case{0, 16352, 0}, Case{7, 9184, 8176}, Case{8, 8176, 9184}, Case{15, 0, 16352}}) {
    SCOPED_TRACE(k.pan);
    Chip c;
    PlayLevel(c, 0, 0x40, k.pan);
    std::size_t first = c.out.frames();
    c.run(4);
    for (std::size_t i = first; i < first + 4; ++i) {
      EXPECT_EQ(c.out.left(i), k.left);
      EXPECT_EQ(c.out.right(i), k.right);
    }
  }
}

TEST(Gf1, VoicesAddUpAndClip) {
  Chip c;
  PlayLevel(c, 0, 0x7F, 0);
  PlayLevel(c, 1, 0x7F, 0);
  PlayLevel(c, 2, 0x80, 15);
  PlayLevel(c, 3, 0x80, 15);
  PlayLevel(c, 4, 0x80, 15);
  std::size_t first = c.out.frames();
  c.run(2);
  EXPECT_EQ(c.out.left(first), 32767);
  EXPECT_EQ(c.out.right(first), -32768);
  c.voice(1);
  c.word(0x09, 0);  // volume 0: 2^-16, which rounds to nothing
  c.run(1);
  EXPECT_EQ(c.out.left(first + 2), Level(127 * 256, 0xFFF));
}

// Only active voices are heard: voice 14 is outside 14 active voices, inside 18.
TEST(Gf1, OnlyActiveVoicesPlay) {
  Chip c;
  PlayLevel(c, 14, 0x40, 0);
  std::size_t first = c.out.frames();
  c.run(2);
  EXPECT_EQ(c.out.left(first), 0);
  c.global(0x0E, 0xD1);
  c.run(2);
  EXPECT_EQ(c.out.left(c.out.frames() - 1), 16352);
}

TEST(Gf1, SilentInResetWithTheDacOffOrTheLineOutputOff) {
  struct Case {
    const char* name;
    unsigned reset, mix;
    bool heard, voicesRun;
  };
  const Case cases[] = {
      {"running", 0x07, 0x09, true, true},
      {"line output off", 0x07, 0x0B, false, true},
      {"DAC off", 0x05, 0x09, false, true},
      {"held in reset", 0x00, 0x09, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Chip c;
    PlayLevel(c, 0, 0x40, 7);
    c.global(0x00, 0x00);  // one-shot: the position tells whether the voice ran
    c.global(0x4C, k.reset);
    c.port8(0x000, k.mix);
    std::size_t first = c.out.frames();
    c.run(4);
    bool heard = false;
    for (std::size_t i = first; i < c.out.frames(); ++i) heard |= c.out.left(i) != 0 || c.out.right(i) != 0;
    EXPECT_EQ(heard, k.heard);
    EXPECT_EQ(c.out.frames(), first + 4);  // frames keep coming at the same rate
    c.global(0x4C, 0x01);
    c.voice(0);
    EXPECT_EQ(c.position(), k.voicesRun ? At(5004) : At(5000));
  }
}

TEST(Gf1, SixteenBitVoicesReadWordsInTheirBank) {
  Chip c;
  // Word address 0x40010 in bank 1 is byte address 0x40020.
  c.poke(0x40020, 0x00);
  c.poke(0x40021, 0x40);
  c.poke(0x40022, 0x00);
  c.poke(0x40023, 0xC0);
  Play(c, 0, At(0x40010), At(0x40010), At(0x40018), 1024, 0x04);
  std::size_t first = c.out.frames();
  c.run(2);
  EXPECT_EQ(c.out.left(first), Level(0x4000, 0xFFF));
  EXPECT_EQ(c.out.left(first + 1), Level(-0x4000, 0xFFF));
}

}  // namespace
