// A seek in the viewer: the show run from its start in virtual time, nothing mixed or drawn,
// up to the moment sought, where the front end would go live. The farthest moment is the
// dearest; the map of the orders is made once, as a front end makes it.
#include <benchmark/benchmark.h>

#include "host/run/run_show.h"
#include "host/stage/stage.h"
#include "host/view/marks.h"
#include "host/view/viewer.h"

namespace {

// Listens as a front end with sound does; ends the run at the first frame it is shown.
class FirstFrame final : public host::Outlet {
 public:
  pc::Machine* machine = nullptr;
  void begin(host::Show& show, bool) override { machine = &show.machine(); }
  bool hears() const override { return true; }
  void picture(const pc::Frame&) override { machine->requestStop(); }
  void console(std::string_view) override {}
};

void BM_SeekFromTheStart(benchmark::State& state) {
  const host::ShowSetup setup(RETRACE_SHOW_DIR);
  const view::ShowMap map = view::MapShow(setup);
  const pc::Time end = map.end - pc::secondsToTime(1.0);
  const pc::Time target = state.range(0) < 0 ? end : pc::secondsToTime(static_cast<double>(state.range(0)));
  for (auto _ : state) {
    FirstFrame front;
    view::Viewer viewer(map);
    viewer.seekTo(target);
    host::Stage stage(front, &viewer);
    benchmark::DoNotOptimize(stage.run(setup));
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
