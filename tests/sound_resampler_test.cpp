// The resampler from every rate the card runs at (617,400 Hz over 14 to 32 voices) to the
// usual output rates, for a 16-bit output: flat within 0.1 dB up to the band's edge (15 kHz,
// or 7/8 of the card's Nyquist frequency where that is lower), and nothing but the tone
// within 96 dB of it. Also under node, where it must make the very samples it makes natively.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <cmath>
#include <complex>
#include <iostream>
#include <cstdint>
#include <vector>

#include "host/audio/audio.h"
#include "host/audio/sinc_filter.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

void Fft(std::vector<std::complex<double>>& a) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2 * kPi / static_cast<double>(len));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> wk = 1;
      for (std::size_t k = 0; k < len / 2; ++k, wk *= w) {
        const auto u = a[i + k], v = a[i + k + len / 2] * wk;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 300 && term > 1e-18 * sum; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

struct Measured {
  double gainDb;     // the tone out against the tone in
  double spurDb;     // the strongest other component against the tone
  double spurHz;
};

// A tone of amplitude 30,000 on an analysis bin of the output, rounded to 16 bits, through
// the resampler; the output's spectrum over 32,768 frames through a Kaiser window whose
// side lobes lie far below anything measured.
Measured Tone(double in, double out, int bin) {
  constexpr std::size_t kFrames = 32768;
  constexpr double kAmplitude = 30000;
  const double hz = bin * out / kFrames;
  const auto frames = static_cast<std::size_t>((kFrames + 4096) * in / out) + 64;
  std::vector<std::int16_t> tone(2 * frames);
  for (std::size_t i = 0; i < frames; ++i)
    tone[2 * i] = tone[2 * i + 1] =
        static_cast<std::int16_t>(std::lrint(kAmplitude * std::sin(2 * kPi * hz * static_cast<double>(i) / in)));
  std::vector<std::int32_t> fine;
  host::audio::SincFilter filter(in, out);
  filter.push(tone.data(), frames, fine);
  std::vector<std::int16_t> resampled(fine.size());  // as a 16-bit file has it
  for (std::size_t i = 0; i < fine.size(); ++i) resampled[i] = static_cast<std::int16_t>((fine[i] + 128) >> host::audio::kFineBits);
  EXPECT_GE(resampled.size(), 2 * (kFrames + 2048));
  std::vector<std::complex<double>> x(kFrames);
  constexpr double kBeta = 24;
  double windowSum = 0;
  for (std::size_t i = 0; i < kFrames; ++i) {
    const double r = 2.0 * static_cast<double>(i) / (kFrames - 1) - 1;
    const double w = BesselI0(kBeta * std::sqrt(std::max(0.0, 1 - r * r))) / BesselI0(kBeta);
    windowSum += w;
    x[i] = w * resampled[2 * (i + 2048)];  // past the filter's start
  }
  Fft(x);
  const double toneLevel = std::abs(x[static_cast<std::size_t>(bin)]);
  Measured m{20 * std::log10(toneLevel * 2 / windowSum / kAmplitude), -1000, 0};
  for (std::size_t b = 1; b < kFrames / 2; ++b) {
    if (b + 16 > static_cast<std::size_t>(bin) && b < static_cast<std::size_t>(bin) + 16) continue;  // the tone's lobe
    const double db = 20 * std::log10(std::abs(x[b]) / toneLevel + 1e-300);
    if (db > m.spurDb) m = {m.gainDb, db, static_cast<double>(b) * out / kFrames};
  }
  return m;
}

TEST(SincFilter, IsFlatAndFreeOfImagesFromEveryCardRate) {
  for (double out : {48000.0, 44100.0}) {
    double flattest = 0, strongest = -1000;
    for (int voices = 14; voices <= 32; ++voices) {
      const double in = 617400.0 / voices;
      const host::audio::SincFilter filter(in, out);
      SCOPED_TRACE(testing::Message() << voices << " voices, " << in << " Hz to " << out << " Hz (" << filter.taps()
                                      << " taps, " << filter.phases() << " phases)");
      const double band = std::min(15000.0, 0.875 * in / 2);
      if (in != out) {
        EXPECT_NEAR(filter.passbandHz(), band, 1);
        EXPECT_NEAR(filter.stopbandHz(), in - band, 1);
      }
      // From the bass to the band's edge.
      for (double hz : {30.0, 250.0, 1000.0, 3100.0, 5900.0, 8400.0, 10300.0, 12100.0, 13700.0, 14999.0}) {
        const double at = std::min(hz, band - 1);
        const int bin = static_cast<int>(at * 32768 / out);
        const Measured m = Tone(in, out, bin);
        SCOPED_TRACE(testing::Message() << "tone at " << bin * out / 32768 << " Hz");
        EXPECT_NEAR(m.gainDb, 0, 0.1);
        EXPECT_LE(m.spurDb, -96) << "at " << m.spurHz << " Hz";
        flattest = std::max(flattest, std::abs(m.gainDb));
        strongest = std::max(strongest, m.spurDb);
        if (at < hz) break;
      }
    }
    std::cout << "to " << out << " Hz: within " << flattest << " dB in the band, nothing above " << strongest << " dB\n";
  }
}

// A chirp made of integers alone, so that every build feeds the filter the same frames.
std::vector<std::int16_t> Chirp(std::size_t frames) {
  std::vector<std::int16_t> s(2 * frames);
  std::uint32_t phase = 0, step = 1 << 20, noise = 12345;
  for (std::size_t i = 0; i < frames; ++i) {
    phase += step;
    step += 97;
    const auto tri = static_cast<std::int32_t>(phase >> 16) - 32768;  // a sawtooth
    noise = noise * 1664525u + 1013904223u;
    s[2 * i] = static_cast<std::int16_t>(tri * 3 / 4);
    s[2 * i + 1] = static_cast<std::int16_t>(static_cast<std::int32_t>(noise >> 16) - 32768);
  }
  return s;
}

std::uint32_t Crc32(const std::vector<std::int32_t>& v) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::int32_t x : v)
    for (int b = 0; b < 4; ++b) {
      c ^= static_cast<std::uint8_t>(static_cast<std::uint32_t>(x) >> (8 * b));
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
  return ~c;
}

