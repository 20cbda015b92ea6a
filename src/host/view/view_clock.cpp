/*
 * Converts between the host's steady clock and machine time. base_ is the host instant that counts
 * as machine time 0: goLive sets it back by the moment given, and resume moves it on by the length
 * of the pause, so hostNow needs only one subtraction.
 */
#include "host/view/view_clock.h"

#include <algorithm>
#include <thread>

namespace view {

namespace {

std::chrono::nanoseconds TimeToNanoseconds(pc::Time t) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<pc::Wide>(t) * 1'000'000'000u / pc::kCrystalHz));
}

}  // namespace

pc::Time ViewClock::hostNow() const {
  const auto at = held_ ? heldAt_ : Clock::now();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at - base_).count();
  return ns > 0 ? pc::nanosecondsToTime(static_cast<std::uint64_t>(ns)) : 0;
}

void ViewClock::goLive(pc::Time now) {
  base_ = Clock::now() - TimeToNanoseconds(now);
  held_ = false;
  live_ = true;
}

void ViewClock::hold() {
  if (held_) return;
  held_ = true;
  heldAt_ = Clock::now();
}

void ViewClock::resume() {
  if (!held_) return;
  // After a pause of 3 s base_ lies 3 s later, so hostNow goes on from the reading it had at hold.
  base_ += Clock::now() - heldAt_;
  held_ = false;
}

pc::Time ViewClock::afterAccess(pc::Time now, pc::Time cost) {
  // Accesses are counted only while live, as the test stops at !live_.
  if (!live_ || ++accesses_ % kAccessesPerReading != 0) return now + cost;
  // The larger of the two, so a host that lags never turns machine time back.
  return std::max(now + cost, hostNow());
}

pc::Time ViewClock::idleUntil(pc::Time now, pc::Time next) {
  if (live_) {
    const pc::Time host = hostNow();
#ifndef __EMSCRIPTEN__  // the page's machine runs in virtual time, paced by its sound
    if (next > host) std::this_thread::sleep_for(TimeToNanoseconds(next - host));
#else
    (void)host;
#endif
  }
  return std::max(now, next);
}

}  // namespace view
