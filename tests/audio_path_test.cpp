// The host's sound path: resampling the card's changing rate to 48 kHz, and the WAV file.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <vector>

#include "demo_fixtures.h"
#include "gus/gus.h"
#include "host/audio/audio.h"
#include "host/capture/sound_writer.h"
#include "pc/gf1.h"
#include "pc/machine.h"
#include "run_on_machine.h"

namespace {

using host::audio::Resampler;

constexpr double kPi = std::numbers::pi;

// A sine of `hz` at amplitude 16000, as the card would put it out at `rate` from time t0.
std::vector<std::int16_t> Sine(double hz, double rate, double t0, std::size_t frames) {
  std::vector<std::int16_t> s(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    double t = t0 + static_cast<double>(i) / rate;
    s[2 * i] = s[2 * i + 1] = static_cast<std::int16_t>(std::lrint(16000 * std::sin(2 * kPi * hz * t)));
  }
  return s;
}

struct Fit {
  double amplitude, phase, snrDb;
};

// Least squares a sin + b cos + c at a known frequency over the left channel's frames
// [from, to) at 48 kHz, with time counted from the first output frame.
Fit FitSine(const std::vector<std::int16_t>& out, double hz, std::size_t from, std::size_t to) {
  double m[3][4] = {};
  auto basis = [&](std::size_t k, double* f) {
    double t = static_cast<double>(k) / 48000;
    f[0] = std::sin(2 * kPi * hz * t), f[1] = std::cos(2 * kPi * hz * t), f[2] = 1;
  };
  for (std::size_t k = from; k < to; ++k) {
    double f[3];
    basis(k, f);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) m[i][j] += f[i] * f[j];
      m[i][3] += f[i] * out[2 * k];
    }
  }
  for (int i = 0; i < 3; ++i)  // Gauss-Jordan; the system is well conditioned
    for (int r = 0; r < 3; ++r)
      if (r != i) {
        double q = m[r][i] / m[i][i];
        for (int c = 0; c < 4; ++c) m[r][c] -= q * m[i][c];
      }
  double x[3] = {m[0][3] / m[0][0], m[1][3] / m[1][1], m[2][3] / m[2][2]};
  double error = 0, signal = 0;
  for (std::size_t k = from; k < to; ++k) {
    double f[3];
    basis(k, f);
    double fit = x[0] * f[0] + x[1] * f[1] + x[2] * f[2];
    error += (out[2 * k] - fit) * (out[2 * k] - fit);
    signal += fit * fit;
  }
  return {std::hypot(x[0], x[1]), std::atan2(x[1], x[0]), 10 * std::log10(signal / error)};
}

// 0.6 s at 44,100 Hz (14 voices), then 0.6 s at 34,300 Hz (18 voices), in uneven chunks.
std::vector<std::int16_t> ResampleAcrossRateChange(double hz) {
  Resampler r;
  std::vector<std::int32_t> fine;
  const std::size_t chunks[] = {1, 489, 490, 7, 1024, 333};
  double t0 = 0;
  for (double rate : {44100.0, 34300.0}) {
    r.setInputRate(rate);
    auto frames = static_cast<std::size_t>(0.6 * rate);
    std::vector<std::int16_t> in = Sine(hz, rate, t0, frames);
    for (std::size_t at = 0, i = 0; at < frames; ++i) {
      std::size_t n = std::min(chunks[i % 6], frames - at);
      r.push(in.data() + 2 * at, n, fine);
      at += n;
    }
    t0 += 0.6;
  }
  r.finish(fine);
  std::vector<std::int16_t> out(fine.size());
  for (std::size_t i = 0; i < fine.size(); ++i) out[i] = static_cast<std::int16_t>((fine[i] + 128) >> host::audio::kFineBits);
  return out;
}

class ResamplerSine : public testing::TestWithParam<double> {};