constexpr host::audio::Vectors kEveryWidth[] = {host::audio::Vectors::Best, host::audio::Vectors::Avx, host::audio::Vectors::Plain};

// The window, the recorder and the page hear the same samples: natively, with every width of
// vector the processor has, and under node the filter's output is this one, to the bit
// (recorded from the native build).
TEST(SincFilter, MakesTheSameSamplesInEveryBuild) {
  struct Case {
    double in, out;
    std::uint32_t crc;
  };
  for (const Case& c : {Case{34300, 48000, 2296966421u}, Case{617400.0 / 32, 48000, 1847827832u}, Case{44100, 48000, 3400388397u},
                        Case{30870, 44100, 2864672695u}, Case{617400.0 / 24, 48000, 3792659396u}}) {
    for (const auto width : kEveryWidth) {
      const auto in = Chirp(20000);
      std::vector<std::int32_t> out;
      host::audio::SincFilter filter(c.in, c.out, width);
      filter.push(in.data(), 7000, out);
      filter.push(in.data() + 14000, 13000, out);
      filter.finish(out);
      EXPECT_EQ(out.size(), 2 * static_cast<std::size_t>(std::ceil(20000 * c.out / c.in)));
      EXPECT_EQ(Crc32(out), c.crc) << c.in << " Hz to " << c.out << " Hz, width " << static_cast<int>(width);
    }
  }
}

// The whole path, the level stage too, at a level where the limiter works: natively (with
// AVX where the processor has it) and under node the same samples (recorded natively).
TEST(SoundPath, MakesTheSameSamplesInEveryBuild) {
  for (auto [gainDb, crc] : {std::pair{11.3, 2866260696u}, std::pair{30.0, 1705455848u}})
  for (const auto width : kEveryWidth) {
    const auto in = Chirp(60000);
    std::vector<std::int16_t> out;
    host::audio::SoundPath path(48000, 0, [&](const std::int16_t* f, std::size_t n) { out.insert(out.end(), f, f + 2 * n); }, gainDb,
                                width);
    path.rate(34300);
    for (std::size_t at = 0; at < 60000;) {  // in uneven pieces, odd ones too
      const std::size_t n = std::min<std::size_t>(60000 - at, 777 + at % 1001);
      path.frames(in.data() + 2 * at, n);
      at += n;
    }
    path.finish();
    std::vector<std::int32_t> wide(out.begin(), out.end());
    EXPECT_EQ(Crc32(wide), crc) << gainDb << " dB, width " << static_cast<int>(width);
    if (gainDb > 20) {
      EXPECT_GT(path.level()->framesLimited(), 1000u) << "the limiter is to work";
    }
  }
}

}  // namespace

namespace {

// The level stage and the consumer handed off to jobs that run only when drained, as late as
// they ever could: the same samples as at once, through a warm-up, a moment sought and a
// change of rate.
TEST(SoundPath, HandsOffItsLevelStageWithoutChangingASample) {
  const auto in = Chirp(30000);
  auto play = [&](bool handOff) {
    std::vector<std::int16_t> out;
    std::vector<std::function<void()>> jobs;
    host::audio::SoundPath path(48000, 0, [&](const std::int16_t* f, std::size_t n) { out.insert(out.end(), f, f + 2 * n); }, 30.0);
    if (handOff)
      path.handOff({[&](std::function<void()> job) { jobs.push_back(std::move(job)); }, [&] {
                      for (auto& job : jobs) job();
                      jobs.clear();
                    }});
    path.rate(34300);
    path.warm(0);
    path.frames(in.data(), 9000);
    path.live();
    path.frames(in.data() + 18000, 7000);
    path.rate(25725);
    path.frames(in.data() + 32000, 14000);
    path.finish();
    path.padTo(path.emitted() + 500);
    EXPECT_TRUE(jobs.empty());
    return out;
  };
  const auto direct = play(false);
  EXPECT_GT(direct.size(), 2u * 30000);
  EXPECT_EQ(play(true), direct);
}

}  // namespace
