/*
 * Keeps the keyboard ring and the tick count as little-endian words in one 256-byte array, so byte
 * reads and word reads see the same state; offsets wrap at 256.
 */
#include "pc/bios.h"

namespace pc {

Bios::Bios() {
  setWord(kKeyHead, kKeyBufferStart);
  setWord(kKeyTail, kKeyBufferStart);
  setWord(0x80, kKeyBufferStart);  // buffer start and end, as the BIOS records them
  setWord(0x82, kKeyBufferEnd);
}

std::uint16_t Bios::word(std::uint16_t offset) const {
  return static_cast<std::uint16_t>(data_[offset & 0xFF] | data_[(offset + 1) & 0xFF] << 8);
}

void Bios::setWord(std::uint16_t offset, std::uint16_t value) {
  data_[offset & 0xFF] = static_cast<std::uint8_t>(value);
  data_[(offset + 1) & 0xFF] = static_cast<std::uint8_t>(value >> 8);
}

std::uint32_t Bios::timeOfDay() const {
  return static_cast<std::uint32_t>(word(kTimeOfDay)) | static_cast<std::uint32_t>(word(kTimeOfDay + 2)) << 16;
}

// One slot stays empty so that head equal to tail can only mean an empty ring: 16 words hold 15
// keys. From tail 0x3C the next is 0x1E, not 0x3E.
bool Bios::storeKey(std::uint16_t keystroke) {
  std::uint16_t tail = word(kKeyTail);
  std::uint16_t next = static_cast<std::uint16_t>(tail + 2 == kKeyBufferEnd ? kKeyBufferStart : tail + 2);
  if (next == word(kKeyHead)) return false;  // full: the real BIOS beeps
  setWord(tail, keystroke);
  setWord(kKeyTail, next);
  return true;
}

// The midnight flag is set here but not cleared.
void Bios::countTick() {
  std::uint32_t t = timeOfDay() + 1;
  if (t >= kTicksPerDay) {
    t = 0;
    data_[kMidnight] = 1;
  }
  setWord(kTimeOfDay, static_cast<std::uint16_t>(t));
  setWord(kTimeOfDay + 2, static_cast<std::uint16_t>(t >> 16));
}

}  // namespace pc
