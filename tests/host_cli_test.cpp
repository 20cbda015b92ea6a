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
    EXPECT_EQ(CommandOutput(std::string(p.path) + " --version", &status), std::string("retrace ") + RETRACE_VERSION + "\n") << p.name;
    EXPECT_EQ(status, 0) << p.name;
    const std::string help = CommandOutput(std::string(p.path) + " --help", &status);
    EXPECT_EQ(status, 0) << p.name;
    EXPECT_NE(help.find("Statuses: 0 "), std::string::npos) << p.name;
    EXPECT_NE(help.find("2 a bad command line"), std::string::npos) << p.name;
    const std::string error = CommandOutput(std::string(p.path) + " --no-such-option 2>&1 >/dev/null", &status);
    EXPECT_EQ(status, host::cli::kStatusUsage) << p.name;
    EXPECT_EQ(error.rfind(std::string(p.name) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find("(usage: " + std::string(p.name) + " "), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), error.size() - 1) << error;
  }
}

// An option given more times than it takes values is refused by every program in its own
// words, where one was silently taken over the other; so is a word that names no command.
TEST(CommandLine, AnOptionGivenTwiceOrACommandThatIsNoneIsRefused) {
  struct Case {
    const char* name;
    std::string args;
    std::string says;
  };
  std::vector<Case> cases;
#ifdef RETRACE_WINDOW
  cases.push_back({RETRACE_WINDOW, "--check --gain 3 --gain=4", "retrace: --gain is given twice (3 and 4): give it once"});
#endif
#ifdef RETRACE_RECORD
  cases.push_back({RETRACE_RECORD, "--wav=x.wav --wav=y.wav", "retrace-record: --wav is given twice (x.wav and y.wav): give it once"});
  cases.push_back({RETRACE_RECORD, "--trace t --gain 1 --gain 2 --gain 3", "retrace-record: --gain is given 3 times (1, 2 and 3): give it once"});
#endif
#ifdef RETRACE_MAKE
  cases.push_back({RETRACE_MAKE, "picture a.png b.tga --fit crop --fit letterbox", "retrace-make: --fit is given twice (crop and letterbox)"});
  cases.push_back({RETRACE_MAKE, "bogus", "retrace-make: bogus is not a command: the commands are picture, module, show or page"});
#endif
  ASSERT_FALSE(cases.empty());
  TempDir dir;
  for (const Case& c : cases) {
    int status = -1;
    const std::string error = CommandOutput("cd " + dir.path.string() + " && " + c.name + " " + c.args + " 2>&1 >/dev/null", &status);
    EXPECT_EQ(status, host::cli::kStatusUsage) << c.args;
    EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << c.args;
  }
}

#ifdef RETRACE_MAKE
// retrace-make's own words: the statuses each command can give, and an output whose name
// says another format refused with nothing written (a picture is a TGA, a module an S3M).
TEST(CommandLine, MakeSaysItsStatusesAndFollowsTheNames) {
  int status = -1;
  for (const auto& [command, statuses] : {std::pair{"picture", "Statuses: 0 made; 2 "}, std::pair{"module", "Statuses: 0 made; 1 a module cut short"}}) {
    const std::string help = CommandOutput(std::string(RETRACE_MAKE) + " " + command + " --help", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(help.find(statuses), std::string::npos) << help;
    EXPECT_EQ(help.find("1 a show made"), std::string::npos) << help;
  }
  EXPECT_NE(CommandOutput(std::string(RETRACE_MAKE) + " show --help").find("1 a show made with problems"), std::string::npos);
  TempDir dir;
  const std::string show = SHOWGEN_SHOW_DIR;
  struct Case {
    std::string args, out;
    int status;
  };
  for (const Case& c : {Case{"picture " + show + "/e.tga", "out.png", 2}, Case{"module " + show + "/happo.s3m", "x.mod", 2},
                        Case{"picture " + show + "/e.tga", "e.TGA", 0}, Case{"module " + show + "/happo.s3m", "x.s3m", 0}}) {
    const std::string error = CommandOutput(std::string(RETRACE_MAKE) + " " + c.args + " " + (dir / c.out).string() + " 2>&1", &status);
    EXPECT_EQ(status, c.status) << c.out << ": " << error;
    EXPECT_EQ(std::filesystem::exists(dir / c.out), c.status == 0) << c.out;
    if (c.status) {
      EXPECT_NE(error.find(c.out + ": the name says "), std::string::npos) << error;
    }
  }
}
#endif

TEST(CommandLine, NumbersSecondsAndGainTakeTheWholeTextWithinTheirRanges) {
  struct Case {
    const char* text;
    std::optional<double> number, seconds, gain;
  };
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
