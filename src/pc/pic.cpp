#include "pc/pic.h"

namespace pc {

void Pic::write(std::uint16_t port, std::uint8_t value) {
  // OCW2 with the EOI bit and no specific level: clear the highest in-service level, ours.
  if (port == 0x20 && (value & 0xE0) == 0x20) inService_ = false;
}

std::uint8_t Pic::read(std::uint16_t port) const {
  // Without an OCW3 the controller reads back its request register on 0x20 and the mask on 0x21.
  if (port == 0x20) return requested_ ? 1 : 0;
  return 0;
}

}  // namespace pc
