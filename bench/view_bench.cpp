// A seek in the viewer: the show run from its start in virtual time, nothing mixed or drawn,
// up to the moment sought, where the front end would go live. The farthest moment is the
// dearest; the map of the orders is made once, as a front end makes it.
#include <benchmark/benchmark.h>

#include "host/run/hosted_machine.h"
#include "host/run/run_show.h"
#include "host/view/marks.h"
#include "host/view/replay.h"
#include "host/view/viewer.h"

namespace {

// Listens as a front end with sound does; ends the run at the first frame it is shown.
class FirstFrame final : public pc::NullHost {
 public:
  host::HostedMachine machine;
  bool listens() const override { return true; }
  void displayed(const pc::Frame&) override { machine.stop(); }
};

void BM_SeekFromTheStart(benchmark::State& state) {
  const host::ShowSetup setup(RETRACE_SHOW_DIR);
  const view::ShowMap map = view::MapShow(setup);
  const pc::Time end = map.end - pc::secondsToTime(1.0);
  const pc::Time target = state.range(0) < 0 ? end : pc::secondsToTime(static_cast<double>(state.range(0)));
  for (auto _ : state) {
    FirstFrame front;
    view::Viewer viewer(map);
    view::Replay replay(front, viewer);
    viewer.seekTo(target);
    benchmark::DoNotOptimize(replay.runUntilDone([&](bool) {
      auto show = std::make_unique<host::Show>(setup, replay);
      front.machine.watch(show->machine());
      return view::Replay::Run{std::move(show), nullptr};
    }));
  }
  state.counters["target_s"] = pc::timeToSeconds(target);
}
// Seconds into the show; -1: its last second.
BENCHMARK(BM_SeekFromTheStart)->Arg(30)->Arg(60)->Arg(-1)->Unit(benchmark::kMillisecond);

void BM_MapTheShow(benchmark::State& state) {
  const host::ShowSetup setup(RETRACE_SHOW_DIR);
  for (auto _ : state) benchmark::DoNotOptimize(view::MapShow(setup));
}
BENCHMARK(BM_MapTheShow)->Unit(benchmark::kMillisecond);

}  // namespace
