/*
 * Turns a program's arguments into something to print and a status, or into nothing, which means
 * go on. CommandLine::parse() is read() followed by finish(): read() fills a Said without
 * printing, and finish() prints it and picks the status. read() tries the generated texts first,
 * then a mistyped command, then CLI11, and looks for repeated options after the parse, since those
 * are counted from the values it stored.
 */
#include "host/cli/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <CLI/CLI.hpp>

#include "host/audio/audio.h"
#include "host/cli/version.h"

namespace host::cli {

const char* const kVersion = "retrace " RETRACE_VERSION;

namespace {
// Machine time is 64-bit at 14.3 MHz; far beyond any show, and well inside that.
constexpr double kLongestSeconds = 1e9;
}  // namespace

std::optional<double> ParseNumber(const std::string& text) {
  // strtod reads nothing from an empty text and leaves end on its terminator, so the check below
  // would take it as 0.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  // errno catches 1e999, the end check catches 3dB, and isfinite catches inf and nan, which strtod
  // accepts as numbers.
  if (errno != 0 || *end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<double> ParseSeconds(const std::string& text) {
  auto v = ParseNumber(text);
  // Both limits are allowed. At 14.3 MHz the upper one is about 1.43e16 ticks, where 64 signed
  // bits hold about 9.2e18.
  if (!v || *v < 0 || *v > kLongestSeconds) return std::nullopt;
  return v;
}

std::optional<double> ParseGain(const std::string& text) {
  auto v = ParseNumber(text);
  if (!v || *v < audio::kMinGainDb || *v > audio::kMaxGainDb) return std::nullopt;
  return v;
}

std::string GainError(const std::string& text) {
  char range[64];
  std::snprintf(range, sizeof range, "--gain takes decibels from %g to %g, not ", audio::kMinGainDb, audio::kMaxGainDb);
  return range + text;
}

std::string RepeatedOption(const CLI::App& app) {
  for (const CLI::Option* option : app.get_options()) {
    const int most = option->get_items_expected_max();
    // Flags take no values and lists have no upper limit, so neither is reported here.
    if (most <= 0 || most >= CLI::detail::expected_max_vector_size || option->count() <= static_cast<std::size_t>(most)) continue;
    const std::vector<std::string>& given = option->results();
    std::string values;
    for (std::size_t i = 0; i < given.size(); ++i)
      values += (i == 0 ? "" : i + 1 == given.size() ? " and " : ", ") + given[i];
    const std::string name = option->get_name(false, true);
    // results() holds values, not uses: an option of 4 values given twice has 8, and 8 / 4 is 2.
    const std::size_t times = given.size() / static_cast<std::size_t>(most);
    return name + " is given " + (times == 2 ? std::string("twice") : std::to_string(times) + " times") +
           (values.empty() ? "" : " (" + values + ")") + ": give it once";
  }
  for (const CLI::App* sub : app.get_subcommands({}))
    if (std::string e = RepeatedOption(*sub); !e.empty()) return e;
  return "";
}

std::string UnknownCommand(const CLI::App& app, const std::vector<std::string>& words) {
  const std::vector<const CLI::App*> commands = app.get_subcommands({});
  // A leading dash means an option, which is left to CLI11, and a program without commands may
  // take the word as its argument.
  if (commands.empty() || words.empty() || words[0].empty() || words[0][0] == '-') return "";
  std::string names;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (commands[i]->check_name(words[0])) return "";
    names += (i == 0 ? "" : i + 1 == commands.size() ? " or " : ", ") + commands[i]->get_name();
  }
  return words[0] + " is not a command: the commands are " + names;
}

std::string CommandLine::usageLine(const std::string& message) const {
  return program_ + ": " + message + " (usage: " + program_ + " " + synopsis_ + "; --help lists the options)";
}

int CommandLine::usageError(const std::string& message) const {
  std::fprintf(stderr, "%s\n", usageLine(message).c_str());
  return kStatusUsage;
}

std::optional<std::string> CommandLine::generated(const CLI::App& app, const std::vector<std::string>& args) const {
  if (args.size() != 1) return std::nullopt;
  if (args[0] == "--manpage") return ManPage(app, manual_);
  if (args[0] == "--bash-completion") return BashCompletion(app, manual_);
  return std::nullopt;
}

Said CommandLine::read(CLI::App& app, const std::vector<std::string>& words) const {
  // Comes before generated(), so that the manual page and the completion script list --version
  // too.
  app.set_version_flag("--version", kVersion);
  Said said;
  if (auto text = generated(app, words)) {  // printed as the help is
    said.help = true;
    said.helpText = std::move(*text);
    return said;
  }
  if (std::string e = UnknownCommand(app, words); !e.empty()) {
    said.error = e;
    return said;
  }
  try {
    std::vector<std::string> reversed(words.rbegin(), words.rend());  // as CLI11 takes them
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    said.help = true;
    // CLI11 passes this on to the subcommand if one was parsed, so help asked for after a command
    // is that command's.
    said.helpText = app.help();
  } catch (const CLI::CallForVersion&) {
    said.version = true;
  } catch (const CLI::ParseError& e) {
    said.error = RepeatedOption(app);
    if (!said.error.empty()) return said;
    said.error = e.what();
    // CLI11's "The following argument was not expected: x", in the programs' own words.
    if (said.error.find("argument") != std::string::npos && said.error.find("not expected") != std::string::npos)
      said.error = "unexpected argument: " + said.error.substr(said.error.find(':') + 2);
    return said;
  }
  // Needed after a parse that succeeded too, as CLI11 can accept a repeat; an empty error lets the
  // program go on.
  said.error = RepeatedOption(app);
  return said;
}

std::optional<int> CommandLine::finish(const Said& said) const {
  if (said.help) {
    std::fputs(said.helpText.c_str(), stdout);
    return kStatusDone;
  }
  if (said.version) {
    std::puts(kVersion);
    return kStatusDone;
  }
  if (!said.error.empty()) return usageError(said.error);
  return std::nullopt;
}

std::optional<int> CommandLine::parse(CLI::App& app, int argc, char** argv) const {
  return finish(read(app, std::vector<std::string>(argv + 1, argv + argc)));
}

}  // namespace host::cli
