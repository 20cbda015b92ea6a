// The slot table, installation and removal of the clock handler, and channel 0 access.
#include "timer/timer.h"

// The slots share clock channel 0. A Period of 0 marks a slot as free, and HighestSlot bounds the
// scan in Schedule. TimerInstall empties the table, so it must come before any SetSlot.
TimerSlot TimerSlots[TimerSlotCount];
std::uint8_t NextSlot;
std::uint8_t CurrentSlot;
std::uint8_t HighestSlot;
InterruptHandler SavedClockVector;
std::uint32_t TimerTicks;

namespace {
constexpr std::uint8_t kClockVector = 8;
}  // namespace

void TimerUnitStart() {
  for (auto& s : TimerSlots) s = TimerSlot{};
  NextSlot = CurrentSlot = HighestSlot = 0;
  SavedClockVector = nullptr;
  TimerTicks = 0;
  PitResetRate();
}

// A count of 0 runs as 65536, the full range MeasureRetrace relies on. Interrupts are on at
// return, whatever the caller had.
void PitSetCount(std::uint16_t count) {
  DisableInterrupts();
  PortOut8(kPitControl, kPitOneShot);
  PortOut8(kPitData0, static_cast<std::uint8_t>(count));
  PortOut8(kPitData0, static_cast<std::uint8_t>(count >> 8));
  EnableInterrupts();
}

std::uint16_t PitReadCount() {
  DisableInterrupts();
  // Without the latch, a count passing from 0x0100 to 0x00FF between the two reads could come back
  // as 0.
  PortOut8(kPitControl, 0x00);  // latch channel 0
  std::uint8_t lo = PortIn8(kPitData0);
  std::uint8_t hi = PortIn8(kPitData0);
  EnableInterrupts();
  return static_cast<std::uint16_t>(lo | hi << 8);
}

void PitResetRate() {
  PortOut8(kPitControl, 0x36);  // channel 0, low then high byte, mode 3, binary
  PortOut8(kPitData0, 0);
  PortOut8(kPitData0, 0);
}

void TimerInstall() {
  PitResetRate();
  SavedClockVector = DosGetVector(kClockVector);
  for (auto& s : TimerSlots) {
    s.Countdown = 0;
    s.Busy = 0;
    s.Mode = Deferred;
    s.Period = 0;
  }
  TimerSlots[0].Handler = SavedClockVector;
  TimerSlots[0].Countdown = 0;
  TimerSlots[0].Mode = Chain;
  TimerSlots[0].Period = 65536;
  HighestSlot = 0;
  NextSlot = 0;
  TimerTicks = 0;
  // The vector comes after the table, since the first interrupt already needs NextSlot and slot
  // 0's mode.
  DosSetVector(kClockVector, TimerHandler);
  AddExitProc(TimerRemove, "TimerRemove");
}

void TimerRemove() {
  DisableInterrupts();
  // Slot 0 keeps its period, so an interrupt before the vector is restored still reaches the BIOS
  // clock.
  for (int i = 1; i < TimerSlotCount; ++i) {
    TimerSlots[i].Countdown = 0;
    TimerSlots[i].Period = 0;
    TimerSlots[i].Busy = 0;
  }
  EnableInterrupts();
  PitResetRate();
  DosSetVector(kClockVector, SavedClockVector);
  PitResetRate();  // a clock interrupt between the first reset and the vector may have re-armed it
}

std::uint8_t FindFreeSlot() {
  for (std::uint8_t i = 1; i < TimerSlotCount; ++i)
    if (TimerSlots[i].Period == 0) return i;
  return 0;
}

void SetSlot(std::uint8_t slot, TimerMode mode, std::int32_t period, Procedure handler) {
  DisableInterrupts();
  TimerSlot& s = TimerSlots[slot];
  // Already due: the first service comes without waiting out a period, once Schedule next picks
  // the slot.
  s.Countdown = 0;
  s.Handler = handler;
  s.Mode = mode;
  s.Period = period;
  if (HighestSlot < slot) HighestSlot = slot;
  EnableInterrupts();
}

void ClearSlot(std::uint8_t slot) {
  DisableInterrupts();
  TimerSlot& s = TimerSlots[slot];
  s.Countdown = 0;
  s.Period = 0;
  s.Busy = 0;
  // NextSlot may still name this slot; TimerHandler then finds no handler and calls nothing.
  s.Handler = nullptr;
  while (TimerSlots[HighestSlot].Period == 0 && HighestSlot > 0) --HighestSlot;
  EnableInterrupts();
}
