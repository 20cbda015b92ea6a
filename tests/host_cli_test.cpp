// The programs' shared command line: one version, one style of usage error, statuses in
// every help, and the number parsers behind --gain and the seconds options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/cli/command_line.h"
#include "host/cli/version.h"
#include "host_tools.h"

namespace {

struct Program {
  const char* path;
  const char* name;
};

// Holds just the programs whose path the build defines, so the list can be empty; the test asserts
// that it is not, or its loop would pass without checking anything.
std::vector<Program> Programs() {
  return {
#ifdef RETRACE_WINDOW
      {RETRACE_WINDOW, "retrace"},
#endif
#ifdef RETRACE_RECORD
      {RETRACE_RECORD, "retrace-record"},
#endif
#ifdef RETRACE_CHECK
      {RETRACE_CHECK, "retrace-check"},
#endif
#ifdef RETRACE_MAKE
      {RETRACE_MAKE, "retrace-make"},
#endif
  };
}

TEST(CommandLine, EveryProgramSaysTheBuildsVersionAndItsStatusesAndFailsInOneStyle) {
  ASSERT_FALSE(Programs().empty());
  for (const Program& p : Programs()) {
    int status = -1;
    // The version line begins with "retrace" for every program, while the error line further down
    // must begin with the program's own name.
    EXPECT_EQ(CommandOutput(std::string(p.path) + " --version", &status), std::string("retrace ") + RETRACE_VERSION + "\n") << p.name;
    EXPECT_EQ(status, 0) << p.name;
    const std::string help = CommandOutput(std::string(p.path) + " --help", &status);
    EXPECT_EQ(status, 0) << p.name;
    EXPECT_NE(help.find("Statuses: 0 "), std::string::npos) << p.name;
    EXPECT_NE(help.find("2 a bad command line"), std::string::npos) << p.name;
    // The order of the redirections matters: stderr first takes over the captured output, then
    // stdout is thrown away. Reversed, both would vanish.
    const std::string error = CommandOutput(std::string(p.path) + " --no-such-option 2>&1 >/dev/null", &status);
    EXPECT_EQ(status, host::cli::kStatusUsage) << p.name;
    EXPECT_EQ(error.rfind(std::string(p.name) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find("(usage: " + std::string(p.name) + " "), std::string::npos) << error;
    // The first newline is also the last character, so the message is a single line.
    EXPECT_EQ(error.find('\n'), error.size() - 1) << error;
  }
}

TEST(CommandLine, NumbersSecondsAndGainTakeTheWholeTextWithinTheirRanges) {
  struct Case {
    const char* text;
    // An empty optional means that the parser must refuse the text.
    std::optional<double> number, seconds, gain;
  };
  // "-60.5" shows the three ranges apart: a number, but negative for seconds and below -60 for
  // gain. A leading space is accepted and a trailing letter is not; "1e999" overflows and is
  // refused even as a plain number.
  const Case cases[] = {
      {"12.5", 12.5, 12.5, 12.5},  {"0", 0.0, 0.0, 0.0},          {"-60", -60.0, {}, -60.0},
      {"40", 40.0, 40.0, 40.0},    {"40.01", 40.01, 40.01, {}},   {"-60.5", -60.5, {}, {}},
      {"1e9", 1e9, 1e9, {}},       {"2e9", 2e9, {}, {}},           {"", {}, {}, {}},
      {"3s", {}, {}, {}},          {" 3", 3.0, 3.0, 3.0},          {"nan", {}, {}, {}},
      {"inf", {}, {}, {}},         {"1e999", {}, {}, {}},          {"loud", {}, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::cli::ParseNumber(c.text), c.number) << c.text;
    EXPECT_EQ(host::cli::ParseSeconds(c.text), c.seconds) << c.text;
    EXPECT_EQ(host::cli::ParseGain(c.text), c.gain) << c.text;
  }
  EXPECT_EQ(host::cli::GainError("99"), "--gain takes decibels from -60 to 40, not 99");
}

}  // namespace
