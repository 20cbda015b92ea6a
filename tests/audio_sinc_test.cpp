// The web page's resampler against libsoxr's high quality, the native sound path's: both
// measured by how far their output lies from the exact signal at the output rate.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>

#include "host/audio/audio.h"
#include "host/audio/sinc_filter.h"

namespace {

using Signal = std::function<double(double seconds)>;

std::vector<std::int16_t> sampled(const Signal& s, double rate, std::size_t frames) {
  std::vector<std::int16_t> v(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    v[2 * i] = static_cast<std::int16_t>(std::lrint(s(static_cast<double>(i) / rate)));
    v[2 * i + 1] = static_cast<std::int16_t>(std::lrint(-s(static_cast<double>(i) / rate)));
  }
  return v;
}

// Signal to error in dB over both channels, leaving out the first and last 50 ms.
double snr(const std::vector<std::int16_t>& out, const Signal& exact, double rate) {
  const std::size_t frames = out.size() / 2, margin = static_cast<std::size_t>(rate / 20);
  double signal = 0, error = 0;
  for (std::size_t i = margin; i + margin < frames; ++i) {
    const double e = exact(static_cast<double>(i) / rate);
    signal += 2 * e * e;
    error += (out[2 * i] - e) * (out[2 * i] - e) + (out[2 * i + 1] + e) * (out[2 * i + 1] + e);
  }
  return 10 * std::log10(signal / error);
}

TEST(SincFilter, IsWithinAFewDecibelsOfLibsoxrHighQuality) {
  constexpr double kPi = 3.14159265358979323846;
  auto tone = [&](double hz, double amplitude) { return [=](double t) { return amplitude * std::sin(2 * kPi * hz * t); }; };
  // 20 Hz to 19 kHz over the two seconds, exponentially.
  auto sweep = [&](double t) {
    const double k = std::log(19000.0 / 20), seconds = 2;
    return 12000 * std::sin(2 * kPi * 20 * seconds / k * (std::exp(k * t / seconds) - 1));
  };
  struct Case {
    const char* what;
    double in, out;
    Signal input, expected;  // what goes in, and what should come out of it
  };
  const Signal twoTones = [&](double t) { return tone(1000, 12000)(t) + tone(20000, 4000)(t); };
  const Case cases[] = {
      {"1 kHz, 44100 to 48000", 44100, 48000, tone(1000, 16000), tone(1000, 16000)},
      {"15 kHz, 44100 to 48000", 44100, 48000, tone(15000, 16000), tone(15000, 16000)},
      {"sweep, 44100 to 48000", 44100, 48000, sweep, sweep},
      {"5 kHz, 30870 to 48000", 30870, 48000, tone(5000, 16000), tone(5000, 16000)},
      {"1 kHz (and 20 kHz gone), 44100 to 32000", 44100, 32000, twoTones, tone(1000, 12000)},
  };
  for (const Case& c : cases) {
    const auto in = sampled(c.input, c.in, static_cast<std::size_t>(2 * c.in));
    std::vector<std::int16_t> sinc, soxr;
    host::audio::SincFilter filter(c.in, c.out);
    for (std::size_t at = 0; at < in.size(); at += 2 * 1000)
      filter.push(in.data() + at, std::min<std::size_t>(1000, (in.size() - at) / 2), sinc);
    filter.finish(sinc);
    host::audio::Resampler reference(c.out);
    reference.setInputRate(c.in);
    reference.push(in.data(), in.size() / 2, soxr);
    reference.finish(soxr);
    EXPECT_EQ(sinc.size(), soxr.size()) << c.what;
    const double ours = snr(sinc, c.expected, c.out), theirs = snr(soxr, c.expected, c.out);
    std::cout << c.what << ": " << ours << " dB against libsoxr's " << theirs << " dB (" << filter.taps() << " taps, "
              << filter.phases() << " phases)\n";
    EXPECT_GT(ours, 80) << c.what;
    EXPECT_GT(ours, theirs - 3) << c.what;
  }
}

}  // namespace
