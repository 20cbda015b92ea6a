// The GF1 sound card driver: register access, detection and reset, voice control and
// volume ramps, sound memory access. Every operation is a no-op while no card was found.
#pragma once

#include <cstdint>

#include "support/support.h"

// ---- registers.cpp: register access, detection and reset ----
extern std::uint16_t GusBase;  // 0: no card

void GusUnitStart();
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
void GusFadeOut(std::uint8_t voice, std::uint8_t rate);

// ---- memory.cpp: sound memory access ----
std::uint8_t GusPeek(std::uint32_t address);
void GusPoke(std::uint32_t address, std::uint8_t value);
void GusUpload(FarPtr source, std::uint32_t address, std::uint16_t count, std::uint8_t bias);
