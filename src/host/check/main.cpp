// retrace-check SHOW: what is wrong with a show, one line each on standard error; status 0
// when it will play as its files mean, 1 when not, 2 for a bad command line.
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "host/check/check.h"

int main(int argc, char** argv) {
  CLI::App app("Says what is wrong with a show, one line for each finding, and plays it in virtual time to\n"
               "see where the song ends and which instruments drive the effects. SHOW is a folder with the\n"
               "show's five files, or a module file. Status 0: the show will play as its files mean; 1: not.",
               "retrace-check");
  app.set_version_flag("--version", "retrace 0.2");
  std::string show = ".";
  bool strict = false, instruments = false;
  app.add_option("SHOW", show, "the show: a folder or a module file (default: the current folder)");
  app.add_flag("--instruments", instruments,
               "also list each of the module's instruments with its name and how often the show strikes it, to choose "
               "the effects' instruments by (retrace-make module --effects)");
  app.add_flag("--strict", strict, "the show's own rules to the letter: only the player's own commands, and the end as the song passes order 14");
  // Help and version requests arrive as exceptions that derive from ParseError, so their handlers
  // must come first: caught by the last one, --help would be reported as an error with status 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "retrace-check: %s (--help lists the options)\n", e.what());
    return 2;
  }
  host::ShowSetup setup;
  // Set before ResolveShow gets the setup by reference, so the choice is already in it when the
  // show is looked up.
  setup.strict = strict;
  if (std::string e = host::ResolveShow(show, host::DefaultShowDir(), setup); !e.empty()) {
    std::fprintf(stderr, "retrace-check: %s\n", e.c_str());
    return 2;
  }
  const auto findings = host::CheckShow(setup);
  for (const host::Finding& f : findings) std::fprintf(stderr, "retrace-check: %s\n", f.text.c_str());
  // The list goes to standard output and the findings to standard error, so either can be
  // redirected alone. No PlayReport is passed, so the list does not reuse the run CheckShow made.
  if (instruments)
    for (const std::string& line : host::InstrumentList(setup)) std::printf("%s\n", line.c_str());
  // Notes are printed like problems but leave the status at 0.
  return host::HasProblem(findings) ? 1 : 0;
}
