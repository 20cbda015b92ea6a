// The clock interrupt handler: serves the slot chosen at the previous interrupt and
// programs a one-shot count up to the nearest due slot.
#include "timer/timer.h"

namespace {

constexpr std::uint16_t kPicCommand = 0x20;
constexpr std::uint8_t kEndOfInterrupt = 0x20;

void SendEoi() { PortOut8(kPicCommand, kEndOfInterrupt); }

// 32-bit wrapping arithmetic on the signed countdowns.
std::int32_t Add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t Sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

void Schedule(bool immediateRule) {
  // 1. Search: slot 0 is the first candidate, and wins every tie.
  std::int32_t m = TimerSlots[0].Countdown;
  NextSlot = 0;
  for (std::uint8_t i = 1; i <= HighestSlot; ++i) {
    const TimerSlot& s = TimerSlots[i];
    if (s.Countdown < m && s.Period != 0 && (!immediateRule || s.Countdown > -s.Period)) {
      m = s.Countdown;
      NextSlot = i;
    }
  }
  // 2. Reload the chosen slot one period ahead.
  TimerSlot& next = TimerSlots[NextSlot];
  next.Countdown = Add(next.Period, m);
  // 3. The channel keeps counting down through zero: read how far it has got.
  DisableInterrupts();
  PortOut8(0x43, 0x30);
  std::uint8_t lo = PortIn8(0x40);
  std::uint8_t hi = PortIn8(0x40);
  std::int32_t v = lo | hi << 8;
  // 4, 5. Ticks still to go; never less than the minimum count.
  std::int32_t r = Sub(Add(m, v), 65536);
  std::int32_t count, a;
  if (r < MinTimerCount) {
    count = MinTimerCount;
    a = Sub(Add(m, MinTimerCount), r);
  } else {
    count = r;
    a = m;
  }
  // 6, 7, 8.
  PortOut8(0x40, static_cast<std::uint8_t>(count));
  PortOut8(0x40, static_cast<std::uint8_t>(count >> 8));
  TimerTicks += static_cast<std::uint32_t>(a);
  EnableInterrupts();
  // 9. Every countdown is now measured from the next interrupt moment.
  for (std::uint8_t i = 0; i <= HighestSlot; ++i)
    if (TimerSlots[i].Period != 0) TimerSlots[i].Countdown = Sub(TimerSlots[i].Countdown, a);
}

}  // namespace

// On the PC this entry saves the interrupted code's full 32-bit register state and the data
// segments before anything else; here the compiler's calling convention keeps them.
void TimerHandler() {
  CurrentSlot = NextSlot;
  const std::uint8_t s = CurrentSlot;
  if (TimerSlots[s].Busy != 0) {  // its previous service is still running: try again soon
    SendEoi();
    PitSetCount(static_cast<std::uint16_t>(MinTimerCount));
    return;
  }
  switch (TimerSlots[s].Mode) {
    case Chain:
      TimerSlots[s].Busy = 1;
      Schedule(false);
      SendEoi();
      CallInterruptHandler(SavedClockVector);
      TimerSlots[s].Busy = 0;
      break;
    case Deferred:
      TimerSlots[s].Busy = 1;
      Schedule(false);
      SendEoi();
      if (Procedure h = TimerSlots[s].Handler) h();
      TimerSlots[s].Busy = 0;
      break;
    case Immediate:
      TimerSlots[s].Busy = 1;
      if (Procedure h = TimerSlots[s].Handler) h();
      Schedule(true);
      SendEoi();
      TimerSlots[s].Busy = 0;
      break;
    default:  // no caller stores another mode; keep the clock running all the same
      Schedule(false);
      SendEoi();
      break;
  }
}
