/*
 * Times DrawZoom inside a running machine for several argument pairs, varying the source page's
 * offset from the screen segment and the VectorLoops switch.
 */
#include <benchmark/benchmark.h>
#include <vector>
#include <random>
#include <cstring>
#include "demo/demo.h"
#include "pc/machine.h"
namespace {
template <typename F>
void OnMachine(benchmark::State& state, F body) {
  // The lambda given to run captures nothing, so body and state reach it through static pointers,
  // which hold only during this call.
  static F* f; static benchmark::State* s; f = &body; s = &state;
  pc::Machine m; m.run([] { (*f)(*s); });
}
void BM_ZoomVar(benchmark::State& state) {
  OnMachine(state, [](benchmark::State& st) {
    static std::vector<std::uint8_t> mem(2 * 65536 + 8192);
    std::mt19937 rng(1);
    for (auto& b : mem) b = static_cast<std::uint8_t>(rng());
    std::uintptr_t scr = reinterpret_cast<std::uintptr_t>(ScreenSegment());
    std::uintptr_t base = reinterpret_cast<std::uintptr_t>(mem.data());
    // Sets p's distance from the screen modulo 4096: if scr - base is 5000 and range(2) is 2048, o
    // is 2952. Unsigned wraparound is harmless when the screen lies below mem.
    std::size_t o = ((scr - base) + static_cast<std::size_t>(st.range(2))) % 4096;
    Page p = mem.data() + o;
    VectorLoops = st.range(3) != 0;
    for (auto _ : st) { DrawZoom(p, static_cast<std::int32_t>(st.range(0)), static_cast<std::int32_t>(st.range(1))); benchmark::ClobberMemory(); }
    VectorLoops = true;
  });
}
BENCHMARK(BM_ZoomVar)->Args({70000, 90000, 0, 1})->Args({70000, 90000, 2048, 1})->Args({70000, 90000, 2048, 0})->Args({70000, 65536, 0, 1})->Args({70000, 65536, 2048, 1})->Args({70000, 65536, 2048, 0})->Args({65536, 65536, 0, 1})->Args({65536, 65536, 2048, 1})->Args({65536, 65536, 2048, 0})->Args({0,0,2048,1});
}
