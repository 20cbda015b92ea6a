// retrace: the show in a desktop window with sound, on the emulated PC, paced by its sound.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/check/check.h"
#include "host/cli/command_line.h"
#include "host/run/run_show.h"
#include "host/run/stop_signals.h"
#include "host/trace/trace.h"
#include "host/stage/stage.h"
#include "host/view/marks.h"
#include "host/view/viewer.h"
#include "app/window/window_host.h"
#include "app/window/message.h"
#include "app/window/sound.h"
#include "app/window/window.h"

namespace {

using host::cli::kStatusUsage;
using host::cli::kStatusUnavailable;
constexpr int kShowFailedStatus = host::cli::kStatusNotAsMeant;  // the show ended while loading
constexpr double kMessageSeconds = 10;  // how long the window shows why the show could not play

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Plays the show in a window with sound. SHOW is a folder with the show's five files, or a\n"
               "module file (played with the pictures of its own folder where all four are there, else\n"
               "with the default show's). Alt+Enter or F11 toggles full screen; Space pauses, Left and Right\n"
               "seek 5 s (with Shift 30 s), Home goes to the start, PageUp, PageDown and the digits to orders,\n"
               "P to the next still picture, . and , step a frame while paused, [ ] and \\ mark and clear a loop,\n"
               "F12 saves a screenshot, + - and M set the volume, Tab or I shows the overlay, S whole-number\n"
               "scaling; any other key ends the show.",
               "retrace");
  app.footer("Statuses: 0 the show ran; 1 it ended while loading (the line before says why), its module cannot be\n"
             "played (cut short, damaged, too large), or --check found a problem; 2 a bad command line or a trace\n"
             "that cannot be written; 3 no window or sound device;\n"
             "128 + N signal N stopped a show that did not end on the key it pressed.\n");
  std::string show = ".", trace, gainText;
  bool fullscreen = false, noSound = false, checkOnly = false, strict = false, calm = false;
  host::cli::CommandLine line("retrace", "[OPTIONS] [SHOW]", "play the show in a window with sound");
  line.offer(app.add_option("SHOW", show, host::cli::kUnnamedShowHelp), host::cli::ShowOffer());
  app.add_option("--gain", gainText, host::audio::GainOptionHelp())->type_name("DB");
  app.add_option("--trace", trace, "the trace of the run, as retrace-record writes it")
      ->type_name("FILE");
  app.add_flag("--fullscreen", fullscreen, "start in full screen");
  app.add_flag("--no-sound", noSound, "play without sound: no sound device is needed");
  app.add_flag("--strict", strict, "the show's own rules to the letter: only the player's own commands, the end as the song passes order 14, and every key but Alt+Enter and F11 the show's");
  app.add_flag("--calm", calm, "at most three flashes of light a second, for viewers sensitive to them (the sound as ever)");
  app.add_flag("--check", checkOnly, "only say what is wrong with the show: status 0 when it will play as meant, 1 otherwise");
  line.file(host::cli::kDefaultShowPlace, host::cli::kDefaultShowMeaning);
  line.file("~/.config/retrace/window", "the scaling chosen with S, whole-number or fit ($XDG_CONFIG_HOME/retrace/window where that is set)");
  if (auto status = line.parse(app, argc, argv)) return *status;
  double gain = host::audio::kDefaultGainDb;
  if (app.count("--gain")) {
    auto g = host::cli::ParseGain(gainText);
    if (!g) return line.usageError(host::cli::GainError(gainText));
    gain = *g;
  }
  if (app.count("--trace") && trace.empty()) return line.usageError("--trace needs a file");
  host::ShowSetup setup;
  setup.strict = strict;
  if (!app.count("SHOW")) {
    std::string note;
    show = host::UnnamedShow(strict, host::DefaultShowDir(), &note).string();
    if (!note.empty()) std::fprintf(stderr, "retrace: %s\n", note.c_str());
  }
  if (std::string e = host::ResolveShow(show, host::DefaultShowDir(), setup); !e.empty()) {
    std::fprintf(stderr, "retrace: %s\n", e.c_str());
    return kStatusUsage;
  }
  // What is wrong with the show, before it runs, from its files and a run in virtual time
  // (a fraction of a second); it then runs as the PC would run it all the same.
  // Where the orders start, for the viewer's keys, from the same run.
  view::OrderMapper orders;
  const std::vector<host::Finding> findings = host::CheckShow(setup, true, nullptr, checkOnly ? nullptr : &orders);
  for (const host::Finding& f : findings)
    if (!f.info || checkOnly) std::fprintf(stderr, "retrace: %s\n", f.text.c_str());
  if (checkOnly) return host::HasProblem(findings) ? kShowFailedStatus : 0;
  if (!setup.refused.empty()) return kShowFailedStatus;  // nothing to play: said above
  host::StopSignals stopSignals;
  view::Viewer viewer(orders.map());
  viewer.setWholeScaling(window::LoadWholeScaling());

  std::unique_ptr<host::TraceFile> traceFile;
  if (!trace.empty()) {
    traceFile = std::make_unique<host::TraceFile>();
    if (std::string e = traceFile->open(trace); !e.empty()) {
      std::fprintf(stderr, "retrace: %s\n", e.c_str());
      return kStatusUsage;
    }
  }
  std::unique_ptr<window::Window> win;
  std::unique_ptr<window::Sound> sound;
  try {
    win = std::make_unique<window::Window>();
    if (!noSound) sound = std::make_unique<window::Sound>(gain);
  } catch (const window::Unavailable& e) {
    std::fprintf(stderr, "retrace: %s. %s\n", e.what(),
                 win ? "Play without sound (--no-sound), or record the show: retrace-record --video show.mp4"
                     : "Record the show to a file instead: retrace-record --video show.mp4");
    return kStatusUnavailable;
  }
  if (fullscreen) win->toggleFullscreen();
  win->setViewerKeys(!strict);

  window::WindowOutlet outlet(*win, sound.get(), traceFile.get());
  outlet.setCalm(calm);
  if (!calm) std::fprintf(stderr, "retrace: warning: the show flashes quickly at times; --calm keeps it to three flashes a second\n");
  host::Stage stage(outlet, &viewer);
  outlet.on(stage);
  if (traceFile) traceFile->start(setup.card);
  // The machine runs in virtual time, paced by the sound device, from the first run on, the
  // window and the sound ready. A seek back ends a run: the next catches up from the start.
  const pc::RunResult result = stage.run(setup, [&outlet] { return outlet.time(); });
  std::fflush(stdout);
  outlet.finish();
  if (sound) sound->drain();
  if (result.stopped) {
    std::fprintf(stderr, "retrace: the show did not end on the key press; stopped\n");
    return stopSignals.caught() ? host::cli::SignalStatus(host::StopSignals::last()) : kShowFailedStatus;
  }
  if (traceFile) {
    traceFile->end(result.endTime, result.exitCode);
    if (std::string e = traceFile->commit(); !e.empty()) {
      std::fprintf(stderr, "retrace: %s\n", e.c_str());
      return kStatusUsage;
    }
  }
  if (std::string e = host::LoadingFailure(result); !e.empty()) {
    std::fprintf(stderr, "retrace: %s\n", e.c_str());
    // The window says it too, after what the show wrote, as the PC's screen would.
    std::string text = outlet.consoleText();
    if (!text.empty() && text.back() != '\n') text += '\n';
    e[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(e[0])));
    text += e + "\n\nAny key closes the window.";
    window::ShowMessage(*win, text, kMessageSeconds);
    return kShowFailedStatus;
  }
  return result.exitCode;
}
