// The programs' shared command line: one version, one style of usage error, statuses in
// every help, and the number parsers behind --gain and the seconds options.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/cli/command_line.h"
#include "host/cli/manual.h"
#include "host/cli/version.h"
#include "host_tools.h"

namespace {

// The path is where the build put the program, and the name is what its messages must begin with.
struct Program {
  const char* path;
  const char* name;
};

// Lists only the programs whose path the build defines, so a partial build still tests what it
// has. The tests that loop over it first assert that it is not empty, or a build with none would
// pass without checking anything.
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
#ifdef RETRACE_LOUDNESS
      {RETRACE_LOUDNESS, "retrace-loudness"},
#endif
  };
}

// Quoted for the shell that CommandOutput's command lines are written for.
std::string Path(const Program& p) { return std::string("'") + p.path + "'"; }

TEST(CommandLine, EveryProgramSaysTheBuildsVersionAndItsStatusesAndFailsInOneStyle) {
  ASSERT_FALSE(Programs().empty());
  for (const Program& p : Programs()) {
    // Starts at -1 so that a status never filled in cannot pass for success.
    int status = -1;
    EXPECT_EQ(CommandOutput(std::string(p.path) + " --version", &status), std::string("retrace ") + RETRACE_VERSION + "\n") << p.name;
    EXPECT_EQ(status, 0) << p.name;
    const std::string help = CommandOutput(std::string(p.path) + " --help", &status);
    EXPECT_EQ(status, 0) << p.name;
    EXPECT_NE(help.find("Statuses: 0 "), std::string::npos) << p.name;
    EXPECT_NE(help.find("2 a bad command line"), std::string::npos) << p.name;
    // The order of the redirections matters: stderr first goes to where stdout was, which is
    // captured, and only then is stdout thrown away. What comes back is the error text alone.
    const std::string error = CommandOutput(std::string(p.path) + " --no-such-option 2>&1 >/dev/null", &status);
    EXPECT_EQ(status, host::cli::kStatusUsage) << p.name;
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(error.rfind(std::string(p.name) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find("(usage: " + std::string(p.name) + " "), std::string::npos) << error;
    // The first newline is also the last character: the whole error is one line.
    EXPECT_EQ(error.find('\n'), error.size() - 1) << error;
  }
}

// An option given more times than it takes values is refused by every program in its own
// words, where one was silently taken over the other; so is a word that names no command.
TEST(CommandLine, AnOptionGivenTwiceOrACommandThatIsNoneIsRefused) {
  // Here name is the path that is run, and says is the start of the expected message, not all of
  // it.
  struct Case {
    const char* name;
    std::string args;
    std::string says;
  };
  std::vector<Case> cases;
#ifdef RETRACE_WINDOW
  // The two spellings, a separate value and one after an equals sign, must count as the same
  // option.
  cases.push_back({RETRACE_WINDOW, "--check --gain 3 --gain=4", "retrace: --gain is given twice (3 and 4): give it once"});
#endif
#ifdef RETRACE_RECORD
  cases.push_back({RETRACE_RECORD, "--wav=x.wav --wav=y.wav", "retrace-record: --wav is given twice (x.wav and y.wav): give it once"});
  // Three or more are worded differently from two: a count, then the values joined by commas with
  // "and" before the last.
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
    // Runs inside the empty folder, so a relative output such as x.wav would land there. The
    // folder still being empty afterwards shows that the refusal came before any file was made.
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
  // Only show can end with "1 a show made with problems", so the help of the other two commands
  // must not mention it.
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
  // The wrong extensions are refused with 2, and e.TGA shows that the case of the extension does
  // not matter.
  for (const Case& c : {Case{"picture " + show + "/e.tga", "out.png", 2}, Case{"module " + show + "/happo.s3m", "x.mod", 2},
                        Case{"picture " + show + "/e.tga", "e.TGA", 0}, Case{"module " + show + "/happo.s3m", "x.s3m", 0}}) {
    const std::string error = CommandOutput(std::string(RETRACE_MAKE) + " " + c.args + " " + (dir / c.out).string() + " 2>&1", &status);
    EXPECT_EQ(status, c.status) << c.out << ": " << error;
    // The output exists exactly when the status is 0: a refusal leaves no partial file behind.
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
    // An empty optional means the parser must refuse the text.
    std::optional<double> number, seconds, gain;
  };
  // ParseNumber takes any finite number here, ParseSeconds refuses negative ones and 2e9 but takes
  // 1e9, and ParseGain keeps to -60 to 40, ends included. A leading space passes, while trailing
  // text as in "3s", an empty text, nan, inf and the overflowing 1e999 are refused by all three.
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

// Every option the help names, in the program's help and its subcommands'.
std::set<std::string> OptionsIn(const std::string& text) {
  std::set<std::string> out;
  for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
    // A "--" counts only at the start of the text or after a space, comma or newline, so dashes
    // inside a word or a longer rule are passed over.
    if (at > 0 && text[at - 1] != ' ' && text[at - 1] != ',' && text[at - 1] != '\n') continue;
    std::size_t end = at + 2;
    // A bare "--" or one before a capital is no option. The cast is needed because islower is
    // undefined for negative char values.
    if (end >= text.size() || !std::islower(static_cast<unsigned char>(text[end]))) continue;
    // The name ends at the first character that is not a lower-case letter, digit or hyphen:
    // "--wav=x.wav" gives "--wav", and "--video-size" is kept whole.
    while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) || std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '-'))
      ++end;
    out.insert(text.substr(at, end - at));
  }
  return out;
}

