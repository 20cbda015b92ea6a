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
#include "host/stage/stage.h"
#include "host/view/marks.h"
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

// The window's outlet, with the overlay turned on at `from` and the processor's time taken
// from there to `until`, where the run ends.
class Timer final : public host::Outlet {
 public:
  Timer(host::Outlet& inner, view::Viewer& viewer, bool on, double from, double until)
      : inner_(inner), viewer_(viewer), on_(on), from_(from), until_(until) {}
  void begin(host::Show& show, bool again) override { inner_.begin(show, again); }
  void picture(const pc::Frame& f) override { inner_.picture(f); }
  bool hears() const override { return inner_.hears(); }
  void soundRate(double hz) override { inner_.soundRate(hz); }
  void sound(const std::int16_t* s, std::size_t n) override { inner_.sound(s, n); }
  void console(std::string_view text) override { inner_.console(text); }
  void keyStored(pc::Time at) override { inner_.keyStored(at); }
  void record(const pc::TraceRecord& r, pc::Time t) override {
    inner_.record(r, t);
    if (!std::holds_alternative<pc::TraceFrame>(r)) return;
    const double at = pc::timeToSeconds(t);
    if (started_ < 0 && at >= from_) {
      viewer_.setOverlay(on_);  // as Tab does
      started_ = CpuSeconds();
    } else if (started_ >= 0 && spent < 0 && at >= until_) {
      spent = CpuSeconds() - started_;
      stage->endRun();
    }
  }
  std::uint64_t shownFrame() const override { return inner_.shownFrame(); }
  void cutSound() override { inner_.cutSound(); }
  void letGo() override { inner_.letGo(); }
  void drawAtOnce(std::uint64_t frame) override { inner_.drawAtOnce(frame); }
  void warm(std::uint64_t framesAtRate) override { inner_.warm(framesAtRate); }
  void warmed() override { inner_.warmed(); }
  void levelChanged() override { inner_.levelChanged(); }
  void scalingChanged() override { inner_.scalingChanged(); }
  void screenshot(std::uint64_t frame) override { inner_.screenshot(frame); }
  bool waitPaused() override { return inner_.waitPaused(); }

  host::Stage* stage = nullptr;
  double spent = -1;

 private:
  host::Outlet& inner_;
  view::Viewer& viewer_;
  bool on_;
  double from_, until_, started_ = -1;
};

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
  window::WindowOutlet outlet(*win, sound.get());
  Timer timer(outlet, viewer, on, from, until);
  host::Stage stage(timer, &viewer);
  outlet.on(stage);
  timer.stage = &stage;
  stage.run(setup, [&outlet] { return outlet.time(); });
  const double spent = timer.spent;
  if (spent < 0) {
    std::fprintf(stderr, "window_overlay: the show ended before %.1f s\n", until);
    return 1;
  }
  std::printf("overlay %s: %.3f s of the processor over %.1f s of the show (%.2f %% of a core), %dx%d\n",
              on ? "on" : "off", spent, until - from, 100 * spent / (until - from), win->pictureRect().w,
              win->pictureRect().h);
  return 0;
}
