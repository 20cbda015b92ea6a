// The overlay's parts in the window, per frame: drawing its layer (the show's state as it is
// mid-song) and scaling a picture with the layer over it, against without.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "host/view/overlay.h"
#include "host/view/scope.h"
#include "app/window/overlay_tables.h"
#include "app/window/scaler.h"

namespace {

view::Scope BusyScope() {
  view::Scope s;
  s.record(pc::TraceRow{3, 17, 5, 6, 125}, pc::secondsToTime(30));
  for (std::uint8_t v = 0; v < ShowVoices; ++v) {  // the show's own voices, each with a note
    pc::TraceNote n{};
    n.voice = v;
    n.instrument = static_cast<std::uint8_t>(1 + v % 11);
    n.volume = static_cast<std::uint8_t>(20 + 2 * v);
    s.record(n, pc::secondsToTime(29.5));
  }
  pc::TraceFrame f{};
  f.mode = 2;
  f.rotation = 1;
  s.record(f, pc::secondsToTime(30));
  return s;
}

// Drawn, and taken apart for the window, as the window does every fourth frame.
void BM_DrawOverlay(benchmark::State& state) {
  const view::Scope scope = BusyScope();
  auto layer = std::make_unique<view::Layer>();
  window::OverlayTables tables;
  pc::Time now = pc::secondsToTime(30);
  for (auto _ : state) {
    view::DrawOverlay(*layer, &scope, {now, pc::secondsToTime(120), false, {}});
    tables.take(*layer);
    now += pc::Vga::frameStart(1);
    benchmark::DoNotOptimize(tables.colours());
  }
}
BENCHMARK(BM_DrawOverlay)->Unit(benchmark::kMicrosecond);

// 0: no overlay; 1: the overlay's layer over the picture.
void BM_ScaleWithOverlay(benchmark::State& state) {
  const int w = 640, h = 480;
  window::Picture p;
  p.mode = 0x13;
  for (int i = 0; i < pc::kScreenBytes; ++i) p.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 320);
  for (int i = 0; i < 768; ++i) p.dac[i] = static_cast<std::uint8_t>(i % 64);
  auto layer = std::make_unique<view::Layer>();
  const view::Scope scope = BusyScope();
  view::DrawOverlay(*layer, &scope, {pc::secondsToTime(30), pc::secondsToTime(120), false, {}});
  window::OverlayTables tables;
  tables.take(*layer);
  window::SharpScaler s;
  s.resize(w, h);
  std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h);
  for (auto _ : state) {
    s.scale(p, out.data(), w, state.range(0) ? &tables : nullptr);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ScaleWithOverlay)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
