// Register access, detection over the eight base ports, the settle delay and the reset.
#include "gus/gus.h"

std::uint16_t GusBase;

namespace {
constexpr std::uint16_t kMixControl = 0x000;
constexpr std::uint16_t kIrqStatus = 0x006;
constexpr std::uint16_t kIrqDmaControl = 0x00B;
constexpr std::uint16_t kRegisterControl = 0x00F;
constexpr std::uint16_t kDelayPort = 0x100;
constexpr std::uint16_t kVoiceSelect = 0x102;
constexpr std::uint16_t kRegisterSelect = 0x103;
constexpr std::uint16_t kData16 = 0x104;
constexpr std::uint16_t kData8 = 0x105;

std::uint16_t Port(std::uint16_t offset) { return static_cast<std::uint16_t>(GusBase + offset); }
}  // namespace

void GusUnitStart() { GusBase = 0; }

void GusSelectVoice(std::uint8_t voice) { PortOut8(Port(kVoiceSelect), voice); }

void GusSetByte(std::uint8_t reg, std::uint8_t value) {
  PortOut8(Port(kRegisterSelect), reg);
  PortOut8(Port(kData8), value);
}

void GusSetWord(std::uint8_t reg, std::uint16_t value) {
  PortOut8(Port(kRegisterSelect), reg);
  PortOut16(Port(kData16), value);
}

void GusDelay() {
  if (GusBase == 0) return;
  for (int i = 0; i < 7; ++i) (void)PortIn8(Port(kDelayPort));
}

bool GusProbe(std::uint16_t port) {
  std::uint16_t saved = GusBase;
  GusBase = port;
  GusSetByte(0x4C, 0x00);
  GusDelay();
  GusDelay();
  GusSetByte(0x4C, 0x01);
  GusPoke(0, 0xAA);
  GusPoke(256, 0x55);
  std::uint8_t seen = GusPeek(0);
  GusBase = saved;
  return seen == 0xAA;
}

bool GusDetect() {
  GusBase = 0;
  for (std::uint16_t port = 0x200; port <= 0x270; port += 0x10) {
    if (GusProbe(port)) {
      GusBase = port;
      break;
    }
  }
  return GusBase != 0;
}

void GusSetActiveVoices(std::int16_t count) {
  if (GusBase == 0) return;
  GusSetByte(0x0E, static_cast<std::uint8_t>((count - 1) | 0xC0));
  for (std::int16_t v = 0; v < count; ++v) {
    GusSelectVoice(static_cast<std::uint8_t>(v));
    GusSetByte(0x00, 0x02);
    GusSetByte(0x0D, 0x02);
    GusSetWord(0x0A, 0);
    GusSetWord(0x0B, 0);
    GusSetWord(0x09, 0);
  }
}

void GusReset(std::uint8_t voices) {
  if (GusBase == 0) return;
  for (std::uint8_t v = 0; v < 32; ++v) GusSetVolume(v, 0);
  GusSetByte(0x4C, 0x00);
  for (int i = 0; i < 10; ++i) GusDelay();
  GusSetByte(0x4C, 0x01);
  for (int i = 0; i < 10; ++i) GusDelay();
  GusSetByte(0x41, 0x00);
  GusSetByte(0x41, 0x00);
  GusSetByte(0x45, 0x00);
  GusSetByte(0x49, 0x00);
  GusSetActiveVoices(voices);
  (void)PortIn8(Port(kIrqStatus));
  GusSetByte(0x4C, 0x07);
  GusDelay();
  PortOut8(Port(kRegisterControl), 0x05);
  PortOut8(Port(kMixControl), 0x0B);  // line in off, line out off, IRQ/DMA latches enabled
  PortOut8(Port(kIrqDmaControl), 0x00);
  PortOut8(Port(kRegisterControl), 0x00);
  PortOut8(Port(kMixControl), 0x09);  // line out on
}
