#include "pc/pit.h"

namespace pc {

std::uint16_t Pit::countAt(Time now) const {
  if (!counting_) return held_;
  std::uint64_t e = (now - start_) / kUnitsPerPitTick;
  std::uint32_t n = period();
  switch (mode_) {
    case 0:  // counts down once and then on through zero without reloading
    case 1:
      return static_cast<std::uint16_t>(n - e);
    case 3:  // square wave: the element steps by two, twice per period
      if (n >= 2) return static_cast<std::uint16_t>(n - 2 * (e % (n / 2)));
      [[fallthrough]];
    default:  // rate generator
      return static_cast<std::uint16_t>(n - e % n);
  }
}

void Pit::edgeDelivered() {
  if (mode_ == 0 || mode_ == 1)
    nextEdge_ = kNever;
  else
    nextEdge_ += static_cast<Time>(period()) * kUnitsPerPitTick;
}

void Pit::write(std::uint16_t port, std::uint8_t value, Time now) {
  if (port == 0x43) {
    if ((value >> 6) != 0) return;  // other channels are not modelled
    std::uint8_t access = (value >> 4) & 3;
    if (access == 0) {              // counter latch command
      if (!latched_) { latch_ = countAt(now); latched_ = true; readHigh_ = false; }
      return;
    }
    access_ = access;
    mode_ = (value >> 1) & 7;
    if (mode_ > 5) mode_ &= 3;      // 6 and 7 alias modes 2 and 3
    writeHigh_ = false;
    readHigh_ = false;
    latched_ = false;
    // In mode 0 OUT goes low at once and the element keeps counting until a new count
    // arrives; the other modes wait with OUT high. Either way no edge until the new count.
    nextEdge_ = kNever;
    return;
  }
  if (port != 0x40) return;
  bool complete = false;
  if (access_ == 3) {
    if (!writeHigh_) {
      lowByte_ = value;
      writeHigh_ = true;
      if (mode_ == 0) {  // the first byte halts mode 0: no edge until the second starts it again
        held_ = countAt(now);
        counting_ = false;
        nextEdge_ = kNever;
      }
      return;
    }
    reload_ = static_cast<std::uint16_t>(lowByte_ | value << 8);
    writeHigh_ = false;
    complete = true;
  } else if (access_ == 1) {
    reload_ = value;
    complete = true;
  } else {
    reload_ = static_cast<std::uint16_t>(value << 8);
    complete = true;
  }
  if (complete) {
    start_ = now;
    counting_ = true;
    nextEdge_ = now + static_cast<Time>(period()) * kUnitsPerPitTick;
  }
}

std::uint8_t Pit::read(std::uint16_t port, Time now) {
  if (port != 0x40) return 0xFF;
  std::uint16_t v = latched_ ? latch_ : countAt(now);
  std::uint8_t result;
  if (access_ == 1) {
    result = static_cast<std::uint8_t>(v);
    latched_ = false;
  } else if (access_ == 2) {
    result = static_cast<std::uint8_t>(v >> 8);
    latched_ = false;
  } else if (!readHigh_) {
    result = static_cast<std::uint8_t>(v);
    readHigh_ = true;
  } else {
    result = static_cast<std::uint8_t>(v >> 8);
    readHigh_ = false;
    latched_ = false;
  }
  return result;
}

}  // namespace pc
