// Register access, detection over the eight base ports, the settle delay and the reset.
#include "gus/gus.h"

// Keeps the card's base port and the port set derived from it, which GusSetBase changes together,
// and builds detection and reset on indexed register writes. GusBase 0 stands for no card: the
// delay, reset and voice setup return early then, but the plain register writes do not check.
// GusDetect must find a card before GusReset has any effect.
std::uint16_t GusBase;
GusPortSet GusPorts;

void GusUnitStart() { GusSetBase(0); }

void GusSetBase(std::uint16_t base) {
  GusBase = base;
  auto at = [base](std::uint16_t offset) { return static_cast<std::uint16_t>(base + offset); };
  GusPorts = GusPortSet{at(0x000), at(0x006), at(0x00B), at(0x00F), at(0x100),
                        at(0x102), at(0x103), at(0x104), at(0x105), at(0x107)};
}

void GusSelectVoice(std::uint8_t voice) { PortOut8(GusPorts.VoiceSelect, voice); }

void GusSetByte(std::uint8_t reg, std::uint8_t value) {
  PortOut8(GusPorts.RegisterSelect, reg);
  PortOut8(GusPorts.Data8, value);
}

void GusSetWord(std::uint8_t reg, std::uint16_t value) {
  PortOut8(GusPorts.RegisterSelect, reg);
  PortOut16(GusPorts.Data16, value);
}

void GusDelay() {
  if (GusBase == 0) return;
  for (int i = 0; i < 7; ++i) (void)PortIn8(GusPorts.Delay);
}

// The base has to move to the candidate port first, since GusPoke, GusPeek and GusDelay do nothing
// at base 0. The 0x55 written at 256 makes sure the 0xAA read back comes from address 0 and is not
// just the last byte written. The caller's base is restored either way.
bool GusProbe(std::uint16_t port) {
  std::uint16_t saved = GusBase;
  GusSetBase(port);
  GusSetByte(GusResetControl, 0x00);
  GusDelay();
  GusDelay();
  GusSetByte(GusResetControl, 0x01);
  GusPoke(0, 0xAA);
  GusPoke(256, 0x55);
  std::uint8_t seen = GusPeek(0);
  GusSetBase(saved);
  return seen == 0xAA;
}

bool GusDetect() {
  // A scan that finds nothing leaves the base at 0, because each failed probe restores this value.
  GusSetBase(0);
  for (std::uint16_t port = 0x200; port <= 0x270; port += 0x10) {
    if (GusProbe(port)) {
      GusSetBase(port);
      break;
    }
  }
  return GusBase != 0;
}

void GusSetActiveVoices(std::int16_t count) {
  if (GusBase == 0) return;
  // The register takes the count less one, with the top two bits set: 14 voices give 13 | 0xC0 =
  // 0xCD.
  GusSetByte(GusActiveVoiceCount, static_cast<std::uint8_t>((count - 1) | 0xC0));
  for (std::int16_t v = 0; v < count; ++v) {
    GusSelectVoice(static_cast<std::uint8_t>(v));
    GusSetByte(GusVoiceControl, 0x02);
    GusSetByte(GusRampControl, 0x02);
    GusSetWord(GusPositionHigh, 0);
    GusSetWord(GusPositionLow, 0);
    GusSetWord(GusVolume, 0);
  }
}

void GusReset(std::uint8_t voices) {
  if (GusBase == 0) return;
  for (std::uint8_t v = 0; v < 32; ++v) GusSetVolume(v, 0);
  GusSetByte(GusResetControl, 0x00);
  for (int i = 0; i < 10; ++i) GusDelay();
  GusSetByte(GusResetControl, 0x01);
  for (int i = 0; i < 10; ++i) GusDelay();
  GusSetByte(GusDmaControl, 0x00);
  GusSetByte(GusDmaControl, 0x00);
  GusSetByte(GusTimerControl, 0x00);
  GusSetByte(GusSamplingControl, 0x00);
  GusSetActiveVoices(voices);
  (void)PortIn8(GusPorts.IrqStatus);
  GusSetByte(GusResetControl, 0x07);
  GusDelay();
  // Line out stays off until the last write, once the latches are settled; 0x0B and 0x09 differ
  // only in bit 1.
  PortOut8(GusPorts.RegisterControl, 0x05);
  PortOut8(GusPorts.MixControl, 0x0B);  // line in off, line out off, IRQ/DMA latches enabled
  PortOut8(GusPorts.IrqDmaControl, 0x00);
  PortOut8(GusPorts.RegisterControl, 0x00);
  PortOut8(GusPorts.MixControl, 0x09);  // line out on
}