// Each stretch comes out at 48 kHz with the sine's frequency and phase and noise at the
// level of 16-bit rounding; the change of rate moves nothing in time.
TEST_P(ResamplerSine, KeepsFrequencyPhaseAndCleanlinessAcrossARateChange) {
  double hz = GetParam();
  std::vector<std::int16_t> out = ResampleAcrossRateChange(hz);
  ASSERT_NEAR(static_cast<double>(out.size() / 2), 1.2 * 48000, 2);
  std::vector<Fit> windows;
  for (double at : {0.05, 0.54, 0.66, 1.14}) {  // 10 ms near each end of both stretches
    auto k = static_cast<std::size_t>(at * 48000);
    windows.push_back(FitSine(out, hz, k, k + 480));
  }
  for (const Fit& w : windows) {
    EXPECT_GT(w.snrDb, 85);
    EXPECT_NEAR(w.amplitude, 16000, 16);  // within 0.01 dB
  }
  // A frequency off by 0.001 Hz drifts 0.0035 rad in 0.55 s.
  for (const Fit& w : windows) EXPECT_NEAR(w.phase, windows[0].phase, 0.002);
  EXPECT_NEAR(windows[0].phase, 0, 0.002);  // and no delay
  auto change = static_cast<std::size_t>(0.6 * 48000);
  // Where one stream ends and the next begins, each filter lacks the other's samples: a
  // small error there, larger for higher frequencies (59 and 34 dB measured).
  EXPECT_GT(FitSine(out, hz, change - 240, change + 240).snrDb, hz < 5000 ? 50 : 28);
}

INSTANTIATE_TEST_SUITE_P(Audio, ResamplerSine, testing::Values(1000.0, 12000.0));

TEST(Audio, ResamplerTurnsSilenceIntoSilence) {
  Resampler r;
  std::vector<std::int16_t> zeros(2 * 5000, 0);
  std::vector<std::int32_t> out;
  r.setInputRate(44100);
  r.push(zeros.data(), 5000, out);
  r.setInputRate(34300);
  r.push(zeros.data(), 5000, out);
  r.finish(out);
  EXPECT_NEAR(static_cast<double>(out.size() / 2), 5000 * 48000 / 44100.0 + 5000 * 48000 / 34300.0, 2);
  for (std::int32_t s : out) ASSERT_EQ(s, 0);
}

// The format and length of a WAV file, from its chunks.
struct WavInfo {
  int format = 0, channels = 0, rate = 0, bits = 0;
  std::uint64_t frames = 0;
  std::vector<std::int16_t> samples;
};

WavInfo ReadWav(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(bytes.at(at + i));
    return v;
  };
  auto u16 = [&](std::size_t at) {
    return static_cast<int>(static_cast<std::uint8_t>(bytes.at(at)) | static_cast<std::uint8_t>(bytes.at(at + 1)) << 8);
  };
  WavInfo w;
  EXPECT_EQ(std::string(bytes.data(), 4), "RIFF");
  EXPECT_EQ(std::string(bytes.data() + 8, 4), "WAVE");
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    std::string id(bytes.data() + at, 4);
    std::uint32_t size = u32(at + 4);
    if (id == "fmt ") {
      w.format = u16(at + 8), w.channels = u16(at + 10), w.rate = static_cast<int>(u32(at + 12)), w.bits = u16(at + 22);
    } else if (id == "data") {
      w.frames = size / 4;
      for (std::size_t i = 0; i < size / 2; ++i) w.samples.push_back(static_cast<std::int16_t>(u16(at + 8 + 2 * i)));
    }
    at += 8 + size + (size & 1);
  }
  return w;
}

class AudioFiles : public testing::Test {
 protected:
  fixture::ScratchDir scratch_;  // a folder of its own, whatever runs beside it
  const std::filesystem::path dir_ = scratch_.path();
};

TEST_F(AudioFiles, WavWriterWritesSixteenBitStereoAt48k) {
  std::vector<std::int16_t> frames = {1, -1, 32767, -32768, 0, 12345};
  {
    host::capture::SoundWriter wav(dir_ / "a.wav");
    wav.write(frames.data(), 3);
    wav.close();
    EXPECT_EQ(wav.frames(), 3u);
  }
  WavInfo w = ReadWav(dir_ / "a.wav");
  EXPECT_EQ(w.format, 1);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.rate, 48000);
  EXPECT_EQ(w.bits, 16);
  EXPECT_EQ(w.samples, frames);
}

TEST_F(AudioFiles, AnUnwritableWavIsAClearError) {
  std::filesystem::path path = dir_ / "no-such-folder" / "a.wav";
  try {
    host::capture::SoundWriter wav(path);
    FAIL() << "opened " << path;
  } catch (const host::audio::AudioError& e) {
    EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
  }
}

