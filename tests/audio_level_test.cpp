// The level stage after the card: the line output's DC blocking, the gain, and a limiter
// that never lets a sample clip, frame for frame in step with what goes in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "gus/gus.h"
#include "host/audio/audio.h"
#include "host/loudness/loudness.h"
#include "host/run/run_show.h"
#include "pc/gf1.h"
#include "pc/machine.h"
#include "run_on_machine.h"

namespace {

using host::audio::LevelStage;

// 16-bit samples through the stage (as the resampler would give them) and rounded again.
std::vector<std::int16_t> Through(LevelStage& stage, const std::vector<std::int16_t>& in) {
  std::vector<std::int32_t> fine(in.begin(), in.end());
  for (std::int32_t& s : fine) s *= 1 << host::audio::kFineBits;
  std::vector<float> levelled;
  // In uneven pieces: the stage keeps its state across them.
  for (std::size_t at = 0; at < fine.size() / 2;) {
    std::size_t n = std::min<std::size_t>(fine.size() / 2 - at, 1 + at % 997);
    stage.process(fine.data() + 2 * at, n, levelled);
    at += n;
  }
  stage.finish(levelled);
  std::vector<std::int16_t> out(levelled.size());
  host::audio::Round16(levelled.data(), levelled.size(), out.data());
  return out;
}

std::vector<std::int16_t> Tone(double amplitude, std::size_t frames, double hz = 1000) {
  std::vector<std::int16_t> s(2 * frames);
  for (std::size_t i = 0; i < frames; ++i)
    s[2 * i] = s[2 * i + 1] = static_cast<std::int16_t>(std::lrint(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 48000.0)));
  return s;
}

int Peak(const std::vector<std::int16_t>& s, std::size_t from = 0) {
  int p = 0;
  for (std::size_t i = 2 * from; i < s.size(); ++i) p = std::max(p, std::abs(int{s[i]}));
  return p;
}

double Rms(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = 2 * from; i < 2 * to; ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(2 * (to - from)));
}

// The gain, with every frame where it went in: the tone's level scaled, and its best match
// at no shift (the high-pass turns a 1 kHz tone by only a quarter of a degree).
TEST(LevelStage, GainInStepFrameForFrame) {
  for (double db : {0.0, 6.0206, -6.0206}) {
    SCOPED_TRACE(db);
    LevelStage stage(48000, db);
    std::vector<std::int16_t> in = Tone(8000, 48000);
    std::vector<std::int16_t> out = Through(stage, in);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(stage.framesLimited(), 0u);
    EXPECT_NEAR(Rms(out, 24000, 48000) / Rms(in, 24000, 48000), std::pow(10, db / 20), 0.002);
    double best = -1;
    int at = 99;
    for (int shift = -3; shift <= 3; ++shift) {
      double dot = 0;
      for (std::size_t i = 24000; i < 47000; ++i) dot += double(in[2 * i]) * out[2 * (i + shift)];
      if (dot > best) best = dot, at = shift;
    }
    EXPECT_EQ(at, 0);
  }
}

TEST(LevelStage, TheLimiterNeverLetsASampleClipAndLeavesTheRestAlone) {
  // Quiet, then a burst that would reach ten times full scale, then quiet again; against
  // the quiet tone alone through the same stage.
  std::vector<std::int16_t> quiet = Tone(300, 72000), in = quiet;
  std::vector<std::int16_t> burst = Tone(30000, 4800, 200);
  std::copy(burst.begin(), burst.end(), in.begin() + 2 * 20000);
  LevelStage stage(48000, 20), alone(48000, 20);
  std::vector<std::int16_t> out = Through(stage, in), reference = Through(alone, quiet);
  ASSERT_EQ(out.size(), in.size());
  EXPECT_LE(Peak(out), static_cast<int>(LevelStage::kCeiling));
  EXPECT_GT(Peak(out), 31000);  // turned down to the ceiling, not below it
  EXPECT_GT(stage.framesLimited(), 4800u);
  EXPECT_EQ(alone.framesLimited(), 0u);
  // Before the limiter looks ahead to the burst, and once the stage's memory has passed
  // the burst, the quiet tone exactly as it would be without it.
  for (std::size_t i = 0; i < 2 * (20000 - LevelStage::kLookahead); ++i) ASSERT_EQ(out[i], reference[i]) << i / 2;
  const auto forgotten = 24800 + static_cast<std::size_t>(LevelStage::kMemorySeconds * 48000);
  ASSERT_LT(forgotten, 72000u);
  for (std::size_t i = 2 * forgotten; i < out.size(); ++i) ASSERT_EQ(out[i], reference[i]) << i / 2;
  EXPECT_NE(out[2 * (forgotten - 24000)], reference[2 * (forgotten - 24000)]) << "recovering from the burst";
}

