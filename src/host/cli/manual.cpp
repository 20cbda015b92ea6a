/*
 * Writes a program's manual page and its bash completion script from the CLI11 description its
 * --help is printed from. ManPage and BashCompletion walk the same two filters, Listed and
 * Subcommands, so an option hidden from one is hidden from the other. The page passes through
 * Options, Heading and Text, with Roff escaping what troff would read as markup. The script gets
 * one table of how many values each option takes and one of what to offer, chosen by OfferFor and
 * spelled in shell by OfferCall, then a function that looks both up.
 */
#include "host/cli/manual.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include <CLI/CLI.hpp>

#include "host/cli/command_line.h"

namespace host::cli {

namespace {

// The options of one (sub)command as its --help lists them, hidden ones left out.
std::vector<const CLI::Option*> Listed(const CLI::App& app, bool positional) {
  // CLI11 hides an option by an empty group. One with both a positional and a dashed name counts
  // as positional, so it is listed once.
  return app.get_options([positional](const CLI::Option* o) { return !o->get_group().empty() && o->get_positional() == positional; });
}

// A flag takes none.
bool TakesValue(const CLI::Option& o) { return o.get_expected_max() != 0 && o.get_type_size_max() != 0; }

std::vector<const CLI::App*> Subcommands(const CLI::App& app) {
  // CLI11 keeps an option group as a subcommand without a name, which nobody can type.
  return app.get_subcommands([](const CLI::App* s) { return !s->get_disabled() && !s->get_name().empty(); });
}

// CLI11 wraps its help by hand: a line break is a space, an empty line a new paragraph.
std::vector<std::string> Paragraphs(const std::string& text) {
  // Starting with one empty paragraph keeps out.back() valid; the last one is dropped if it stayed
  // empty, so an empty text gives no paragraphs. For example, a, then an indented b, two empty
  // lines and c give "a b" and "c".
  std::vector<std::string> out(1);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (line.empty()) {
      if (!out.back().empty()) out.emplace_back();
    } else {
      if (!out.back().empty()) out.back() += ' ';
      out.back() += line.substr(line.find_first_not_of(' '));
    }
    at = end + 1;
  }
  if (out.back().empty()) out.pop_back();
  return out;
}

// Text as troff prints it: backslashes and minus signs escaped, and a control character at
// the start of a line made plain.
std::string Roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  // \& prints nothing but stops troff from taking the dot or quote as the start of a request. Only
  // the first character needs it, as Paragraphs has already joined the lines of longer texts.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

void Text(std::ostringstream& out, const std::string& text) {
  bool first = true;
  for (const std::string& p : Paragraphs(text)) {
    if (!first) out << ".PP\n";
    out << Roff(p) << "\n";
    first = false;
  }
}

// "-h,--help" and " TEXT x 4 REQUIRED" as --help shows them: each name bold, the value italic.
void Heading(std::ostringstream& out, const CLI::Option& o) {
  static const CLI::Formatter formatter;
  out << ".TP\n";
  if (o.get_positional()) {
    out << "\\fI" << Roff(o.get_name(true)) << "\\fR";
  } else {
    std::string names = formatter.make_option_name(&o, false);
    std::size_t at = 0;
    // The <= lets the last name through, and the step past its end stops the loop: for -h,--help
    // the comma is found at 2 and then set to 9, the length, which leaves at as 10.
    while (at <= names.size()) {
      std::size_t comma = std::min(names.find(',', at), names.size());
      if (at) out << ", ";
      out << "\\fB" << Roff(names.substr(at, comma - at)) << "\\fR";
      at = comma + 1;
    }
    const std::string opts = formatter.make_option_opts(&o);
    if (!opts.empty()) out << " \\fI" << Roff(opts.substr(1)) << "\\fR";
  }
  out << "\n";
  Text(out, o.get_description());
}

void Options(std::ostringstream& out, const CLI::App& app, const char* positionals, const char* options) {
  if (auto list = Listed(app, true); !list.empty()) {
    out << positionals;
    for (const CLI::Option* o : list) Heading(out, *o);
  }
  if (auto list = Listed(app, false); !list.empty()) {
    out << options;
    for (const CLI::Option* o : list) Heading(out, *o);
  }
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string ShellName(const std::string& program) {
  std::string name = "_" + program;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// Single-quoted for the shell.
std::string Quote(const std::string& s) {
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote in the text closes them, adds an
  // escaped quote and opens them again: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string OfferCall(const Offer& offer) {
  switch (offer.kind) {
    case Offer::Kind::Nothing: return "COMPREPLY=()";
    case Offer::Kind::Folders: return "_retrace_offer_folders";
    case Offer::Kind::Files: {
      std::string call = "_retrace_offer_files";
      // The endings must be in lower case, since the helper compares them with the lower-cased
      // name; with none, every file is offered.
      for (const std::string& e : offer.items) call += " " + Quote(e);
      return call;
    }
    case Offer::Kind::Words: {
      std::string words;
      for (const std::string& w : offer.items) words += (words.empty() ? "" : " ") + w;
      // compgen -W splits the list at blanks, so a word must not contain one.
      return "COMPREPLY=($(compgen -W " + Quote(words) + " -- \"$cur\"))";
    }
  }
  return "COMPREPLY=()";
}

// The helpers every program's script shares; each script stands alone, as bash-completion
// loads them one by one.
constexpr const char* kShellHelpers = R"(_retrace_offer_folders() {
  compopt -o filenames 2>/dev/null
  local IFS=$'\n'
  COMPREPLY=($(compgen -d -- "$cur"))
}
# Folders to go into, and the files whose names end as one of the arguments (any case).
_retrace_offer_files() {
  compopt -o filenames 2>/dev/null
  local IFS=$'\n' f e lower
  COMPREPLY=()
  for f in $(compgen -f -- "$cur"); do
    if [[ -d $f || $# -eq 0 ]]; then COMPREPLY+=("$f"); continue; fi
    lower=${f,,}
    for e in "$@"; do
      if [[ $lower == *"$e" ]]; then COMPREPLY+=("$f"); break; fi
    done
  done
}
)";

}  // namespace

Offer ShowOffer() { return Offer::Files({".s3m", ".mod", ".xm", ".it", ".mtm", ".stm", ".669", ".med", ".okt", ".far", ".ult"}); }

Offer OfferFor(const CLI::Option& option, const ManualText& text) {
  // Looked up by the option's address, so the entry has to be made with the very option object the
  // app holds. It wins over anything the type name says.
  if (auto it = text.offers.find(&option); it != text.offers.end()) return it->second;
  const std::string type = option.get_type_name();
  // CLI::IsMember describes itself as {a,b,c} after the type.
  if (std::size_t open = type.find(":{"); open != std::string::npos && type.back() == '}') {
    std::vector<std::string> words;
    // For TEXT:{a,b,c} open is 4 and the length 12, so 5 characters are taken from 6 on: a,b,c
    // without the braces.
    std::stringstream list(type.substr(open + 2, type.size() - open - 3));
    for (std::string w; std::getline(list, w, ',');) words.push_back(w);
    return Offer::Words(words);
  }
  if (type == "FILE") return Offer::Files();
  if (type == "DIR") return Offer::Folders();
  return {};
}

std::string ManPage(const CLI::App& app, const ManualText& text) {
  std::ostringstream out;
  out << ".\\\" Made by " << text.program << " --manpage from the command line its --help prints.\n";
  out << ".TH " << Roff(Upper(text.program)) << " 1 \"\" \"" << kVersion << "\" \"User Commands\"\n";
  out << ".SH NAME\n" << Roff(text.program) << " \\- " << Roff(text.summary) << "\n";
  out << ".SH SYNOPSIS\n.B " << Roff(text.program) << "\n" << Roff(text.synopsis) << "\n";
  out << ".SH DESCRIPTION\n";
  Text(out, app.get_description());
  Options(out, app, ".SH ARGUMENTS\n", ".SH OPTIONS\n");
  if (auto subs = Subcommands(app); !subs.empty()) {
    out << ".SH COMMANDS\n";
    for (const CLI::App* s : subs) {
      std::string usage = s->get_name();
      for (const CLI::Option* o : Listed(*s, true)) usage += " " + o->get_name(true);
      out << ".SS \"" << Roff(usage) << " [OPTIONS]\"\n";
      Text(out, s->get_description());
      Options(out, *s, "", "");
      if (!s->get_footer().empty()) {  // its own statuses
        out << ".PP\n";
        Text(out, s->get_footer());
      }
    }
  }
  std::string statuses = app.get_footer();
  // A footer that begins with these 10 characters becomes the exit statuses without them; any
  // other footer becomes notes.
  if (statuses.rfind("Statuses: ", 0) == 0) {
    out << ".SH EXIT STATUS\n";
    Text(out, statuses.substr(10));
  } else if (!statuses.empty()) {
    out << ".SH NOTES\n";
    Text(out, statuses);
  }
  if (!text.files.empty()) {
    out << ".SH FILES\n";
    for (const auto& [path, meaning] : text.files) out << ".TP\n.I " << Roff(path) << "\n" << Roff(meaning) << "\n";
  }
  out << ".SH SEE ALSO\n";
  bool first = true;
  for (const char* p : kPrograms) {
    if (p == text.program) continue;
    // The comma ends the line before, so it stands right after that program's (1), and .BR comes
    // at the start of a line, where troff needs it.
    out << (first ? "" : ",\n") << ".BR " << Roff(p) << " (1)";
    first = false;
  }
  out << "\n";
  return out.str();
}

std::string BashCompletion(const CLI::App& app, const ManualText& text) {
  const std::string fn = ShellName(text.program);
  // The scope is the subcommand typed so far, empty before one is. Only one level of subcommands
  // is covered.
  std::vector<std::pair<std::string, const CLI::App*>> scopes{{"", &app}};
  for (const CLI::App* s : Subcommands(app)) scopes.emplace_back(s->get_name(), s);

  std::ostringstream out;
  out << "# bash completion for " << text.program << ", made by " << text.program
      << " --bash-completion from the command line its --help prints.\n";
  out << kShellHelpers;
  // How many values each option takes, by scope ("" before any subcommand).
  out << fn << "_takes() {\n  case $1:$2 in\n";
  for (const auto& [scope, sub] : scopes)
    for (const CLI::Option* o : Listed(*sub, false)) {
      if (!TakesValue(*o)) continue;
      out << "    ";
      bool first = true;
      for (const std::string& n : o->get_lnames()) out << (first ? "" : "|") << Quote(scope + ":--" + n), first = false;
      for (const std::string& n : o->get_snames()) out << (first ? "" : "|") << Quote(scope + ":-" + n), first = false;
      // An option whose value may be left out has a minimum of 0 but is counted as taking 1, so
      // its value is still completed.
      out << ") echo " << std::max(1, o->get_expected_min()) << " ;;\n";
    }
  out << "    *) echo 0 ;;\n  esac\n}\n";
  // What to offer: for an option's value, by its name; for a positional argument, by its place.
  out << fn << "_offer() {\n  case $1:$2 in\n";
  for (const auto& [scope, sub] : scopes) {
    for (const CLI::Option* o : Listed(*sub, false)) {
      if (!TakesValue(*o)) continue;
      bool first = true;
      out << "    ";
      for (const std::string& n : o->get_lnames()) out << (first ? "" : "|") << Quote(scope + ":--" + n), first = false;
      for (const std::string& n : o->get_snames()) out << (first ? "" : "|") << Quote(scope + ":-" + n), first = false;
      out << ") " << OfferCall(OfferFor(*o, text)) << " ;;\n";
    }
    // Counts from 0 in each scope, as the script's own place does, which goes back to 0 when it
    // meets the subcommand.
    int place = 0;
    for (const CLI::Option* o : Listed(*sub, true)) {
      // -1 marks an argument without limit. Its pattern ends in *, which matches every later key
      // of the scope, and the shell takes the first case that fits; so the scope's options and
      // earlier places have to be written before it, as they are here.
      const int count = o->get_expected_max() >= CLI::detail::expected_max_vector_size ? -1 : std::max(1, o->get_expected_min());
      // One taking any number of values takes every place from its own on.
      const std::string key = count < 0 ? Quote(scope + ":") + "*" : "";
      // An argument of two values fills two places with the same offer, such as 0 and 1; one
      // without limit gets a single line.
      for (int k = 0; k < (count < 0 ? 1 : count); ++k, ++place)
        out << "    " << (count < 0 ? key : Quote(scope + ":" + std::to_string(place))) << ") " << OfferCall(OfferFor(*o, text))
            << " ;;\n";
    }
  }
  out << "    *) COMPREPLY=() ;;\n  esac\n}\n";
  std::string subs, options;
  for (const auto& [scope, sub] : scopes) {
    if (!scope.empty()) subs += (subs.empty() ? "" : " ") + scope;
    std::string names;
    for (const CLI::Option* o : Listed(*sub, false)) {
      for (const std::string& n : o->get_lnames()) names += (names.empty() ? "--" : " --") + n;
      for (const std::string& n : o->get_snames()) names += (names.empty() ? "-" : " -") + n;
    }
    options += "    " + Quote(scope) + ") words=" + Quote(names) + " ;;\n";
  }
  // The order of the tests decides what is offered: an option's value first, then option names
  // after a dash, then subcommands while none is typed, then the argument's place. While walking,
  // want counts the values still due. Where --gain takes one value, --gain -60 x sets want to 1,
  // -60 uses that up as it does not begin with two dashes, and x, if no subcommand, raises place
  // to 1, so the next word is offered as the second argument.
  out << fn << "() {\n"
      << "  local cur=${COMP_WORDS[COMP_CWORD]} scope= option= want=0 place=0 i w words\n"
      << "  # Walk the words before this one: the subcommand, the option whose values come, and how\n"
      << "  # many positional arguments are given. bash splits --option=value at the =.\n"
      << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      << "    w=${COMP_WORDS[i]}\n"
      << "    [[ $w == = ]] && continue\n"
      << "    # an option ends the values of the one before (a value may be -60, not --)\n"
      << "    if ((want > 0)) && [[ $w != --* ]]; then want=$((want - 1)); continue; fi\n"
      << "    want=0\n"
      << "    if [[ $w == -* ]]; then\n"
      << "      [[ $w == *=* ]] && continue\n"
      << "      option=$w; want=$(" << fn << "_takes \"$scope\" \"$w\")\n"
      << "    elif [[ -z $scope && \" " << subs << " \" == *\" $w \"* && -n \"" << subs << "\" ]]; then\n"
      << "      scope=$w; place=0\n"
      << "    else\n"
      << "      place=$((place + 1))\n"
      << "    fi\n"
      << "  done\n"
      << "  [[ $cur == = ]] && cur=\n"
      << "  # --option=value as one word (an = not among the word breaks): offered with the option\n"
      << "  if [[ $cur == --*=* ]]; then\n"
      << "    option=${cur%%=*}; cur=${cur#*=}\n"
      << "    " << fn << "_offer \"$scope\" \"$option\"\n"
      << "    ((${#COMPREPLY[@]})) && COMPREPLY=(\"${COMPREPLY[@]/#/$option=}\")\n"
      << "    return\n"
      << "  fi\n"
      << "  if ((want > 0)) && [[ $cur != --* ]]; then " << fn << "_offer \"$scope\" \"$option\"; return; fi\n"
      << "  if [[ $cur == -* ]]; then\n"
      << "    case $scope in\n" << options << "    esac\n"
      << "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
      << "    return\n"
      << "  fi\n"
      << "  if [[ -z $scope && -n \"" << subs << "\" ]]; then COMPREPLY=($(compgen -W \"" << subs << "\" -- \"$cur\")); return; fi\n"
      << "  " << fn << "_offer \"$scope\" \"$place\"\n"
      << "}\n"
      << "complete -F " << fn << " " << text.program << "\n";
  return out.str();
}

}  // namespace host::cli
