// The overlay's cost in the window: the show in the window in real time, as the window
// program runs it (viewer, replay, sound through SDL), its overlay turned on at FROM or left
// off, and the process's user plus system time from FROM to UNTIL (seconds of the show),
// when the run is stopped. bench/window-overlay runs it by turns; see there.
//
//   window_overlay SHOW_DIR on|off [FROM UNTIL]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "host/run/run_show.h"
#include "host/view/marks.h"
#include "host/view/replay.h"
#include "host/view/view_clock.h"
#include "host/view/viewer.h"
#include "app/window/window_host.h"
#include "app/window/sound.h"
#include "app/window/window.h"
#include "pc/machine.h"
#include "window_open.h"

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc != 3 && argc != 5) || (std::strcmp(argv[2], "on") != 0 && std::strcmp(argv[2], "off") != 0)) {
    std::fprintf(stderr, "usage: window_overlay SHOW_DIR on|off [FROM UNTIL]\n");
    return 2;
  }
  const bool on = std::strcmp(argv[2], "on") == 0;
  const double from = argc == 5 ? std::atof(argv[3]) : 2, until = argc == 5 ? std::atof(argv[4]) : 44;
  if (!(from >= 0 && until > from)) {
    std::fprintf(stderr, "window_overlay: FROM must be before UNTIL\n");
    return 2;
  }
  host::ShowSetup setup;
  if (std::string e = host::ResolveShow(argv[1], host::DefaultShowDir(), setup); !e.empty()) {
    std::fprintf(stderr, "window_overlay: %s\n", e.c_str());
    return 2;
  }
  view::Viewer viewer(view::MapShow(setup));
  std::optional<OpenWindow> opened = OpenWindowAndSound("window_overlay");
  if (!opened) return 3;
  std::unique_ptr<window::Window>& win = opened->window;
  std::unique_ptr<window::Sound>& sound = opened->sound;
  window::WindowHost windowHost(*win, sound.get());
  view::Replay replay(windowHost, viewer);
  pc::Machine* machine = nullptr;
  double started = -1, spent = -1;
  replay.watcher = [&](const pc::TraceRecord& r, pc::Time t) {
    windowHost.scope().record(r, t);
    if (!std::holds_alternative<pc::TraceFrame>(r)) return;
    const double at = pc::timeToSeconds(t);
    if (started < 0 && at >= from) {
      viewer.setOverlay(on);  // as Tab does
      started = CpuSeconds();
    } else if (started >= 0 && spent < 0 && at >= until) {
      spent = CpuSeconds() - started;
      machine->requestStop();
    }
  };
  replay.prepare();
  auto clock = std::make_unique<view::ViewClock>();
  view::ViewClock& live = *clock;
  host::Show run(setup, replay, std::move(clock));
  machine = &run.machine();
  windowHost.watch(run, viewer, replay, live);
  replay.begin(run, &live);
  sound->start();
  run.run();
  if (spent < 0) {
    std::fprintf(stderr, "window_overlay: the show ended before %.1f s\n", until);
    return 1;
  }
  std::printf("overlay %s: %.3f s of the processor over %.1f s of the show (%.2f %% of a core), %dx%d\n",
              on ? "on" : "off", spent, until - from, 100 * spent / (until - from), win->pictureRect().w,
              win->pictureRect().h);
  return 0;
}
