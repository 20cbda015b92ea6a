// Machine time: one 64-bit counter in periods of the PC's 14.31818 MHz crystal.
#pragma once

#include <cstdint>

namespace pc {

using Time = std::uint64_t;
__extension__ typedef unsigned __int128 Wide;  // for exact rate conversions

inline constexpr Time kCrystalHz = 14'318'180;
inline constexpr Time kUnitsPerPitTick = 12;   // the timer's 1,193,182 Hz input is crystal / 12
inline constexpr Time kPitHz = kCrystalHz / kUnitsPerPitTick;
// A port access on the ISA bus (the VGA, the sound card) takes about a microsecond. The
// chipset's own timer and interrupt controller answer faster, which matters: the clock
// handler loses the time between reading the timer and writing its next count, once per
// interrupt, and at bus speed that alone would slow every timer slot by 0.03 %.
inline constexpr Time kBusAccessCost = 12;     // 0.84 us
inline constexpr Time kChipsetAccessCost = 1;  // 0.07 us
constexpr Time portAccessCost(std::uint16_t port) {
  bool chipset = port == 0x20 || port == 0x21 || (port >= 0x40 && port <= 0x43);
  return chipset ? kChipsetAccessCost : kBusAccessCost;
}
inline constexpr Time kInterruptEntryCost = 36;  // acknowledge, flags, vector fetch, register saves
inline constexpr Time kNever = ~Time{0};

constexpr Time secondsToTime(double s) { return static_cast<Time>(s * static_cast<double>(kCrystalHz) + 0.5); }
constexpr double timeToSeconds(Time t) { return static_cast<double>(t) / static_cast<double>(kCrystalHz); }
constexpr std::uint64_t timeToPitTicks(Time t) { return t / kUnitsPerPitTick; }
// Host nanoseconds as machine time, rounded down. The window asks at every port access:
// whole seconds and the rest apart keep it to 64-bit arithmetic.
constexpr Time nanosecondsToTime(std::uint64_t ns) {
  constexpr std::uint64_t kSecond = 1'000'000'000;
  return ns / kSecond * kCrystalHz + ns % kSecond * kCrystalHz / kSecond;
}

// a * kMul / kDiv exactly, rounded down (or up): in 64 bits where the product fits (any
// machine time of less than a day), else in 128.
template <std::uint64_t kMul, std::uint64_t kDiv, bool kUp = false>
constexpr std::uint64_t scaleExactly(std::uint64_t a) {
  constexpr std::uint64_t kBias = kUp ? kDiv - 1 : 0;
  if (a < (~std::uint64_t{0} - kBias) / kMul) return (a * kMul + kBias) / kDiv;
  return static_cast<std::uint64_t>((Wide{a} * kMul + kBias) / kDiv);
}

}  // namespace pc
