// A program's manual page and its bash completion, made from the very command line that
// prints its --help, so that the three never disagree.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace host::cli {

// What a shell offers as an option's value, or as a positional argument.
struct Offer {
  enum class Kind { Nothing, Files, Folders, Words };
  Kind kind = Kind::Nothing;
  // Files: the name endings offered (".mp4"; none: any file), beside the folders to go into;
  // Words: the words.
  std::vector<std::string> items;

  static Offer Files(std::vector<std::string> endings = {}) { return {Kind::Files, std::move(endings)}; }
  static Offer Folders() { return {Kind::Folders, {}}; }
  static Offer Words(std::vector<std::string> words) { return {Kind::Words, std::move(words)}; }
  bool operator==(const Offer&) const = default;
};

// A show as the programs take it: a folder, or a module file of a format the import reads.
Offer ShowOffer();

// What the manual says beyond the command line itself.
struct ManualText {
  std::string program;   // "retrace-record"
  std::string summary;   // the NAME line's, as "record the show in virtual time"
  std::string synopsis;  // after the program's name, as "[SHOW] [OPTIONS]"
  std::vector<std::pair<std::string, std::string>> files;  // FILES: a path and what it is
  std::map<const CLI::Option*, Offer> offers;               // given, in place of the type name's
};

// The offer for an option: as given, else a choice's words (CLI::IsMember), else by its type
// name: FILE any file, DIR a folder; else nothing.
Offer OfferFor(const CLI::Option& option, const ManualText& text);

// The page in man(7)'s macros, section 1.
std::string ManPage(const CLI::App& app, const ManualText& text);
// A bash script that completes the program's options, their values, its subcommands and its
// positional arguments (for bash-completion's folder, or to source).
std::string BashCompletion(const CLI::App& app, const ManualText& text);

// Every program of the project, for SEE ALSO.
inline constexpr const char* kPrograms[] = {"retrace", "retrace-record", "retrace-check", "retrace-make", "retrace-loudness"};

}  // namespace host::cli
