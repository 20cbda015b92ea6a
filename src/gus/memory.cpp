// Byte access to sound memory through the address registers 0x43/0x44 and base + 0x107.
#include "gus/gus.h"

namespace {


// Reaches the card's memory a byte at a time: an address goes in as a low word and a high byte,
// then the data port carries the byte. GusPeek and GusPoke load both parts each time, while
// GusUpload reloads the high byte only at the start and at a new bank. With GusBase 0 none of the
// three touches a port.
void SetAddress(std::uint32_t address) {
  GusSetWord(GusDramAddressLow, static_cast<std::uint16_t>(address));
  GusSetByte(GusDramAddressHigh, static_cast<std::uint8_t>(address >> 16));
}
}  // namespace

std::uint8_t GusPeek(std::uint32_t address) {
  if (GusBase == 0) return 0;
  SetAddress(address);
  return PortIn8(GusPorts.DramData);
}

void GusPoke(std::uint32_t address, std::uint8_t value) {
  if (GusBase == 0) return;
  SetAddress(address);
  PortOut8(GusPorts.DramData, value);
}

void GusUpload(FarPtr source, std::uint32_t address, std::uint16_t count, std::uint8_t bias) {
  if (GusBase == 0 || count == 0) return;
  GusSetByte(GusDramAddressHigh, static_cast<std::uint8_t>(address >> 16));
  PortOut8(GusPorts.RegisterSelect, GusDramAddressLow);  // stays selected for the address writes below
  std::uint16_t offset = source.Offset;
  for (std::uint16_t n = 0; n < count; ++n) {
    std::uint16_t low = static_cast<std::uint16_t>(address);
    PortOut16(GusPorts.Data16, low);
    if (low == 0) {  // a new 64 KB bank
      GusSetByte(GusDramAddressHigh, static_cast<std::uint8_t>(address >> 16));
      // GusSetByte left the high address register selected; without this the next low word would
      // go there.
      PortOut8(GusPorts.RegisterSelect, GusDramAddressLow);
    }
    // The subtraction wraps modulo 256: with bias 0x80, sample 0x80 becomes 0x00 and 0x00 becomes
    // 0x80.
    PortOut8(GusPorts.DramData, static_cast<std::uint8_t>(source.Segment[offset] - bias));
    ++offset;
    ++address;
  }
}
