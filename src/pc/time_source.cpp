/*
 * Ties machine time to a steady host clock counted from construction: an access ends no earlier
 * than the host's present, and an idle wait sleeps off the event's lead.
 */
#include "pc/time_source.h"

#include <algorithm>
#include <thread>

namespace pc {

HostTime::HostTime() : start_(std::chrono::steady_clock::now()) {}

Time HostTime::hostNow() const {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count();
  return nanosecondsToTime(static_cast<std::uint64_t>(ns));
}

Time HostTime::afterAccess(Time now, Time cost) { return std::max(now + cost, hostNow()); }

Time HostTime::idleUntil(Time now, Time next) {
  const Time host = hostNow();
  if (next > host) {
    // In 64 bits this product would overflow for waits beyond about 1,288 seconds.
    auto ns = static_cast<std::int64_t>(static_cast<Wide>(next - host) * 1'000'000'000u / kCrystalHz);
    std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
  }
  return std::max(now, next);  // the machine follows the host's clock from the event on
}

}  // namespace pc
