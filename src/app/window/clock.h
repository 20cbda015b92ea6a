// The window's clock: the host's, as pc::HostTime keeps it, read at every 64th port access
// rather than at each. Reading the host's clock costs more than the access it would time;
// between two readings the machine lags the host by no more than 63 accesses of the host's
// work (microseconds), and an idle wait always catches up.
#pragma once

#include "pc/time_source.h"

namespace window {

class WindowClock final : public pc::TimeSource {
 public:
  static constexpr unsigned kAccessesPerReading = 64;

  pc::Time afterAccess(pc::Time now, pc::Time cost) override {
    if (++accesses_ % kAccessesPerReading != 0) return now + cost;
    return host_.afterAccess(now, cost);
  }
  pc::Time idleUntil(pc::Time now, pc::Time next) override { return host_.idleUntil(now, next); }

 private:
  pc::HostTime host_;
  unsigned accesses_ = 0;
};

}  // namespace window
