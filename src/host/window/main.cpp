// retrace: the show in a desktop window with sound, on the emulated PC in real time.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/check/check.h"
#include "host/run/run_show.h"
#include "host/run/stop_signals.h"
#include "host/trace/trace.h"
#include "host/window/clock.h"
#include "host/window/frontend.h"
#include "host/window/message.h"
#include "host/window/sound.h"
#include "host/window/window.h"

namespace {

// The front end's own statuses, apart from the show's (always 0).
constexpr int kShowFailedStatus = 1;  // the show ended while loading
// Also returned when the show cannot be resolved or the trace cannot be opened or written.
constexpr int kUsageStatus = 2;
// No window, or no sound device while sound was wanted.
constexpr int kUnavailableStatus = 3;
constexpr const char* kVersion = "retrace 0.2";
constexpr double kMessageSeconds = 10;  // how long the window shows why the show could not play

}  // namespace

// Settles whatever can fail early before anything appears: options, the show's files, then the
// trace file. Only then come the window, the sound and the machine, whose run fills most of the
// program's time. What follows the run turns its result into an exit status, and the order of
// those tests decides which status wins.
int main(int argc, char** argv) {
  CLI::App app("Plays the show in a window with sound. SHOW is a folder with the show's five files, or a\n"
               "module file (played with the pictures of its own folder where all four are there, else\n"
               "with the default show's). Alt+Enter or F11 toggles full screen; any other key ends the show.",
               "retrace");
  app.set_version_flag("--version", kVersion);
  std::string show = ".", trace, gainText;
  bool fullscreen = false, noSound = false, checkOnly = false, strict = false;
  app.add_option("SHOW", show, "the show: a folder or a module file (default: the current folder)");
  // Taken as text, so that the number and its range are checked below with a message of the
  // program's own.
  app.add_option("--gain", gainText, host::audio::GainOptionHelp())->type_name("DB");
  app.add_option("--trace", trace, "the trace of the run, as retrace-record writes it (its times follow the host's clock)")
      ->type_name("FILE");
  app.add_flag("--fullscreen", fullscreen, "start in full screen");
  app.add_flag("--no-sound", noSound, "play without sound: no sound device is needed");
  app.add_flag("--strict", strict, "the show's own rules to the letter: only the player's own commands, and the end as the song passes order 14");
  app.add_flag("--check", checkOnly, "only say what is wrong with the show: status 0 when it will play as meant, 1 otherwise");
  // CLI11 reports --help and --version by throwing, and both types derive from ParseError, so they
  // must be caught before it or they would end as usage errors.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion&) {
    std::puts(kVersion);
    return 0;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "retrace: %s (usage: retrace [OPTIONS] [SHOW]; --help lists the options)\n", e.what());
    return kUsageStatus;
  }
  double gain = host::audio::kDefaultGainDb;
  if (app.count("--gain")) {
    char* end = nullptr;
    gain = std::strtod(gainText.c_str(), &end);
    // The whole text must be a number: "-6" passes, "6dB" stops at the d. Empty text needs its own
    // test, since strtod then leaves end on the terminator. The range is written as a negated
    // "inside" so that "nan", which strtod accepts, is refused too.
    if (gainText.empty() || *end != '\0' || !(gain >= -60 && gain <= 40)) {
      std::fprintf(stderr, "retrace: --gain takes decibels from -60 to 40, not %s (usage: retrace [OPTIONS] [SHOW])\n", gainText.c_str());
      return kUsageStatus;
    }
  }
  // Further down an empty name means no trace, so one given as empty has to be caught here.
  if (app.count("--trace") && trace.empty()) {
    std::fprintf(stderr, "retrace: --trace needs a file (usage: retrace [OPTIONS] [SHOW])\n");
    return kUsageStatus;
  }
  host::ShowSetup setup;
  setup.strict = strict;
  // The error comes back as text, and an empty string means setup is filled in.
  if (std::string e = host::ResolveShow(show, host::DefaultShowDir(), setup); !e.empty()) {
    std::fprintf(stderr, "retrace: %s\n", e.c_str());
    return kUsageStatus;
  }
  // What is wrong with the show, before it runs, from its files and a run in virtual time
  // (a fraction of a second); it then runs as the PC would run it all the same.
  const std::vector<host::Finding> findings = host::CheckShow(setup);
  for (const host::Finding& f : findings)
    if (!f.info || checkOnly) std::fprintf(stderr, "retrace: %s\n", f.text.c_str());
  // Leaves before a trace file, window or sound device is opened, so --check also works on a host
  // without a display.
  if (checkOnly) return host::HasProblem(findings) ? kShowFailedStatus : 0;
  // Lives until main returns, since the status after a forced stop asks it whether a signal was
  // the cause.
  host::StopSignals stopSignals;

  std::unique_ptr<host::TraceFile> traceFile;
  if (!trace.empty()) {
    traceFile = std::make_unique<host::TraceFile>();
    // Opened before the window, so a bad path is reported without one flashing up.
    if (std::string e = traceFile->open(trace); !e.empty()) {
      std::fprintf(stderr, "retrace: %s\n", e.c_str());
      return kUsageStatus;
    }
  }
  std::unique_ptr<window::Window> win;
  std::unique_ptr<window::Sound> sound;
  // The window comes first, so in the handler a set win means it was the sound that failed, and
  // the advice differs accordingly.
  try {
    win = std::make_unique<window::Window>();
    if (!noSound) sound = std::make_unique<window::Sound>(gain);
  } catch (const window::Unavailable& e) {
    std::fprintf(stderr, "retrace: %s. %s\n", e.what(),
                 win ? "Play without sound (--no-sound), or record the show: retrace-record --video show.mp4"
                     : "Record the show to a file instead: retrace-record --video show.mp4");
    return kUnavailableStatus;
  }
  if (fullscreen) win->toggleFullscreen();

  // The machine's clock starts now, with the window and the sound ready.
  window::Frontend frontend(*win, sound.get(), traceFile.get());
  // The front end holds plain pointers to the window, sound and trace. They are declared before it
  // and so outlive it; the sound and the trace may be null.
  host::Show run(setup, frontend, std::make_unique<window::WindowClock>());
  // Must come before run(): the front end uses its machine pointer unchecked at each displayed
  // frame.
  frontend.watch(run.machine());
  if (traceFile) traceFile->start(setup.card);
  if (sound) sound->start();
  pc::RunResult result = run.run();
  std::fflush(stdout);
  if (sound) sound->drain();
  // Reached when closing was asked for again a second or more after the first request. The trace
  // is then neither ended nor committed.
  if (result.stopped) {
    std::fprintf(stderr, "retrace: the show did not end on the key press; stopped\n");
    // The shell's convention for a death by signal: SIGINT, number 2, gives 130. A stop from the
    // window alone gives 1.
    return stopSignals.caught() ? 128 + host::StopSignals::last() : 1;
  }
  if (traceFile) {
    // Done before the test for a loading failure, so a show that failed to load still leaves its
    // trace.
    traceFile->end(result.endTime, result.exitCode);
    if (std::string e = traceFile->commit(); !e.empty()) {
      std::fprintf(stderr, "retrace: %s\n", e.c_str());
      return kUsageStatus;
    }
  }
  if (std::string e = host::LoadingFailure(result); !e.empty()) {
    std::fprintf(stderr, "retrace: %s\n", e.c_str());
    // The window says it too, after what the show wrote, as the PC's screen would.
    std::string text = frontend.consoleText();
    if (!text.empty() && text.back() != '\n') text += '\n';
    // The message is not empty here, so e[0] exists. It went to stderr in lower case after the
    // program's name; in the window it starts a sentence. The cast is needed because toupper is
    // undefined for negative values.
    e[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(e[0])));
    text += e + "\n\nAny key closes the window.";
    window::ShowMessage(*win, text, kMessageSeconds);
    return kShowFailedStatus;
  }
  return result.exitCode;
}