// On the card: a one-shot voice whose sample ends at a high level holds it when it stops,
// as the chip does. The line output, through its coupling, carries no lasting offset.
TEST(LevelStage, AVoiceThatStopsOnALevelLeavesNoOffset) {
  struct Collect final : pc::NullHost {
    std::vector<std::int16_t> raw, out;
    host::audio::SoundPath path{48000, 0, [this](const std::int16_t* s, std::size_t n) { out.insert(out.end(), s, s + 2 * n); }, 0.0};
    bool listens() const override { return true; }
    void soundRate(double hz) override { path.rate(hz); }
    void sound(const std::int16_t* s, std::size_t n) override {
      raw.insert(raw.end(), s, s + 2 * n);
      path.frames(s, n);
    }
  } host;
  pc::Machine m(".", nullptr, &host);
  m.setTimeLimit(pc::secondsToTime(4));
  m.attach(std::make_unique<pc::Gf1>());
  static std::uint8_t sample[4001];  // the byte at the end address is where the voice stops
  std::fill(std::begin(sample), std::end(sample), 0xE0);  // unsigned: well above the middle
  RunOnMachine(m, [&] {
    GusUnitStart();
    ASSERT_TRUE(GusDetect());
    GusReset(14);
    GusUpload(FarPtr{sample, 0}, 10000, 4001, 0x80);
    GusSetVolume(0, 0xF000);
    GusSetPan(0, 0);
    GusSetFrequency(0, 1024);
    GusStartVoice(0, 0x00, 10000, 10000, 14000);  // one-shot: stops at its end
    while (m.now() < pc::secondsToTime(3)) IdleWait();
  });
  host.path.finish();
  ASSERT_GT(host.raw.size(), 2u * 40000);
  const std::size_t lastRaw = host.raw.size() / 2 - 1;
  EXPECT_GT(host.raw[2 * lastRaw], 5000) << "the chip holds the last level";
  EXPECT_GT(host.raw.size(), 2u * 100000);
  // Two seconds on, the offset has gone (the high-pass remembers 0.2 s); the raw output
  // still holds it. (At the very end the resampler's tail falls to silence: not looked at.)
  ASSERT_GT(host.out.size(), 2u * 120000);
  int late = 0;
  for (std::size_t i = 96000; i < 120000; ++i) late = std::max(late, std::abs(int{host.out[2 * i]}));
  EXPECT_LE(late, 1);
  EXPECT_GT(host.raw[2 * 80000], 5000);

}

// The default show, through the default level: near -16 LUFS, and the limiter never acts.
TEST(LevelStage, TheDefaultShowPlaysNearMinus16LufsUntouched) {
  struct Meter final : pc::NullHost {
    host::loudness::LoudnessMeter meter{48000};
    host::audio::SoundPath path{48000, 16384, [this](const std::int16_t* s, std::size_t n) { meter.add(s, n); }};
    bool listens() const override { return true; }
    void soundRate(double hz) override { path.rate(hz); }
    void sound(const std::int16_t* s, std::size_t n) override { path.frames(s, n); }
  } host;
  host::RunShow({SHOWGEN_SHOW_DIR}, host);
  host.path.finish();
  EXPECT_NEAR(host.meter.integrated(), -16.0, 0.5);
  EXPECT_LT(host.meter.peakDbfs(), -1.0);
  EXPECT_EQ(host.path.level()->framesLimited(), 0u);
}

}  // namespace

#ifdef RETRACE_LOUDNESS
#include <fstream>

#include "host_tools.h"

namespace {

// The loudness program reads every kind of WAV alike: the same sound as 16-bit, 24-bit and
// floating-point samples measures the same, and is not silence; its options are the others'.
TEST(LoudnessProgram, EveryKindOfWavMeasuresTheSame) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "needs ffmpeg";
  TempDir tmp;
  std::vector<std::string> lines;
  for (const char* codec : {"pcm_s16le", "pcm_s24le", "pcm_f32le", "pcm_f64le"}) {
    const std::string wav = (tmp / (std::string(codec) + ".wav")).string();
    int status = 0;
    CommandOutput("ffmpeg -v error -f lavfi -i 'sine=f=440:duration=4' -af 'volume=2,aformat=channel_layouts=stereo' -c:a " +
                      std::string(codec) + " '" + wav + "'", &status);
    ASSERT_EQ(status, 0) << codec;
    std::string out = CommandOutput(std::string(RETRACE_LOUDNESS) + " '" + wav + "'", &status);
    EXPECT_EQ(status, 0) << out;
    ASSERT_NE(out.find(": "), std::string::npos) << out;
    lines.push_back(out.substr(out.find(": ")));
  }
  for (const std::string& l : lines) EXPECT_EQ(l, lines.front());
  EXPECT_EQ(lines.front().find("inf"), std::string::npos) << lines.front();

  int status = 0;
  EXPECT_NE(CommandOutput(std::string(RETRACE_LOUDNESS) + " --help", &status).find("Usage: retrace-loudness"), std::string::npos);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(CommandOutput(std::string(RETRACE_LOUDNESS) + " --version", &status).substr(0, 8), "retrace ");
  EXPECT_EQ(status, 0);
  CommandOutput(std::string(RETRACE_LOUDNESS) + " --frobnicate 2>/dev/null", &status);
  EXPECT_EQ(status, 2);
  CommandOutput(std::string(RETRACE_LOUDNESS) + " '" + (tmp / "missing.wav").string() + "' 2>/dev/null", &status);
  EXPECT_EQ(status, 2);
  // Why a file cannot be measured, as every program says it: its name, the system's reason.
  std::ofstream(tmp / "notes.txt") << "not a sound\n";
  const std::string said = CommandOutput(std::string(RETRACE_LOUDNESS) + " '" + (tmp / "missing.wav").string() + "' '" +
                                         (tmp / "notes.txt").string() + "' 2>&1 >/dev/null", &status);
  EXPECT_EQ(status, 2);
  EXPECT_NE(said.find("retrace-loudness: " + (tmp / "missing.wav").string() + ": No such file or directory\n"), std::string::npos) << said;
  EXPECT_NE(said.find("retrace-loudness: " + (tmp / "notes.txt").string() + ": "), std::string::npos) << said;
  EXPECT_EQ(said.find("System error"), std::string::npos) << said;
  EXPECT_EQ(said.find(".\n"), std::string::npos) << said;
}

}  // namespace
#endif  // RETRACE_LOUDNESS
