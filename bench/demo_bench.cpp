// The show's renderers per call and as a share of one 70.086 Hz frame (14.27 ms), beside a
// plain 64,000-byte memcpy. The counter pct_of_frame is the wall time per call in percent
// of a frame. BM_AgainstMemcpy gives the renderers' times as multiples of the memcpy's,
// measured side by side.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "demo/demo.h"
#include "on_machine.h"
#include "pc/machine.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 70.086;

// OnMachine, with the time per call as a share of a frame.
template <typename F>
void OnMachineTimed(benchmark::State& state, F body) {
  const double took = OnMachine(state, body);
  if (state.iterations() > 0)
    state.counters["pct_of_frame"] = 100 * took / static_cast<double>(state.iterations()) / kFrameSeconds;
}

std::vector<std::uint8_t> NoisePage() {
  std::vector<std::uint8_t> p(65536);
  std::mt19937 rng(1);
  for (auto& b : p) b = static_cast<std::uint8_t>(rng());
  return p;
}

// Fixed steps: one pixel per pixel, the two single-colour extremes, the widest shrink.
void BM_DrawZoom(benchmark::State& state) {
  OnMachineTimed(state, [](benchmark::State& st) {
    std::vector<std::uint8_t> page = NoisePage();
    const auto sx = static_cast<std::int32_t>(st.range(0)), sy = static_cast<std::int32_t>(st.range(1));
    for (auto _ : st) {
      DrawZoom(page.data(), sx, sy);
      benchmark::ClobberMemory();
    }
  });
}
BENCHMARK(BM_DrawZoom)->Args({65536, 65536})->Args({0, 0})->Args({35000, 45000})->Args({70000, 90000});

// The steps the show's clock gives, frame after frame.
std::vector<std::pair<std::int32_t, std::int32_t>> ShowSteps() {
  std::vector<std::pair<std::int32_t, std::int32_t>> steps;
  for (int k = 1; k <= 1000; ++k) {
    double u = 0.7 * k * 0.7 * k;
    steps.emplace_back(static_cast<std::int32_t>(std::lround(35000 * std::sin(u) + 35000)),
                       static_cast<std::int32_t>(std::lround(45000 * std::sin(u * 1.236156) + 45000)));
  }
  return steps;
}

void BM_DrawZoomShowSteps(benchmark::State& state) {
  OnMachineTimed(state, [](benchmark::State& st) {
    std::vector<std::uint8_t> page = NoisePage();
    const auto steps = ShowSteps();
    std::size_t i = 0;
    for (auto _ : st) {
      DrawZoom(page.data(), steps[i].first, steps[i].second);
      benchmark::ClobberMemory();
      i = (i + 1) % steps.size();
    }
  });
}
BENCHMARK(BM_DrawZoomShowSteps);

void BM_SparkSmear(benchmark::State& state) {
  OnMachineTimed(state, [](benchmark::State& st) {
    std::vector<std::uint8_t> a(65536), b(65536);
    Page pa = a.data(), pb = b.data();
    double t = 0;
    for (auto _ : st) {
      t += 0.7;
      SparkSmear(pa, pb, t);
      benchmark::ClobberMemory();
    }
  });
}
BENCHMARK(BM_SparkSmear);

void BM_StillCopy(benchmark::State& state) {
  OnMachineTimed(state, [](benchmark::State& st) {
    std::vector<std::uint8_t> page = NoisePage();
    for (auto _ : st) {
      CopyDwords(FarPtr{page.data(), 0}, FarPtr{ScreenSegment(), 0}, 16000);
      benchmark::ClobberMemory();
    }
  });
}
BENCHMARK(BM_StillCopy);

// The page to the screen, as the still picture is drawn: two buffers of the machine, placed
// as the show's are. (Two vectors allocated one after the other sit 65,552 bytes apart, and
// a copy between them runs many times slower on some processors.)
void BM_Memcpy64000(benchmark::State& state) {
  OnMachineTimed(state, [](benchmark::State& st) {
    std::vector<std::uint8_t> from = NoisePage();
    for (auto _ : st) {
      std::memcpy(ScreenSegment(), from.data(), 64000);
      benchmark::ClobberMemory();
    }
  });
}
BENCHMARK(BM_Memcpy64000);

// The renderers side by side with a memcpy of 64,000 bytes: each round times four copies
// from a page to the screen, four zooms at the show's steps and four smear frames, so a
// shared machine's load falls on all three alike. Counters: each renderer's time per call
// as a multiple of the copy's, and the copy's own time per call. Argument 0 runs the plain
// row loops in place of the vector ones.
void BM_AgainstMemcpy(benchmark::State& state) {
  OnMachineTimed(state, [](benchmark::State& st) {
    const bool vector = VectorLoops;
    VectorLoops = vector && st.range(0) != 0;
    std::vector<std::uint8_t> page = NoisePage(), a(65536), b(65536);
    Page pa = a.data(), pb = b.data();
    const auto steps = ShowSteps();
    std::size_t step = 0;
    double t = 0;
    using Clock = std::chrono::steady_clock;
    Clock::duration copy{}, zoom{}, smear{};
    for (auto _ : st) {
      auto t0 = Clock::now();
      for (int n = 0; n < 4; ++n) {
        std::memcpy(ScreenSegment(), page.data(), 64000);
        benchmark::ClobberMemory();
      }
      auto t1 = Clock::now();
      for (int n = 0; n < 4; ++n, step = (step + 1) % steps.size()) {
        DrawZoom(page.data(), steps[step].first, steps[step].second);
        benchmark::ClobberMemory();
      }
      auto t2 = Clock::now();
      for (int n = 0; n < 4; ++n) {
        t += 0.7;
        SparkSmear(pa, pb, t);
        benchmark::ClobberMemory();
      }
      auto t3 = Clock::now();
      copy += t1 - t0, zoom += t2 - t1, smear += t3 - t2;
    }
    const double c = std::chrono::duration<double>(copy).count();
    st.counters["zoom_x_memcpy"] = std::chrono::duration<double>(zoom).count() / c;
    st.counters["smear_x_memcpy"] = std::chrono::duration<double>(smear).count() / c;
    st.counters["memcpy_us"] = 1e6 * c / (4.0 * static_cast<double>(st.iterations()));
    VectorLoops = vector;
  });
}
BENCHMARK(BM_AgainstMemcpy)->Arg(1)->Arg(0);

}  // namespace
