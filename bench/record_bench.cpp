// The whole default show in virtual time, as the recorder runs it: without sound output
// (the card's voices run on unmixed), and with the WAV file (mixed, resampled to 48 kHz and
// written). One iteration is one whole show; "realtime" is show seconds per second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "demo/demo.h"
#include "host/record/output.h"
#include "pc/gf1.h"
#include "pc/machine.h"

namespace {

const std::filesystem::path kShow = RETRACE_SHOW_DIR;

// Returns the show's length in seconds of machine time.
double RunShow(pc::SoundSink* sink) {
  pc::Machine m(kShow);
  auto card = std::make_unique<pc::Gf1>();
  pc::Gf1* chip = card.get();
  if (sink) chip->setSink(sink);
  m.attach(std::move(card));
  pc::RunResult r = m.run(DemoMain);
  chip->flush();
  return pc::timeToSeconds(r.endTime);
}

void BM_WholeShow(benchmark::State& state) {
  const bool wav = state.range(0) != 0;
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "retrace-bench-show.wav";
  double seconds = 0;
  for (auto _ : state) {
    if (!wav) {
      seconds += RunShow(nullptr);
      continue;
    }
    record::SoundOutput sound;
    if (std::string e = sound.open(file, nullptr); !e.empty()) return state.SkipWithError(e.c_str());
    double s = RunShow(&sound);
    sound.finish(s);
    if (std::string e = sound.commit(); !e.empty()) return state.SkipWithError(e.c_str());
    seconds += s;
  }
  std::filesystem::remove(file);
  state.counters["realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
  state.SetLabel(wav ? "with WAV" : "without sound output");
}
BENCHMARK(BM_WholeShow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
