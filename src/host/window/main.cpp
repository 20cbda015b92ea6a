// retrace: the show in a desktop window with sound, on the emulated PC in real time.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "host/run/run_show.h"
#include "host/trace/trace.h"
#include "host/window/clock.h"
#include "host/window/frontend.h"
#include "host/window/sound.h"
#include "host/window/window.h"

namespace {

// The front end's own failures, apart from the show's status (always 0).
constexpr int kUsageStatus = 2;
constexpr int kUnavailableStatus = 3;

constexpr const char* kUsage =
    "usage: retrace [--gain DB] [--trace FILE]\n"
    "Plays the show in the current directory in a window with sound.\n"
    "  --gain DB     the level after the card's line output (default 12.6; 0 is the card's own)\n"
    "  --trace FILE  the trace of the run, as retrace-record writes it (its times follow\n"
    "                the host's clock)\n"
    "To record the show instead: retrace-record --help\n";

void installStopHandlers() {
  struct sigaction sa{};
  sa.sa_handler = window::Frontend::noteStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string_view> tracePath;
  double gain = host::audio::kDefaultGainDb;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--trace" && i + 1 < argc) {
      tracePath = argv[++i];
    } else if (a.starts_with("--trace=") && a.size() > 8) {
      tracePath = a.substr(8);
    } else if (a == "--gain" && i + 1 < argc) {
      char* end = nullptr;
      gain = std::strtod(argv[++i], &end);
      if (*argv[i] == '\0' || *end != '\0' || !(gain >= -60 && gain <= 40)) {
        std::fprintf(stderr, "retrace: --gain takes decibels from -60 to 40, not %s\n%s", argv[i], kUsage);
        return kUsageStatus;
      }
    } else {
      std::fprintf(stderr, "retrace: %s: %s\n%s", argv[i], a == "--trace" || a == "--gain" ? "needs a value" : "unknown option", kUsage);
      return kUsageStatus;
    }
  }
  installStopHandlers();

  std::unique_ptr<host::TraceFile> trace;
  if (tracePath) {
    trace = std::make_unique<host::TraceFile>();
    if (std::string e = trace->open(*tracePath); !e.empty()) {
      std::fprintf(stderr, "retrace: %s\n", e.c_str());
      return kUsageStatus;
    }
  }
  std::unique_ptr<window::Window> win;
  std::unique_ptr<window::Sound> sound;
  try {
    win = std::make_unique<window::Window>();
    sound = std::make_unique<window::Sound>(gain);
  } catch (const window::Unavailable& e) {
    std::fprintf(stderr, "retrace: %s. Record the show to a file instead: retrace-record --video show.mp4\n", e.what());
    return kUnavailableStatus;
  }

  // The machine's clock starts now, with the window and the sound ready.
  const host::ShowSetup setup;
  window::Frontend frontend(*win, sound.get(), trace.get());
  host::Show show(setup, frontend, std::make_unique<window::WindowClock>());
  frontend.watch(show.machine());
  if (trace) trace->start(setup.card);
  sound->start();
  pc::RunResult result = show.run();
  std::fflush(stdout);
  sound->drain();
  if (frontend.forcedEnd()) {
    std::fprintf(stderr, "retrace: the show did not end on the key press; stopped\n");
    return window::Frontend::stopSignal() ? 128 + window::Frontend::stopSignal() : 1;
  }
  if (trace) {
    trace->end(result.endTime, result.exitCode);
    if (std::string e = trace->commit(); !e.empty()) {
      std::fprintf(stderr, "retrace: %s\n", e.c_str());
      return kUsageStatus;
    }
  }
  return result.exitCode;
}
