// What every program's command line shares: the version, the statuses, the parsers of
// numbers, seconds and gain, and one way of parsing, asking for help and saying what is wrong.
#pragma once

#include <optional>
#include <string>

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

// What is wrong with a command line that CLI11 refused or took, in this system's words: an
// option given more times than it takes values ("--wav is given twice: x.wav and y.wav"),
// or a first word that names none of the program's commands. Empty when neither.
std::string RepeatedOption(const CLI::App& app);
std::string UnknownCommand(const CLI::App& app, int argc, const char* const* argv);

// A program's command line: parse() prints the help or the version and says to end with 0,
// or prints the error and says to end with kStatusUsage, or gives nothing to go on.
class CommandLine {
 public:
  // synopsis: the program's usage line after its name, as "[OPTIONS] [SHOW]".
  CommandLine(std::string program, std::string synopsis) : program_(std::move(program)), synopsis_(std::move(synopsis)) {}

  std::optional<int> parse(CLI::App& app, int argc, char** argv) const;
  // One line on standard error, as for a bad command line, and its status.
  int usageError(const std::string& message) const;
  // The line "PROGRAM: MESSAGE (usage: ...)" without printing it.
  std::string usageLine(const std::string& message) const;

 private:
  std::string program_, synopsis_;
};

}  // namespace host::cli