// The page's text as the help's: its comment left out, troff's minus signs as hyphens.
std::string Plain(std::string page) {
  if (page.rfind(".\\\"", 0) == 0) page.erase(0, page.find('\n') + 1);
  // Erases just the backslash, so "\-\-gain" becomes "--gain". Each pass removes one character, so
  // the loop ends.
  for (std::size_t at; (at = page.find("\\-")) != std::string::npos;) page.erase(at, 1);
  return page;
}

TEST(Manual, EachProgramsPageNamesEveryOptionItsHelpDoesAndReadsCleanly) {
  ASSERT_FALSE(Programs().empty());
  TempDir tmp;
  for (const Program& p : Programs()) {
    std::string help = CommandOutput(Path(p) + " --help");
    // This program keeps options under its commands, so their help is added to its own before the
    // comparison.
    if (std::string(p.name) == "retrace-make")
      for (const char* sub : {"picture", "module", "show"}) help += CommandOutput(Path(p) + " " + sub + " --help");
    int status = -1;
    const std::string page = CommandOutput(Path(p) + " --manpage", &status);
    ASSERT_EQ(status, 0) << p.name;
    // troff's minus signs as the help's hyphens
    const std::string plain = Plain(page);
    const std::set<std::string> helped = OptionsIn(help);
    // Guards the loops below: were the help's layout to change so that OptionsIn found nothing,
    // they would pass without checking anything.
    EXPECT_GE(helped.size(), 2u) << p.name;
    for (const std::string& o : helped) EXPECT_NE(plain.find(o), std::string::npos) << p.name << " " << o;
    for (const std::string& o : OptionsIn(plain)) EXPECT_TRUE(helped.count(o)) << p.name << " " << o << " is in the page only";
    EXPECT_NE(page.find(".SH EXIT STATUS\n"), std::string::npos) << p.name;
    if (HaveProgram("man")) {
      // The temporary stream is closed at the end of this statement, so man reads a complete file.
      std::ofstream(tmp / "page.1") << page;
      // Only the warnings on stderr are captured and the formatted page is discarded, so an empty
      // string means that man had nothing to complain about.
      EXPECT_EQ(CommandOutput("MANWIDTH=80 man --warnings=all -l '" + (tmp / "page.1").string() + "' 2>&1 >/dev/null"), "") << p.name;
    }
  }
}

TEST(Manual, TextIsTroffsOwnWhateverItHolds) {
  // Holds what troff would take as its own: a full stop and a quote at the start of a line, a
  // backslash and minus signs. It also has a single newline, which must become a space, and a
  // blank line, which must become .PP.
  CLI::App app(".s3m files first\nthen a back\\slash, -60 dB and\n\n'quoted' on a new paragraph", "prog");
  app.add_option("--level", "-1 to 1, or \\off")->type_name("DB");
  host::cli::ManualText text{"prog-x", "do a thing", "[OPTIONS]", {}, {}};
  const std::string page = host::cli::ManPage(app, text);
  // The zero-width \& keeps a leading full stop or quote from starting a request, and \e prints a
  // backslash.
  EXPECT_NE(page.find("\n\\&.s3m files first then a back\\eslash, \\-60 dB and\n.PP\n\\&'quoted' on"), std::string::npos) << page;
  EXPECT_NE(page.find("\\fB\\-\\-level\\fR \\fIDB\\fR\n\\-1 to 1, or \\eoff\n"), std::string::npos) << page;
  EXPECT_NE(page.find(".SH NAME\nprog\\-x \\- do a thing\n"), std::string::npos) << page;
  // No line starts a request of its own but the page's macros.
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    // A text line shielded by \& starts with a backslash, so it is passed over here; what remains
    // must be one of the macros listed below.
    if (line.empty() || (line[0] != '.' && line[0] != '\'')) continue;
    const std::string request = line.substr(0, line.find(' '));
    EXPECT_TRUE(std::set<std::string>({".TH", ".SH", ".SS", ".TP", ".PP", ".B", ".BR", ".I", ".\\\""}).count(request)) << line;
  }
}

