// A viewer's clock: virtual while the machine catches up with a moment it seeks (as fast
// as the host allows, exactly as the recorder runs), the host's from there on, and standing
// still while the show is paused. The host's clock is read at every 64th access, as the
// window's own clock does.
#pragma once

#include <chrono>

#include "pc/time_source.h"

namespace view {

class ViewClock final : public pc::TimeSource {
 public:
  static constexpr unsigned kAccessesPerReading = 64;

  pc::Time afterAccess(pc::Time now, pc::Time cost) override;
  pc::Time idleUntil(pc::Time now, pc::Time next) override;
  bool followsHost() const override { return live_; }

  // From now on the host's clock, reading `now` at this instant. The machine is to be told
  // (pc::Machine::timeSourceChanged), as after each of these.
  void goLive(pc::Time now);
  // Virtual from now on.
  void catchUp() { live_ = false; }
  bool live() const { return live_; }
  // The clock stands still from hold() to resume(): the pause is not counted.
  void hold();
  void resume();

  pc::Time hostNow() const;

 private:
  using Clock = std::chrono::steady_clock;
  bool live_ = false;
  bool held_ = false;
  Clock::time_point base_{};  // the host's instant at machine time 0
  Clock::time_point heldAt_{};
  unsigned accesses_ = 0;
};

}  // namespace view
