// What every program's command line shares: the version, the statuses, the parsers of
// numbers, seconds and gain, and one way of parsing, asking for help and saying what is wrong.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/cli/manual.h"

namespace CLI {
class App;
}

namespace host::cli {

// "retrace X.Y", the project's version.
extern const char* const kVersion;

// Statuses, the same in every program.
inline constexpr int kStatusDone = 0;
inline constexpr int kStatusNotAsMeant = 1;  // the show ended while loading, or has problems
inline constexpr int kStatusUsage = 2;       // a bad command line or input, or an output that cannot be written
inline constexpr int kStatusUnavailable = 3; // no window or sound device
constexpr int SignalStatus(int signal) { return 128 + signal; }

// The whole text as a finite number, or nothing.
std::optional<double> ParseNumber(const std::string& text);
// Seconds of machine time, from 0 to far beyond any show.
std::optional<double> ParseSeconds(const std::string& text);
// --gain's decibels, within the range its error names.
std::optional<double> ParseGain(const std::string& text);
std::string GainError(const std::string& text);

// What a command line said: the help or the version asked for, or what is wrong with it;
// nothing of these to go on.
struct Said {
  bool help = false, version = false;
  std::string helpText;
  std::string error;  // one line
};

// What is wrong with a command line that CLI11 refused or took, in this system's words: an
// option given more times than it takes values ("--wav is given twice: x.wav and y.wav"),
// or a first word that names none of the program's commands. Empty when neither.
std::string RepeatedOption(const CLI::App& app);
std::string UnknownCommand(const CLI::App& app, const std::vector<std::string>& words);

// A program's command line: parse() prints the help or the version and says to end with 0,
// or prints the error and says to end with kStatusUsage, or gives nothing to go on. Given
// only the hidden --manpage or --bash-completion, it prints the program's manual page or its
// completion script, both made from the same options as the help.
class CommandLine {
 public:
  // synopsis: the program's usage line after its name, as "[OPTIONS] [SHOW]"; summary: what
  // it does, for its manual's NAME line.
  CommandLine(std::string program, std::string synopsis, std::string summary = "")
      : program_(std::move(program)), synopsis_(std::move(synopsis)) {
    manual_.program = program_;
    manual_.synopsis = synopsis_;
    manual_.summary = std::move(summary);
  }

  // What a shell offers for the option's value, in place of what its type name says.
  CLI::Option* offer(CLI::Option* option, Offer what) {
    manual_.offers[option] = std::move(what);
    return option;
  }
  // A file the manual names under FILES.
  void file(std::string path, std::string meaning) { manual_.files.emplace_back(std::move(path), std::move(meaning)); }

  std::optional<int> parse(CLI::App& app, int argc, char** argv) const;
  // The manual page or the completion script when the arguments ask for one, else nothing.
  std::optional<std::string> generated(const CLI::App& app, const std::vector<std::string>& args) const;
  // The same in two steps, for a program that checks its options further before it says
  // anything: the words after the program's name read, then what they said printed.
  Said read(CLI::App& app, const std::vector<std::string>& words) const;
  std::optional<int> finish(const Said& said) const;
  // One line on standard error, as for a bad command line, and its status.
  int usageError(const std::string& message) const;
  // The line "PROGRAM: MESSAGE (usage: ...)" without printing it.
  std::string usageLine(const std::string& message) const;

 private:
  std::string program_, synopsis_;
  ManualText manual_;
};

// SHOW's help in the window and the recorder.
inline constexpr const char* kUnnamedShowHelp =
    "the show: a folder or a module file (default: the current folder; one that holds none of the show's files plays "
    "the default show, unless --strict)";

// The default show's place, as the manuals name it: the package's prefix.
inline constexpr const char* kDefaultShowPlace = "/usr/share/retrace/show";
inline constexpr const char* kDefaultShowMeaning =
    "the default show, share/retrace/show under the prefix the programs are installed in (beside their bin folder); "
    "in a build folder, show/ beside the programs";

}  // namespace host::cli
