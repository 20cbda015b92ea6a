// The one way every front end, test, benchmark and fuzzer runs the show: a machine with the
// card at its port (or none), the show's main program on it, and the host hearing it all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/gf1.h"
#include "pc/host.h"
#include "pc/machine.h"
#include "pc/time_source.h"

namespace host {

// A module of another format made the show's S3M in memory: the show opens it by a path of
// its own while this lives.
struct ConvertedModule {
  ConvertedModule(std::filesystem::path original, const std::vector<std::uint8_t>& s3m);
  ~ConvertedModule();
  ConvertedModule(const ConvertedModule&) = delete;
  ConvertedModule& operator=(const ConvertedModule&) = delete;
  std::filesystem::path path() const;  // empty when it could not be held

  std::filesystem::path original;
  std::vector<std::string> notes;  // what the conversion says, one line each
 private:
  int fd_ = -1;
};

struct ShowSetup {
  ShowSetup() = default;
  ShowSetup(std::filesystem::path folder, std::optional<std::uint16_t> port = pc::Gf1::kDefaultBase)
      : dir(std::move(folder)), card(port) {}

  std::filesystem::path dir = ".";  // where the show finds its module and pictures
  std::optional<std::uint16_t> card = pc::Gf1::kDefaultBase;  // the card's base port, or none
  // Files found elsewhere than in dir, by the show's own names (UTF-8): "happo.s3m" -> a
  // module of any name, say.
  std::map<std::string, std::filesystem::path> files;
  // The show's own rules to the letter: its own command set, and the end as the song passes
  // order 14. Otherwise a person's song plays in full and the show ends where it does.
  bool strict = false;
  // The pictures (1 to 4) that the default show's fill in for: a module given with only some
  // of its own beside it.
  std::vector<int> filledIn;
  std::shared_ptr<const ConvertedModule> converted;  // the module, when it was converted
  // Why the module given can be neither played nor converted, when it is a module cut
  // short, damaged or too large to convert: "NAME: a MOD module, cut short: ...". The
  // programs say so and do not run the show.
  std::string refused;
};

// The show's five files by its own names, the module first.
inline constexpr const char* kShowFileNames[5] = {"happo.s3m", "fistass.tga", "e.tga", "l\xc3\xb6yt\xc3\xb6.tga",
                                                   "eludomi.tga"};

// Where the show will look for each of its five files, in that order.
std::filesystem::path ShowFile(const ShowSetup& setup, int n);
// The file as the person named it: a converted module by its original's name.
std::string ShowFileName(const ShowSetup& setup, int n);

// A show as a person names it: a folder (its five files), or a module file, played with the
// pictures of its own folder, the default show's filling in for any not there. A module of
// another format is converted in memory where the programs can (not in the page). Empty, or
// why it cannot be: a file given that is no module of any format the import reads, say. A
// module cut short, damaged or too large is said in setup.refused instead.
std::string ResolveShow(const std::filesystem::path& given, const std::filesystem::path& defaultShow, ShowSetup& setup);

// The default show: share/retrace/show under an installed program's prefix (beside its bin
// folder), else show/ beside the program, as in its build folder.
std::filesystem::path DefaultShowDir();

// Whether the folder holds any of the show's five files, found as the show's DOS finds them.
bool HoldsShowFiles(const std::filesystem::path& dir);

// The show when none is named: the current folder, as on the PC. One that holds none of the
// show's files plays the default show instead, unless the show's rules are kept to the
// letter; *note then says so in a line.
std::filesystem::path UnnamedShow(bool strict, const std::filesystem::path& defaultShow, std::string* note);

// The show's machine, made ready: until run(), a front end may schedule keys or a time limit
// on it; during the run its host may act on it.
class Show {
 public:
  // Virtual time unless a clock is given.
  Show(const ShowSetup& setup, pc::Host& host, std::unique_ptr<pc::TimeSource> clock = nullptr);

  pc::Machine& machine() { return machine_; }
  pc::Gf1* card() const { return card_; }  // nil without one
  // The show's main program to its end; every output of the card has reached the host.
  pc::RunResult run();

 private:
  pc::Machine machine_;
  pc::Gf1* card_ = nullptr;
};

inline pc::RunResult RunShow(const ShowSetup& setup, pc::Host& host, std::unique_ptr<pc::TimeSource> clock = nullptr) {
  return Show(setup, host, std::move(clock)).run();
}

// Whatever else hears a run made for what playing tells (the checks' run, say): its trace
// records with their time, and how it ended. One run can then serve several.
class RunListener {
 public:
  virtual ~RunListener() = default;
  virtual void record(const pc::TraceRecord& record, pc::Time at) = 0;
  virtual void ended(const pc::RunResult& /*result*/) {}
};

// After a run: why the show ended while loading (a file that could not be opened or read,
// memory exhausted), in one line; empty when it did not.
std::string LoadingFailure(const pc::RunResult& result);

}  // namespace host
