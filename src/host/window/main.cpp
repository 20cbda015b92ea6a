// retrace: the show in a desktop window with sound, on the emulated PC in real time.
#include <csignal>
#include <cstdio>
#include <memory>

#include "demo/demo.h"
#include "host/window/frontend.h"
#include "host/window/sound.h"
#include "host/window/window.h"
#include "pc/gf1.h"
#include "pc/machine.h"

namespace {

// The front end's own failures, apart from the show's status (always 0).
constexpr int kUsageStatus = 2;
constexpr int kUnavailableStatus = 3;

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
  if (argc > 1) {
    std::fprintf(stderr,
                 "usage: %s\n"
                 "Plays the show in the current directory in a window; it takes no arguments.\n"
                 "To record it instead: retrace-record --help\n",
                 argv[0]);
    return kUsageStatus;
  }
  installStopHandlers();

  std::unique_ptr<window::Window> win;
  std::unique_ptr<window::Sound> sound;
  try {
    win = std::make_unique<window::Window>();
    sound = std::make_unique<window::Sound>();
  } catch (const window::Unavailable& e) {
    std::fprintf(stderr, "retrace: %s. Record the show to a file instead: retrace-record --video show.mp4\n", e.what());
    return kUnavailableStatus;
  }

  // The machine's clock starts now, with the window and the sound ready.
  pc::Machine machine(".", std::make_unique<pc::HostTime>());
  auto card = std::make_unique<pc::Gf1>(pc::Gf1::kDefaultBase);
  pc::Gf1* chip = card.get();
  chip->setSink(sound.get());
  machine.attach(std::move(card));
  window::Frontend frontend(machine, *win, sound.get(), chip);
  machine.setFrameSink(&frontend);
  machine.setConsole(&frontend);
  sound->start();
  pc::RunResult result = machine.run(DemoMain);
  std::fflush(stdout);
  if (frontend.forcedEnd()) {
    std::fprintf(stderr, "retrace: the show did not end on the key press; stopped\n");
    return window::Frontend::stopSignal() ? 128 + window::Frontend::stopSignal() : 1;
  }
  return result.exitCode;
}
