// The GF1 sound card driver: register access, detection and reset, voice control and
// volume ramps, sound memory access. Every operation is a no-op while no card was found.
#pragma once

#include <cstdint>

#include "support/support.h"

// ---- registers.cpp: register access, detection and reset ----
extern std::uint16_t GusBase;  // 0: no card

// The card's ports, computed once whenever GusBase is set.
struct GusPortSet {
  std::uint16_t MixControl;       // base + 0x000
  std::uint16_t IrqStatus;        // base + 0x006
  std::uint16_t IrqDmaControl;    // base + 0x00B
  std::uint16_t RegisterControl;  // base + 0x00F
  std::uint16_t Delay;            // base + 0x100, read for the settle delay
  std::uint16_t VoiceSelect;      // base + 0x102
  std::uint16_t RegisterSelect;   // base + 0x103
  std::uint16_t Data16;           // base + 0x104
  std::uint16_t Data8;            // base + 0x105
  std::uint16_t DramData;         // base + 0x107
};
extern GusPortSet GusPorts;

// The GF1's registers that the driver uses. A voice register reads under its number plus
// GusReadBack.
enum GusRegister : std::uint8_t {
  GusVoiceControl = 0x00,
  GusFrequency = 0x01,
  GusLoopStartHigh = 0x02,
  GusLoopStartLow = 0x03,
  GusEndHigh = 0x04,
  GusEndLow = 0x05,
  GusRampRate = 0x06,
  GusRampStart = 0x07,
  GusRampEnd = 0x08,
  GusVolume = 0x09,
  GusPositionHigh = 0x0A,
  GusPositionLow = 0x0B,
  GusPan = 0x0C,
  GusRampControl = 0x0D,
  GusActiveVoiceCount = 0x0E,
  GusDmaControl = 0x41,
  GusDramAddressLow = 0x43,
  GusDramAddressHigh = 0x44,
  GusTimerControl = 0x45,
  GusSamplingControl = 0x49,
  GusResetControl = 0x4C,
  GusReadBack = 0x80,
};

void GusUnitStart();
void GusSetBase(std::uint16_t base);  // sets GusBase and GusPorts
// The register access pattern every operation uses: voice select, then register select and
// its data port (8-bit registers at base + 0x105, 16-bit ones at base + 0x104).
void GusSelectVoice(std::uint8_t voice);
void GusSetByte(std::uint8_t reg, std::uint8_t value);
void GusSetWord(std::uint8_t reg, std::uint16_t value);
void GusDelay();
bool GusProbe(std::uint16_t port);
bool GusDetect();
void GusSetActiveVoices(std::int16_t count);
void GusReset(std::uint8_t voices);

// ---- voice.cpp: voice control and volume ramps ----
extern const std::uint16_t VolumeTable[65];

bool GusVoiceStopped(std::uint8_t voice);
void GusSetFrequency(std::uint8_t voice, std::uint16_t word);
void GusSetPan(std::uint8_t voice, std::uint8_t pan);
void GusSetVolume(std::uint8_t voice, std::uint16_t volume);
std::uint16_t GusGetVolume(std::uint8_t voice);
void GusStartVoice(std::uint16_t voice, std::int16_t mode, std::uint32_t start, std::uint32_t loopStart,
                   std::uint32_t end);
void GusRamp(std::int16_t voice, std::int16_t from, std::int16_t to, std::uint8_t rate);
void GusRampToVolume(std::uint8_t voice, std::uint8_t volume, std::uint8_t rate);
// The same ramp to any volume word, on any of the card's voices.
void GusRampToWord(std::uint8_t voice, std::uint16_t target, std::uint8_t rate);
void GusFadeOut(std::uint8_t voice, std::uint8_t rate);

// ---- memory.cpp: sound memory access ----
std::uint8_t GusPeek(std::uint32_t address);
void GusPoke(std::uint32_t address, std::uint8_t value);
void GusUpload(FarPtr source, std::uint32_t address, std::uint16_t count, std::uint8_t bias);
