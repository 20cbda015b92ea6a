// A front end's host seen through the viewer: while the run catches up with the moment the
// viewer seeks, nothing reaches the front end (no frame, no sound, no key or console text)
// and the card mixes nothing; from the first frame displayed at or after that moment the
// front end hears everything, as in an unbroken run. What the show reports for a trace
// always reaches the watcher, so that what the overlay shows is right after a seek.
#pragma once

#include <functional>

#include "host/run/run_show.h"
#include "host/view/view_clock.h"
#include "host/view/viewer.h"
#include "pc/host.h"

namespace view {

class Replay final : public pc::Host {
 public:
  Replay(pc::Host& inner, Viewer& viewer) : inner_(inner), viewer_(viewer) {}

  // Before each run's show is made: whether it starts live.
  void prepare() { live_ = !viewer_.target() || *viewer_.target() == 0; }
  // Its show, and its clock when it has the viewer's (nil: virtual time throughout).
  void begin(host::Show& show, ViewClock* clock);
  // A seek ahead within this run: from now on it catches up.
  void catchUp(pc::Time target);
  bool live() const { return live_; }
  // Every trace record, live or not, with the machine's time.
  std::function<void(const pc::TraceRecord&, pc::Time)> watcher;

  void displayed(const pc::Frame& frame) override;
  bool listens() const override { return live_ && inner_.listens(); }
  void soundRate(double hz) override {
    if (live_) inner_.soundRate(hz);
  }
  void sound(const std::int16_t* samples, std::size_t count) override {
    if (live_) inner_.sound(samples, count);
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

  pc::Host& inner_;
  Viewer& viewer_;
  host::Show* show_ = nullptr;
  ViewClock* clock_ = nullptr;
  bool live_ = true;
};

}  // namespace view
