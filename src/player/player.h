// The module player: loader and sample upload, sequencer, row parser, effects and voices.
#pragma once

#include <cstdint>

#include "player/s3m_format.h"
#include "support/support.h"

// ---- loader.cpp: module loader and sample upload ----
extern ModuleHeader* Module;            // nil until a header has been read
extern std::uint8_t* OrderList;         // OrderCount bytes as stored
extern InstrumentHeader* Instruments;   // instrument n (from 1) at Instruments[n - 1]
extern std::uint8_t* PatternTable[MaxPatterns];  // count word and packed rows; nil: absent
extern std::uint16_t PatternLength[MaxPatterns]; // bytes in each pattern buffer
extern std::uint8_t* PanTable;          // 32 bytes
extern std::uint32_t NextSampleAddress;
extern bool ModuleLoaded;               // every part of the module is in place

// The number of instrument records loaded: 0 when no module was loaded.
std::uint16_t LoadedInstrumentCount();

// Reads the module and uploads its samples. False when the file could not be opened or is
// not a module; a file cut short after its header ends the program through the exit chain.
bool LoadModule(const char* name);

// ---- sequencer.cpp: the clock-driven core ----
#pragma pack(push, 1)
struct ChannelState {
  std::uint16_t NotePeriod;
  std::uint8_t Note;         // octave << 4 | semitone; 254 note off; 255 none
  std::uint8_t Instrument;   // from 1
  std::uint8_t Volume;       // 0..64
  std::uint8_t Command;      // 1 = A .. 26 = Z; 0 none
  std::uint8_t Info;         // parameter, remembered as the row parser says
  std::uint8_t Pan;
  std::uint8_t RetrigCount;
  std::uint8_t Voice;        // 0..17, or NoVoice
};
#pragma pack(pop)
static_assert(sizeof(ChannelState) == 10);

inline constexpr std::uint8_t NoVoice = 32;
inline constexpr std::uint8_t PlayerVoices = 18;
inline constexpr std::uint8_t FreeVoice = 255;   // VoiceOwner of a voice nobody has
inline constexpr std::uint8_t NoPattern = 255;   // PatternNumber while no pattern plays
inline constexpr std::uint32_t TempoNumerator = 2982950;
inline constexpr std::uint16_t QuietVolume = 8192;  // a fading voice at or below is reclaimed

extern std::uint8_t Speed;
extern std::uint8_t Tempo;
extern std::uint8_t TickCounter;
extern std::uint8_t PlayerSlot;     // 0 until StartMusic found a slot
extern std::uint8_t CurrentRow;
extern std::uint8_t CurrentOrder;   // song position; the show ends when it passes 14
extern std::uint8_t BreakRow;
extern std::uint8_t NextOrder;
extern std::uint8_t BreakPending;
extern std::uint8_t* CurrentPattern;       // nil: no row work
extern std::uint16_t CurrentPatternLength;
extern std::uint8_t PatternNumber;         // pattern of CurrentPattern, or NoPattern
extern std::uint16_t RowOffset;
extern std::uint16_t RowStart;
extern std::uint32_t FreqNumerator;
extern std::uint8_t VoiceFading[34];
extern std::uint8_t VoiceOwner[34];
extern ChannelState Channels[32];

// The tick count is compared as a signed byte: a speed above 127 would never end a row and
// is taken as 127.
std::uint8_t ClampSpeed(std::uint8_t speed);
void PlayerUnitStart();  // every player and loader value back to its program-start state
void InitPlayer();
void StartMusic();
void PlayerTick();
void StopMusic();

// ---- rows.cpp: row parser and tick-0 effects ----
// Effect command numbers: 1 = A .. 26 = Z.
enum : std::uint8_t {
  CmdSpeed = 1,        // A
  CmdBreak = 3,        // C
  CmdVolumeSlide = 4,  // D
  CmdPortaDown = 5,    // E
  CmdPortaUp = 6,      // F
  CmdOffset = 15,      // O
  CmdRetrig = 17,      // Q
  CmdSpecial = 19,     // S
  CmdTempo = 20,       // T
};
extern const std::uint16_t PeriodTable[16];

// NotePeriod of a note byte played at an instrument's BaseRate.
std::uint16_t NotePeriodOf(std::uint8_t note, std::int32_t baseRate);
// The card's frequency value for a period: FreqNumerator div period, 0 for period 0.
std::uint16_t FrequencyValue(std::uint16_t period);
// Volume changed before a retrigger, chosen by the high nibble of Info.
std::uint8_t RetrigVolume(std::uint8_t volume, std::uint8_t info);
void ProcessRow();
// The next byte of the current pattern, and a skip over bytes: nothing past the pattern's
// end is read, where every row is empty.
std::uint8_t NextPatternByte();
void SkipPatternBytes(std::uint16_t count);
// A volume after a slide: below 0 as a signed byte becomes 0, above 64 becomes 64.
std::uint8_t BoundVolume(std::uint8_t volume);
void SetChannelFrequency(const ChannelState& ch);

// ---- effects.cpp: effect updates on later ticks ----
void ProcessEffects();

// ---- voices.cpp: voice allocation and note trigger ----
// The record of instrument n; when the module has no instrument n, a stand-in that reads as
// a silent instrument whose HitVolume stays 0. The frame callback may use it for its strikes.
InstrumentHeader& InstrumentRecord(std::uint8_t n);
std::uint8_t AllocateVoice();
void TriggerNote(std::uint8_t channel, std::uint32_t offset);