// What bash offers at the last of `words` (the program's name first), in `folder`.
std::string Offered(const Program& p, const std::filesystem::path& folder, const std::vector<std::string>& words) {
  std::string args;
  for (const std::string& w : words) args += " '" + w + "'";
  // The script goes to the parent of the folder, where it cannot appear among the files offered.
  // In bash the "_" fills $0 and the words become "$@"; the completion function's name is read out
  // of complete -p and called with the last word as the current one. The offers come back sorted
  // bytewise, each followed by a space, so no offer at all gives a single space.
  return CommandOutput("cd '" + folder.string() + "' && " + Path(p) + " --bash-completion > ../completion && bash -c '"
                       "source ../completion; COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                       "fn=$(complete -p \"$1\" | sed -E \"s/.*-F ([^ ]+) .*/\\1/\"); $fn; "
                       "printf \"%s\\n\" \"${COMPREPLY[@]}\" | LC_ALL=C sort | tr \"\\n\" \" \"' _" +
                       args);
}

TEST(Completion, OffersWhatEachOptionAndArgumentTakes) {
  TempDir tmp;
  // A folder below the temporary one, since Offered writes its script one level up.
  const std::filesystem::path here = tmp / "here";
  std::filesystem::create_directories(here / "sub");
  for (const char* f : {"a.mp4", "B.MKV", "c.wav", "d.s3m", "notes.txt"}) std::ofstream(here / f) << "x";
  struct Case {
    const char* program;
    std::vector<std::string> words;
    const char* offered;
  };
  // Capitals sort first in the C locale, hence B.MKV before a.mp4, which also shows that
  // extensions match in either case. The folder sub is offered wherever a path is taken, as a way
  // further down. "--video=a" as one word must be answered with the option still in front.
  const Case cases[] = {
      {"retrace-record", {"--video", ""}, "B.MKV a.mp4 sub "},
      {"retrace-record", {"--video", "=", ""}, "B.MKV a.mp4 sub "},  // --video=, as bash splits it
      {"retrace-record", {"--video=a"}, "--video=a.mp4 "},
      {"retrace-record", {"--from", "o1"}, "o1 o10 o11 o12 o13 o14 "},
      {"retrace-record", {"--video-size", ""}, "1280x800 1280x960 1600x1200 960x720 "},
      {"retrace-record", {"--vi"}, "--video --video-format --video-quality --video-size "},
      {"retrace-record", {"--gain", ""}, " "},
      {"retrace-record", {"--wav", "x.wav", ""}, "d.s3m sub "},  // SHOW, after an option's value
      {"retrace", {"--strict", ""}, "d.s3m sub "},
      {"retrace-make", {""}, "module page picture show "},
      {"retrace-make", {"module", "d.s3m", ""}, "d.s3m sub "},
      {"retrace-make", {"picture", "a.mp4", ""}, "sub "},  // OUT.tga
      {"retrace-make", {"show", "x", "--pictures", "a.mp4", ""}, "B.MKV a.mp4 c.wav d.s3m notes.txt sub "},
      {"retrace-make", {"show", "--fit", ""}, "crop letterbox "},
      {"retrace-make", {"show", "--pictures", "a.mp4", "--fit", ""}, "crop letterbox "},  // an option ends the pictures
      {"retrace-make", {"show", "--pictures", "a.mp4", "--e"}, "--effects "},
      {"retrace-record", {"--gain", "-60", ""}, "d.s3m sub "},
      {"retrace-make", {"show", "--", ""}, "sub "},  // DIR: -- is no argument
      {"retrace-make", {"show", "--s"}, "--strict "},
      {"retrace-loudness", {"c.wav", ""}, "c.wav sub "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words{c.program};
    words.insert(words.end(), c.words.begin(), c.words.end());
    int found = 0;
    for (const Program& p : Programs())
      if (std::string(p.name) == c.program) {
        EXPECT_EQ(Offered(p, here, words), c.offered) << c.program << " " << words.back();
        ++found;
      }
    // Exactly one program must carry the name, so a case for one that was not built fails instead
    // of being skipped.
    EXPECT_EQ(found, 1) << c.program;
  }
}

}  // namespace
