// The BIOS data area: the keyboard buffer and the time of day that the BIOS clock handler
// (the machine's, in vector 8 at start) counts.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

class Bios {
 public:
  static constexpr std::uint16_t kKeyHead = 0x1A;       // offsets in segment 0x40
  static constexpr std::uint16_t kKeyTail = 0x1C;
  static constexpr std::uint16_t kKeyBufferStart = 0x1E;
  static constexpr std::uint16_t kKeyBufferEnd = 0x3E;
  static constexpr std::uint16_t kTimeOfDay = 0x6C;     // 32-bit count of clock interrupts
  static constexpr std::uint16_t kMidnight = 0x70;
  static constexpr std::uint32_t kTicksPerDay = 0x1800B0;

  Bios();

  std::uint8_t byte(std::uint16_t offset) const { return data_[offset & 0xFF]; }
  std::uint16_t word(std::uint16_t offset) const;
  void setWord(std::uint16_t offset, std::uint16_t value);
  std::uint32_t timeOfDay() const;

  // What the keyboard interrupt does with a key: append the keystroke (scan code high, ASCII
  // low) unless the buffer is full. Returns whether it was stored.
  bool storeKey(std::uint16_t keystroke);

  void countTick();

 private:
  std::array<std::uint8_t, 256> data_{};
};

}  // namespace pc
