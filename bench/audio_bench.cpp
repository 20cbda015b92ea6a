// The resampler from the card's rates to 48 kHz, per second of input: in the window's
// chunks (the card hands over 256 frames at a time) and in the recorder's pushes of 16,384.
// "realtime" is seconds of sound resampled per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "host/audio/audio.h"

namespace {

void BM_Resampler(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const auto chunk = static_cast<std::size_t>(state.range(1));
  const auto frames = static_cast<std::size_t>(rate);  // one second
  std::vector<std::int16_t> in(2 * frames);
  std::vector<std::int32_t> out;
  std::uint32_t seed = 1;
  for (std::size_t i = 0; i < frames; ++i) {  // two tones and some noise
    seed = seed * 1664525u + 1013904223u;
    double v = 9000 * std::sin(0.07 * static_cast<double>(i)) + 5000 * std::sin(1.9 * static_cast<double>(i)) +
               static_cast<double>(seed >> 22) - 512;
    in[2 * i] = static_cast<std::int16_t>(v);
    in[2 * i + 1] = static_cast<std::int16_t>(-v);
  }
  host::audio::Resampler r;
  r.setInputRate(rate);
  for (auto _ : state) {
    for (std::size_t at = 0; at < frames; at += chunk) {
      out.clear();
      r.push(in.data() + 2 * at, std::min(chunk, frames - at), out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// 18 voices (the show), 14 voices, 32 voices, 24 (a converted song); the first two in both chunk sizes.
BENCHMARK(BM_Resampler)
    ->Args({34300, 256})->Args({34300, 16384})->Args({44100, 256})->Args({44100, 16384})->Args({19294, 16384})->Args({25725, 16384})
    ->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The level stage after the resampler, per second of 48 kHz sound, in the recorder's pieces:
// at the default gain on music that never reaches the ceiling (the limiter idle), and at
// 20 dB more, where it works on every peak.
void BM_LevelStage(benchmark::State& state) {
  const double gain = static_cast<double>(state.range(0));
  std::vector<std::int32_t> in(2 * 48000);
  std::vector<float> out;
  std::uint32_t seed = 1;
  for (std::size_t i = 0; i < 48000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / 48000;
    const double v = 2000 * std::sin(2 * 3.14159265 * 220 * t) + 1000 * std::sin(2 * 3.14159265 * 1330 * t) + static_cast<double>(seed >> 24) - 128;
    in[2 * i] = in[2 * i + 1] = static_cast<std::int32_t>(v * (1 << host::audio::kFineBits));
  }
  host::audio::LevelStage stage(48000, gain);
  for (auto _ : state) {
    for (std::size_t at = 0; at < 48000; at += 16384) {
      out.clear();
      stage.process(in.data() + 2 * at, std::min<std::size_t>(16384, 48000 - at), out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LevelStage)->Arg(13)->Arg(33)->Unit(benchmark::kMicrosecond);

}  // namespace
