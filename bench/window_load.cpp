// The window under load: the show in the window in real time, watched from inside, against
// the same show in virtual time. bench/window-load runs it with the host idle and with
// every core it may use busy for a stretch of the show; see there.
//
//   window_load SHOW_DIR [FROM UNTIL]
//
// FROM and UNTIL (seconds since the start) split the report into before, during and after.
// For each part: frame callbacks per second (the show's clocks), the share of them drawn,
// the longest wait between two draws, sound underruns and how late the rows come against
// the virtual-time run, counted from the first (the music); then how the show ended
// against its end in virtual time.
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/run/run_show.h"
#include "host/stage/stage.h"
#include "app/window/window_host.h"
#include "app/window/sound.h"
#include "app/window/window.h"
#include "pc/machine.h"
#include "window_open.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Callback {
  double at;  // seconds since the run began
  std::uint64_t underruns;
  double fill;  // frames queued for the sound device
};

// Times are machine time, the recorder's in the window too; the host's clock says when.
struct Recording {
  window::Sound* sound = nullptr;
  std::vector<Callback> callbacks;
  std::vector<double> draws, rows;
  double end = 0;
};
double g_rate = 48000, g_target = 0;  // the sound device's rate and the queue's target fill

// Hands everything on to the host it watches, and notes when the show's frame callbacks,
// draws and rows came.
class Watcher final : public host::Outlet {
 public:
  Watcher(host::Outlet& inner, Recording& rec) : inner_(inner), rec_(rec) {}
  void begin(host::Show& show, bool again) override { inner_.begin(show, again); }
  void picture(const pc::Frame& f) override { inner_.picture(f); }
  bool hears() const override { return inner_.hears(); }
  void soundRate(double hz) override { inner_.soundRate(hz); }
  void sound(const std::int16_t* s, std::size_t n) override { inner_.sound(s, n); }
  void console(std::string_view) override {}
  void keyStored(pc::Time at) override { inner_.keyStored(at); }
  void record(const pc::TraceRecord& record, pc::Time now) override {
    const double at = pc::timeToSeconds(now);
    if (std::holds_alternative<pc::TraceFrame>(record)) {
      window::Sound* s = rec_.sound;
      rec_.callbacks.push_back({at, s ? s->underruns() : 0, s ? static_cast<double>(s->queued()) : 0});
    } else if (std::holds_alternative<pc::TraceDraw>(record)) {
      rec_.draws.push_back(at);
    } else if (std::holds_alternative<pc::TraceRow>(record)) {
      rec_.rows.push_back(at);
    }
    inner_.record(record, now);
  }

 private:
  host::Outlet& inner_;
  Recording& rec_;
};

Recording Reference(const std::filesystem::path& dir) {
  struct Nobody final : host::Outlet {
    void picture(const pc::Frame&) override {}
    void console(std::string_view) override {}
  } nobody;
  Recording r;
  Watcher watcher(nobody, r);
  host::Stage stage(watcher);
  r.end = pc::timeToSeconds(stage.run({dir}).endTime);
  return r;
}

struct Part {
  const char* name;
  double from, until;
};

