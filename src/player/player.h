// The module player: loader and sample upload, sequencer, row parser, effects and voices.
#pragma once

#include <cstdint>

#include "support/support.h"

#pragma pack(push, 1)

// The first 96 bytes of the module, kept whole.
struct ModuleHeader {
  char SongName[28];
  std::uint8_t Marker;           // not interpreted
  std::uint8_t FileType;         // 16
  std::uint8_t Reserved1[2];
  std::uint16_t OrderCount;
  std::uint16_t InstrumentCount;
  std::uint16_t PatternCount;
  std::uint8_t Flags[6];         // flags, tracker version, sample format: not interpreted
  char Tag[4];                   // "SCRM"
  std::uint8_t GlobalVolume;     // not interpreted
  std::uint8_t InitialSpeed;
  std::uint8_t InitialTempo;
  std::uint8_t MasterVolume;     // bit 7: stereo
  std::uint8_t ClickRemoval;     // not interpreted
  std::uint8_t DefaultPanMarker; // 252: the stored pan table is present
  std::uint8_t Reserved2[10];
  std::uint8_t ChannelSettings[32];  // not interpreted
};

// One 80-byte instrument record as stored, three fields then owned by the player.
struct InstrumentHeader {
  std::uint8_t Kind;             // 1 = sampled
  std::uint8_t FileName[12];
  std::uint8_t DataSegHigh;
  std::uint16_t DataSegLow;
  std::uint32_t Length;          // bytes; the loader adds 4 after the upload
  std::uint32_t LoopBegin;       // bytes from the start of the sample block
  std::uint32_t LoopEnd;
  std::uint8_t DefaultVolume;    // 0..64
  std::uint8_t Reserved1[2];
  std::uint8_t Flags;            // bit 0: loops
  std::int32_t BaseRate;         // rate of C-4; 8363 nominal
  std::uint8_t Reserved2[6];
  std::uint8_t HitVolume;        // channel volume of the latest note start; the frame callback counts it down
  std::uint8_t Reserved3;
  std::uint32_t SampleAddress;   // sound-memory address of the sample block
  std::uint8_t Name[32];         // not interpreted
};

#pragma pack(pop)

static_assert(sizeof(ModuleHeader) == 96);
static_assert(sizeof(InstrumentHeader) == 80);
static_assert(__builtin_offsetof(InstrumentHeader, HitVolume) == 42);
static_assert(__builtin_offsetof(InstrumentHeader, SampleAddress) == 44);

// ---- loader.cpp ----
extern ModuleHeader* Module;            // nil until a header has been read
extern std::uint8_t* OrderList;
extern InstrumentHeader* Instruments;   // instrument n (from 1) at Instruments[n - 1]
extern std::uint8_t* PatternTable[100];
extern std::uint8_t* PanTable;
extern std::uint32_t NextSampleAddress;

// The number of instrument records loaded: 0 when no module was loaded.
std::uint16_t LoadedInstrumentCount();

// ---- sequencer.cpp ----
extern std::uint8_t CurrentOrder;  // song position; the show ends when it passes 14

void LoadModule(const char* name);
void StartMusic();
void StopMusic();