// The card's sound into a WAV file through the shared path, the way the recorder has it,
// without the level stage (its own tests are apart).
class CardWav final : public pc::NullHost {
 public:
  explicit CardWav(const std::filesystem::path& p, std::size_t gather = 16384)
      : wav(p), path(host::audio::kOutputRate, gather, [this](const std::int16_t* s, std::size_t n) { wav.write(s, n); }, std::nullopt) {}
  bool listens() const override { return true; }
  void soundRate(double hz) override { path.rate(hz); }
  void sound(const std::int16_t* s, std::size_t n) override { path.frames(s, n); }
  void finish() {
    path.finish();
    wav.close();
  }

  host::capture::SoundWriter wav;
  host::audio::SoundPath path;
};

// The card's output at its two rates into a WAV file at 48 kHz, then padded with silence;
// gathered into large pushes or pushed as it comes, the same samples.
TEST_F(AudioFiles, SoundPathResamplesTheCardAndPads) {
  std::vector<std::int16_t> first;
  for (std::size_t gather : {std::size_t{16384}, std::size_t{0}}) {
    SCOPED_TRACE(gather);
    {
      CardWav out(dir_ / "card.wav", gather);
      out.soundRate(44100);
      std::vector<std::int16_t> a = Sine(1000, 44100, 0, 4410);
      out.sound(a.data(), 4410);
      out.soundRate(34300);
      std::vector<std::int16_t> b = Sine(1000, 34300, 0.1, 3430);
      out.sound(b.data(), 1000);
      out.sound(b.data() + 2000, 2430);
      out.path.finish();
      out.path.padTo(20000);
      out.wav.close();
      EXPECT_EQ(out.wav.frames(), 20000u);
    }
    WavInfo w = ReadWav(dir_ / "card.wav");
    if (first.empty()) first = w.samples;
    EXPECT_EQ(w.samples, first);
  }
  WavInfo w = ReadWav(dir_ / "card.wav");
  EXPECT_EQ(w.rate, 48000);
  ASSERT_EQ(w.frames, 20000u);
  EXPECT_GT(FitSine(w.samples, 1000, 480, 4320).snrDb, 85);
  for (std::size_t k = 9700; k < 20000; ++k) ASSERT_EQ(w.samples[2 * k], 0) << k;
}

// The whole chain: the driver plays a looped 64-sample sine on the emulated card with 18
// active voices; the WAV file holds the tone the frequency word implies at 34,300 Hz.
TEST_F(AudioFiles, TheCardsToneReachesTheWavAtItsPitch) {
  for (std::uint16_t word : {std::uint16_t{1024}, std::uint16_t{1500}}) {
    SCOPED_TRACE(word);
    double hz = word / 1024.0 * 34300 / 64;
    std::filesystem::path path = dir_ / "tone.wav";
    {
      CardWav wav(path);
      pc::Machine m(".", nullptr, &wav);
      m.setTimeLimit(pc::secondsToTime(2));
      m.attach(std::make_unique<pc::Gf1>());
      static std::uint8_t sample[64];
      for (int i = 0; i < 64; ++i) sample[i] = static_cast<std::uint8_t>(128 + std::lrint(100 * std::sin(2 * kPi * i / 64)));
      RunOnMachine(m, [&] {
        GusUnitStart();
        ASSERT_TRUE(GusDetect());
        GusReset(14);
        GusSetActiveVoices(18);
        GusUpload(FarPtr{sample, 0}, 10000, 64, 0x80);
        GusPoke(10064, static_cast<std::uint8_t>(sample[0] - 0x80));  // what the interpolation reads past the end
        GusSetVolume(5, 0xF000);
        GusSetPan(5, 7);
        GusSetFrequency(5, word);
        GusStartVoice(5, 0x08, 10000, 10000, 10064);
        while (m.now() < pc::secondsToTime(1)) IdleWait();
      });
      wav.finish();
    }
    WavInfo w = ReadWav(path);
    ASSERT_GT(w.frames, 47000u);
    Fit early = FitSine(w.samples, hz, 14400, 14400 + 4800), late = FitSine(w.samples, hz, 43200 - 4800, 43200);
    EXPECT_GT(early.snrDb, 35);  // 8-bit samples
    EXPECT_GT(early.amplitude, 3000);
    // One cent off would drift by 0.7 rad over these 0.5 s.
    EXPECT_NEAR(late.phase, early.phase, 0.01);
  }
}

}  // namespace
