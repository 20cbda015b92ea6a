/*
 * Times the scaler alone at three 4:3 output sizes; the picture and output buffer are made once,
 * outside the timed loop.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "app/window/scaler.h"

namespace {

// One frame of the window's picture at a size, from a busy 320x200 image.
void BM_SharpScale(benchmark::State& state) {
  int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  window::Picture p;
  p.mode = 0x13;
  // The cast wraps at 256: i = 320 gives 2240 + 1 = 2241, stored as 193.
  for (int i = 0; i < pc::kScreenBytes; ++i) p.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 320);
  for (int i = 0; i < 768; ++i) p.dac[i] = static_cast<std::uint8_t>(i % 64);
  window::SharpScaler s;
  s.resize(w, h);
  std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h);
  for (auto _ : state) {
    s.scale(p, out.data(), w);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts output pixels, so the rates compare across sizes.
  state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(BM_SharpScale)->Args({960, 720})->Args({1280, 960})->Args({1440, 1080})->Unit(benchmark::kMicrosecond);

}  // namespace
