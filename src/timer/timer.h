// The timer multiplexer: one interval-timer channel shared among 16 slots, each with its own
// period, served by the replacement clock interrupt handler; and the measurement of the
// video frame period.
#pragma once

#include <cstdint>

#include "support/support.h"

enum TimerMode : std::uint8_t { Chain = 1, Deferred = 2, Immediate = 3 };

struct TimerSlot {
  std::int32_t Countdown;  // ticks from the reference moment to the next due moment; <= 0 due
  std::int32_t Period;     // ticks between due moments; 0 = free
  Procedure Handler;       // nil: nothing is called
  std::uint8_t Busy;       // 1 while a service of the slot is under way
  std::uint8_t Mode;       // TimerMode
};

inline constexpr int TimerSlotCount = 16;
inline constexpr std::int32_t MinTimerCount = 350;

// The interval timer's channel 0 data port and its control port, and the control word of
// a one-shot count: channel 0, low then high byte, mode 0, binary.
inline constexpr std::uint16_t kPitData0 = 0x40;
inline constexpr std::uint16_t kPitControl = 0x43;
inline constexpr std::uint8_t kPitOneShot = 0x30;

// ---- timer.cpp: slot table, installation, channel access ----
extern TimerSlot TimerSlots[TimerSlotCount];
extern std::uint8_t NextSlot;
extern std::uint8_t CurrentSlot;
extern std::uint8_t HighestSlot;
extern InterruptHandler SavedClockVector;
extern std::uint32_t TimerTicks;

void TimerUnitStart();
void PitSetCount(std::uint16_t count);
std::uint16_t PitReadCount();
void PitResetRate();
void TimerInstall();
void TimerRemove();
std::uint8_t FindFreeSlot();
void SetSlot(std::uint8_t slot, TimerMode mode, std::int32_t period, Procedure handler);
void ClearSlot(std::uint8_t slot);

// ---- handler.cpp: the clock interrupt handler ----
void TimerHandler();

// ---- retrace.cpp: frame period ----
std::uint16_t MeasureRetrace();
std::uint16_t FramePeriod();
