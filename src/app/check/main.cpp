// retrace-check SHOW: what is wrong with a show, one line each on standard error; status 0
// when it will play as its files mean, 1 when not, 2 for a bad command line.
#include <cstdio>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "host/check/check.h"
#include "host/cli/command_line.h"

// The options are bound to the locals below and filled by line.parse. ResolveShow then turns SHOW
// into a setup, CheckShow judges that setup, and its findings decide the exit status.
int main(int argc, char** argv) {
  CLI::App app("Says what is wrong with a show, one line for each finding, and plays it in virtual time to\n"
               "see where the song ends and which instruments drive the effects. SHOW is a folder with the\n"
               "show's five files, or a module file. Status 0: the show will play as its files mean; 1: not.",
               "retrace-check");
  app.footer("Statuses: 0 the show will play as its files mean; 1 it will not; 2 a bad command line.\n");
  std::string show = ".";
  bool strict = false, instruments = false;
  host::cli::CommandLine line("retrace-check", "[SHOW]", "say what is wrong with a show");
  line.offer(app.add_option("SHOW", show, "the show: a folder or a module file (default: the current folder)"), host::cli::ShowOffer());
  app.add_flag("--instruments", instruments,
               "also list each of the module's instruments with its name and how often the show strikes it, to choose "
               "the effects' instruments by (retrace-make module --effects)");
  app.add_flag("--strict", strict, "the show's own rules to the letter: only the player's own commands, and the end as the song passes order 14");
  line.file(host::cli::kDefaultShowPlace, host::cli::kDefaultShowMeaning);
  // A status here means the run ends at the command line, before any show is looked for.
  if (auto status = line.parse(app, argc, argv)) return *status;
  host::ShowSetup setup;
  setup.strict = strict;
  // An empty string means the show was found. Anything else is the reason it was not, and counts
  // as a bad command line because there is nothing to check.
  if (std::string e = host::ResolveShow(show, host::DefaultShowDir(), setup); !e.empty()) {
    std::fprintf(stderr, "retrace-check: %s\n", e.c_str());
    return host::cli::kStatusUsage;
  }
  std::optional<host::PlayReport> played;
  // The play report is asked for only when the instrument list needs it. `played` may still be
  // empty afterwards, so InstrumentList is given null in that case.
  const auto findings = host::CheckShow(setup, true, instruments ? &played : nullptr);
  for (const host::Finding& f : findings) std::fprintf(stderr, "retrace-check: %s\n", f.text.c_str());
  // The list goes to standard output and the findings to standard error, so the list can be piped
  // on its own.
  if (instruments)
    for (const std::string& entry : host::InstrumentList(setup, played ? &*played : nullptr)) std::printf("%s\n", entry.c_str());
  // A finding can be printed and still leave status 0: HasProblem decides, not the number of
  // lines.
  return host::HasProblem(findings) ? host::cli::kStatusNotAsMeant : host::cli::kStatusDone;
}
