// What is wrong with a show, said in words before it runs: its five files checked by the
// loaders' own rules, and a run of it in virtual time for what only playing tells (where the
// song ends against where the show does, which of the instruments the effects follow are
// struck). The show keeps its own rules whatever is found; this only tells the person.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/run/run_show.h"

namespace host {

struct Finding {
  // A problem: the show will not play as its files mean (it ends while loading, plays in
  // silence, plays noise, or shows scrambled pictures). Otherwise a note worth knowing.
  bool problem;
  std::string text;
  // Nothing wrong, only worth knowing when asked (retrace-check): the effects all struck.
  bool info = false;
};

// What only playing tells, gathered from a run's trace records: where the song ends against
// where the show does, and which of the instruments the effects follow are struck.
class PlayReport {
 public:
  void record(const pc::TraceRecord& record, pc::Time now);
  // With `recorded`, the report of a part of the show (a stretch, or a run ended early) of
  // that many seconds: where the song ends is not known from it, and the effects' strikes
  // are said as those of the part.
  std::vector<Finding> findings(const ShowSetup& setup, const pc::RunResult& result, std::optional<double> recorded = std::nullopt) const;
  // The notes struck of one instrument.
  int strikes(int instrument) const;

 private:
  std::optional<std::pair<int, double>> songEnd_;  // the first order with nothing to play, and when
  int lastOrder_ = -1;
  std::set<std::pair<int, int>> rowsSeen_;  // order, row
  // The row the song came back to, and when, while no row new to it has come since.
  std::optional<std::pair<std::pair<int, int>, double>> cameBack_;
  std::map<int, std::map<int, int>> struck_;  // instrument, order: notes
};

// The files, and with `play` a run of the show in virtual time for what only playing tells;
// that run's report into `played` when one was made. `also` hears the run too, which is then
// made even where it tells the checks nothing (a module the player cannot play).
std::vector<Finding> CheckShow(const ShowSetup& setup, bool play = true, std::optional<PlayReport>* played = nullptr,
                               RunListener* also = nullptr);

// Each of the module's instruments, one line each, with its name and how often a run of the
// show strikes it, and the effect it drives if any: to choose the effects' instruments by.
// Empty when the module is not one the show plays. With the report of a run already made,
// the show is not run again.
std::vector<std::string> InstrumentList(const ShowSetup& setup, const PlayReport* played = nullptr);

// Whether any finding is a problem.
bool HasProblem(const std::vector<Finding>& findings);

}  // namespace host
