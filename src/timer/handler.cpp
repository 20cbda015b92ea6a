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

// Chooses the slot the next interrupt serves and programs the one-shot count up to it.
// Countdowns are measured from the moment of this interrupt on entry and from the next one
// on return.
void Schedule(bool immediateRule) {
  // The slot due soonest is next. Slot 0, the chained BIOS clock, starts as the candidate
  // and keeps every tie, so the clock is never put behind a slot due with it. After an
  // immediate service a slot a whole period or more overdue is passed over: its handler
  // is behind anyway, and it would take every interrupt until it caught up.
  std::int32_t m = TimerSlots[0].Countdown;
  NextSlot = 0;
  for (std::uint8_t i = 1; i <= HighestSlot; ++i) {
    const TimerSlot& s = TimerSlots[i];
    if (s.Countdown < m && s.Period != 0 && (!immediateRule || s.Countdown > -s.Period)) {
      m = s.Countdown;
      NextSlot = i;
    }
  }
  // Its next due moment after this one, so that a late service does not move the ones after.
  TimerSlot& next = TimerSlots[NextSlot];
  next.Countdown = Add(next.Period, m);
  // The one-shot count that raised this interrupt has gone on counting down through zero:
  // 65536 less the count is the time spent since the interrupt moment.
  DisableInterrupts();
  PortOut8(kPitControl, kPitOneShot);
  std::uint8_t lo = PortIn8(kPitData0);
  std::uint8_t hi = PortIn8(kPitData0);
  std::int32_t v = lo | hi << 8;
  // The ticks still to go to the chosen slot, but never fewer than the minimum count: a slot
  // already due, or due within it, is served that much late, and the handler has time to
  // return before the next interrupt. a is the time from this interrupt moment to the next.
  std::int32_t r = Sub(Add(m, v), 65536);
  std::int32_t count, a;
  if (r < MinTimerCount) {
    count = MinTimerCount;
    a = Sub(Add(m, MinTimerCount), r);
  } else {
    count = r;
    a = m;
  }
  // The new count starts at once; the few ticks since the read go unaccounted.
  PortOut8(kPitData0, static_cast<std::uint8_t>(count));
  PortOut8(kPitData0, static_cast<std::uint8_t>(count >> 8));
  TimerTicks += static_cast<std::uint32_t>(a);
  EnableInterrupts();
  // Every countdown now from the next interrupt moment.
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
