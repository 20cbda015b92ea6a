// A front end's host seen through the viewer: while the run catches up with the moment the
// viewer seeks, nothing reaches the front end (no frame, no sound, no key or console text)
// and the card mixes nothing; from the first frame displayed at or after that moment the
// front end hears everything, as in an unbroken run. A little before that moment the card
// mixes again, so that the front end's sound path can warm up on it with its output dropped
// and start at the moment as an unbroken run's does. What the show reports for a trace
// always reaches the watcher, so that what the overlay shows is right after a seek.
#pragma once

#include <functional>
#include <memory>

#include "host/run/run_show.h"
#include "host/view/view_clock.h"
#include "host/view/viewer.h"
#include "pc/host.h"

namespace view {

class Replay final : public pc::Host {
 public:
  Replay(pc::Host& inner, Viewer& viewer) : inner_(inner), viewer_(viewer) {}

  // One run's show, made with this replay as its host, and its clock when it has the
  // viewer's (nil: virtual time throughout).
  struct Run {
    std::unique_ptr<host::Show> show;
    ViewClock* clock = nullptr;
  };
  // The show until it ends by other than a seek back: each run's show from `make`, made
  // again (`again` true) after a seek back for a run from the start. The last run's show
  // stays until the next call, for the front end to read.
  pc::RunResult runUntilDone(const std::function<Run(bool again)>& make);
  host::Show* show() const { return show_; }

  // A seek, decided once for every front end: ahead within this run, which catches up from
  // here (false); or behind it (true), when the front end is to end the run at its next
  // safe point for another from the start.
  bool seek(pc::Time target);
  // The run under way ends for a seek back.
  bool restarting() const { return restart_; }

  // The steps of one run, for a front end that makes it by hand. Before the show is made:
  // whether it starts live.
  void prepare() {
    live_ = !viewer_.target() || *viewer_.target() == 0;
    restart_ = false;
    warming_ = false;
  }
  // Its show, and its clock when it has the viewer's.
  void begin(host::Show& show, ViewClock* clock);
  // A seek ahead within this run: from now on it catches up.
  void catchUp(pc::Time target);
  bool live() const { return live_; }
  // Every trace record, live or not, with the machine's time.
  std::function<void(const pc::TraceRecord&, pc::Time)> watcher;
  // The front end's sound path while it warms up: `warm` before the first of the card's
  // frames ahead of the moment, with how many the card has made at its rate (SoundPath::warm);
  // `warmed` at the moment, with everything before it handed over (SoundPath::live).
  std::function<void(std::uint64_t framesAtRate)> warm;
  std::function<void()> warmed;
  // How far ahead of the moment the card mixes again: longer than the sound path remembers
  // (host::audio::LevelStage::kMemorySeconds and the resampler's few taps), so that its
  // sound from the moment on is the unbroken run's, sample for sample.
  static constexpr pc::Time kWarmUp = pc::kCrystalHz * 3 / 4;

  void displayed(const pc::Frame& frame) override;
  bool listens() const override { return (live_ || warming_) && inner_.listens(); }
  void soundRate(double hz) override {
    if (live_ || warming_) inner_.soundRate(hz);
  }
  void sound(const std::int16_t* samples, std::size_t count) override {
    if (live_ || warming_) inner_.sound(samples, count);
  }
  void console(std::string_view text) override {
    if (live_) inner_.console(text);
  }
  void keyStored() override {
    if (live_) inner_.keyStored();
  }
  void trace(const pc::TraceRecord& record) override;

 private:
  void goLive(pc::Time at);
  void startWarming();

  pc::Host& inner_;
  Viewer& viewer_;
  std::unique_ptr<host::Show> run_;  // the show runUntilDone made last
  host::Show* show_ = nullptr;
  ViewClock* clock_ = nullptr;
  bool live_ = true;
  bool restart_ = false;
  bool warming_ = false;
};

}  // namespace view
