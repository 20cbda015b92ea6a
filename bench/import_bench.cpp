// The import of typical songs, made by the tests' writers: a 4-channel MOD of about 200 KB
// and a 16-channel IT of about 1 MB with 16-bit samples, each read by libxmp and made S3M.
#include <benchmark/benchmark.h>

#include "host/import/import.h"
#include "module_songs.h"

namespace {

void Import(benchmark::State& state, const std::vector<std::uint8_t>& bytes) {
  for (auto _ : state) {
    host::import::Imported imported = host::import::ImportModule(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(imported.s3m.data());
  }
  state.counters["KB"] = static_cast<double>(bytes.size()) / 1024;
}

void BM_ImportMod4Channels200K(benchmark::State& state) {
  static const std::vector<std::uint8_t> mod = modwriter::WriteMod(modwriter::BusySong(4, 24, 15, 12000));
  Import(state, mod);
}
BENCHMARK(BM_ImportMod4Channels200K)->Unit(benchmark::kMillisecond);

void BM_ImportIt16Channels1M(benchmark::State& state) {
  static const std::vector<std::uint8_t> it = [] {
    modwriter::Song song = modwriter::BusySong(16, 40, 22, 20000, true);
    for (auto& ins : song.instruments) ins.sample.wide = true;
    return modwriter::WriteIt(song);
  }();
  Import(state, it);
}
BENCHMARK(BM_ImportIt16Channels1M)->Unit(benchmark::kMillisecond);

}  // namespace
