// A seek as the viewer makes it, natively or under node (the same program built both ways,
// so bench/seek-compare can set the two side by side): the show run from its start in
// virtual time, nothing mixed and no frame handed on, up to a moment (the show's last second
// unless SECONDS is given), where a front end would go live; each run timed alone. Beside it,
// for where the time goes: the same seek without the card (what is left is the show's own
// work: its drawing, its player and the machine), and the map of the orders a front end
// makes once before the first seek.
//
//   seek_time SHOW_DIR [RUNS [SECONDS]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "host/run/run_show.h"
#include "host/view/marks.h"
#include "host/stage/stage.h"
#include "host/view/viewer.h"

namespace {

// Listens as a front end with sound does; ends the run at the first frame it is shown.
class FirstFrame final : public host::Outlet {
 public:
  pc::Machine* machine = nullptr;
  pc::Time shown = pc::kNever;
  void begin(host::Show& show, bool) override { machine = &show.machine(); }
  bool hears() const override { return true; }
  void picture(const pc::Frame& f) override {
    shown = f.time;
    machine->setTimeLimit(machine->now());
  }
  void console(std::string_view) override {}
};

// One seek from the start to `target`: when the first frame came, in machine time.
pc::Time Seek(const host::ShowSetup& setup, const view::ShowMap& map, pc::Time target) {
  FirstFrame front;
  view::Viewer viewer(map);
  viewer.seekTo(target);
  host::Stage stage(front, &viewer);
  stage.run(setup);
  return front.shown;
}

double g_first = 0;  // the first run of the last Median, the process still cold

template <class F>
double Median(int runs, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  g_first = ms.front();
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: seek_time SHOW_DIR [RUNS [SECONDS]]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const host::ShowSetup setup(argv[1]);
  view::ShowMap map;
  const double mapping = Median(runs, [&] { map = view::MapShow(setup); });
  const double firstMapping = g_first;
  if (map.end == 0 || map.end == pc::kNever) {
    std::fprintf(stderr, "seek_time: the show in %s did not play\n", argv[1]);
    return 1;
  }
  const pc::Time target = argc > 3 ? pc::secondsToTime(std::atof(argv[3])) : map.end - pc::secondsToTime(1.0);
  pc::Time landed = pc::kNever;
  const double seek = Median(runs, [&] { landed = Seek(setup, map, target); });
  if (landed == pc::kNever) {
    std::fprintf(stderr, "seek_time: the show ended before %.1f s\n", pc::timeToSeconds(target));
    return 1;
  }
  host::ShowSetup silent = setup;
  silent.card.reset();
  const double noCard = Median(runs, [&] { Seek(silent, map, target); });
  std::printf("seek to %.1f s: median %.1f ms of %d runs; without the card %.1f ms; mapping the orders %.1f ms (the first %.1f ms)\n",
              pc::timeToSeconds(landed), seek, runs, noCard, mapping, firstMapping);
  return 0;
}
