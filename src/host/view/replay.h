// A run seen through the viewer: while it catches up with the moment the viewer seeks,
// nothing reaches the front end (no frame, no sound, no key or console text) and the card
// mixes nothing; from the first frame displayed at or after that moment the front end hears
// everything, as in an unbroken run. A little before that moment the card mixes again, so
// that the front end's sound path can warm up on it with its output dropped and start at the
// moment as an unbroken run's does. The stage (host::Stage) asks it what passes.
#pragma once

#include <functional>
#include <memory>

#include "host/run/run_show.h"
#include "host/view/viewer.h"

namespace view {

class Replay {
 public:
  explicit Replay(Viewer& viewer) : viewer_(viewer) {}

  // The show until it ends by other than a seek back: each run's show from `make`, made
  // again (`again` true) after a seek back for a run from the start. The last run's show
  // stays until the next call, for the front end to read.
  pc::RunResult runUntilDone(const std::function<std::unique_ptr<host::Show>(bool again)>& make);
  host::Show* show() const { return show_; }

  // A seek, decided once for every front end: ahead within this run, which catches up from
  // here (false); or behind it (true), when the run is to end at its next safe point for
  // another from the start.
  bool seek(pc::Time target);
  // The run under way ends for a seek back.
  bool restarting() const { return restart_; }

  // What reaches the front end: a displayed frame (false while catching up), the card's
  // sound (also while it warms up), and the rest (keys, console text, trace records).
  bool passes(const pc::Frame& frame);
  bool hears() const { return live_ || warming_; }
  bool live() const { return live_; }

  // The front end's sound path while it warms up: `warm` before the first of the card's
  // frames ahead of the moment, with how many the card has made at its rate (SoundPath::warm);
  // `warmed` at the moment, with everything before it handed over (SoundPath::live).
  std::function<void(std::uint64_t framesAtRate)> warm;
  std::function<void()> warmed;
  // How far ahead of the moment the card mixes again: longer than the sound path remembers
  // (host::audio::LevelStage::kMemorySeconds and the resampler's few taps), so that its
  // sound from the moment on is the unbroken run's, sample for sample.
  static constexpr pc::Time kWarmUp = pc::kCrystalHz * 3 / 4;

 private:
  void prepare();
  void begin(host::Show& show);
  void catchUp(pc::Time target);
  void goLive();
  void startWarming();
  void reconnect();  // the card asks its host again whether it listens

  Viewer& viewer_;
  std::unique_ptr<host::Show> run_;  // the show runUntilDone made last
  host::Show* show_ = nullptr;
  bool live_ = true;
  bool restart_ = false;
  bool warming_ = false;
};

}  // namespace view
