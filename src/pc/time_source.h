// Where machine time comes from: a virtual clock that only the machine moves, or the host's.
#pragma once

#include <chrono>

#include "pc/time.h"

namespace pc {

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  // The time after an access of the given cost that began at now.
  virtual Time afterAccess(Time now, Time cost) = 0;
  // The time at which an idle wait that began at now and waits for next ends.
  virtual Time idleUntil(Time now, Time next) = 0;
  // Whether machine time follows a clock outside the machine, which may run ahead of it
  // (the machine then catches up event by event); false for time only the machine moves.
  virtual bool followsHost() const { return true; }
};

// Deterministic: accesses cost their fixed time, an idle wait jumps to the next event.
class VirtualTime final : public TimeSource {
 public:
  Time afterAccess(Time now, Time cost) override { return now + cost; }
  Time idleUntil(Time now, Time next) override { return next > now ? next : now; }
  bool followsHost() const override { return false; }
};

// Follows the host's monotonic clock. Busy polls still cost only their access time, so the
// machine may run a little ahead of the host between idle waits; an idle wait sleeps until
// the host has caught up with the event it waits for. Where the host has run ahead, the
// machine goes forward to its time event by event (Machine::followHost).
class HostTime final : public TimeSource {
 public:
  HostTime();
  Time afterAccess(Time now, Time cost) override;
  Time idleUntil(Time now, Time next) override;
  Time hostNow() const;

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace pc