void Report(const Recording& live, const Recording& ref, const std::vector<Part>& parts) {
  std::printf("%-7s %9s %9s %8s %9s %10s %26s\n", "part", "seconds", "frames/s", "drawn", "max wait", "underruns",
              "rows late (min/med/max ms)");
  for (const Part& p : parts) {
    double callbacks = 0, drawn = 0;
    std::uint64_t under0 = 0, under1 = 0;
    bool first = true;
    for (const Callback& c : live.callbacks) {
      if (c.at < p.from || c.at >= p.until) continue;
      if (first) under0 = c.underruns;
      first = false;
      under1 = c.underruns;
      callbacks += 1;
    }
    double lastDraw = -1, maxWait = 0;
    for (double d : live.draws) {
      if (d < p.from || d >= p.until) continue;
      if (lastDraw >= 0) maxWait = std::max(maxWait, d - lastDraw);
      lastDraw = d;
      drawn += 1;
    }
    std::vector<double> late;
    for (std::size_t i = 0; i < live.rows.size() && i < ref.rows.size(); ++i)
      if (live.rows[i] >= p.from && live.rows[i] < p.until)
        late.push_back(1000 * (live.rows[i] - ref.rows[i] - (live.rows[0] - ref.rows[0])));
    std::sort(late.begin(), late.end());
    const double span = std::min(p.until, live.end) - p.from;
    char rows[64] = "-";
    if (!late.empty())
      std::snprintf(rows, sizeof rows, "%.1f / %.1f / %.1f", late.front(), late[late.size() / 2], late.back());
    std::printf("%-7s %9.1f %9.2f %7.1f%% %7.1fms %10llu %26s\n", p.name, span, callbacks / span,
                callbacks ? 100.0 * drawn / callbacks : 0.0, 1000 * maxWait, static_cast<unsigned long long>(under1 - under0), rows);
  }
  // The sound, ten seconds at a time: underruns, and the queue against its target.
  std::printf("sound by 10 s (underruns, least queued in ms):");
  for (double t = 0; t < live.end; t += 10) {
    std::uint64_t first = 0, last = 0;
    double least = 1e9;
    bool any = false;
    for (const Callback& c : live.callbacks) {
      if (c.at < t || c.at >= t + 10) continue;
      if (!any) first = c.underruns;
      any = true;
      last = c.underruns;
      least = std::min(least, c.fill);
    }
    if (any) std::printf(" %llu/%.0f", static_cast<unsigned long long>(last - first), 1000 * least / g_rate);
  }
  std::printf("; target %.0f ms\n", 1000 * g_target / g_rate);
  std::printf("rows: %zu played, %zu in the reference; the first %.1f ms after the reference's\n", live.rows.size(),
              ref.rows.size(), live.rows.empty() || ref.rows.empty() ? 0.0 : 1000 * (live.rows[0] - ref.rows[0]));
  // A callback more than half a frame late has lost its frame: the show's clock falls behind.
  constexpr double kFrame = 1 / 70.086;
  int lost = 0;
  for (std::size_t i = 1; i < live.callbacks.size(); ++i)
    lost += static_cast<int>(std::lround((live.callbacks[i].at - live.callbacks[i - 1].at) / kFrame)) - 1;
  std::printf("frame callbacks: %zu, %zu in the reference; %d frames went without one\n", live.callbacks.size(),
              ref.callbacks.size(), lost);
  std::printf("end: %.3f s, %.3f s in the reference (%+.1f ms)\n", live.end, ref.end, 1000 * (live.end - ref.end));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: window_load SHOW_DIR [FROM UNTIL]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const double from = argc == 4 ? std::atof(argv[2]) : 1e9, until = argc == 4 ? std::atof(argv[3]) : 1e9;

  Recording ref = Reference(dir);

  std::optional<OpenWindow> opened = OpenWindowAndSound("window_load");
  if (!opened) return 3;
  std::unique_ptr<window::Window>& win = opened->window;
  std::unique_ptr<window::Sound>& sound = opened->sound;
  Recording live;
  live.sound = sound.get();
  window::WindowOutlet outlet(*win, sound.get());
  Watcher watcher(outlet, live);
  host::Stage stage(watcher);
  outlet.on(stage);
  const auto wall = Clock::now();
  pc::RunResult result = stage.run({dir}, [&outlet] { return outlet.time(); });
  const double wallSeconds = std::chrono::duration<double>(Clock::now() - wall).count();
  live.end = pc::timeToSeconds(result.endTime);

  g_rate = sound->deviceRate();
  g_target = window::kWindowLead * sound->deviceRate();
  std::printf("show %s, sound through SDL's %s driver at %d Hz\n", dir.c_str(), SDL_GetCurrentAudioDriver(),
              sound->deviceRate());
  Report(live, ref, {{"before", 0, from}, {"during", from, until}, {"after", until, 1e9}, {"all", 0, 1e9}});
  std::printf("host clock: %.3f s from the start of the run to its end\n", wallSeconds);
  std::printf("exit status %d%s\n", result.exitCode, result.stopped ? ", forced" : "");
  return 0;
}
