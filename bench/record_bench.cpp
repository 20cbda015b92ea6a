// The whole default show in virtual time, as the recorder runs it: without sound output
// (the card's voices run on unmixed), and with the WAV file (mixed, resampled to 48 kHz and
// written). One iteration is one whole show; "realtime" is show seconds per second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "host/capture/outputs.h"
#include "host/run/run_show.h"

namespace {

const std::filesystem::path kShow = RETRACE_SHOW_DIR;

// The card's sound into the recorder's sound output, when there is one.
class Listener final : public pc::NullHost {
 public:
  explicit Listener(host::capture::SoundOutput* sound) : sound_(sound) {}
  bool listens() const override { return sound_ != nullptr; }
  void soundRate(double hz) override { sound_->rate(hz); }
  void sound(const std::int16_t* s, std::size_t n) override { sound_->frames(s, n); }

 private:
  host::capture::SoundOutput* sound_;
};

// Returns the show's length in seconds of machine time.
double Run(host::capture::SoundOutput* sound) {
  Listener host(sound);
  return pc::timeToSeconds(host::RunShow({kShow}, host).endTime);
}

void BM_WholeShow(benchmark::State& state) {
  const bool wav = state.range(0) != 0;
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "retrace-bench-show.wav";
  double seconds = 0;
  for (auto _ : state) {
    if (!wav) {
      seconds += Run(nullptr);
      continue;
    }
    host::capture::SoundOutput sound;
    if (std::string e = sound.open(file, nullptr); !e.empty()) return state.SkipWithError(e.c_str());
    double s = Run(&sound);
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
