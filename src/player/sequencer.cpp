// The sequencer: the player's clock-driven core. Each tick reclaims quiet voices, counts
// the tick, changes pattern when one ends or a break asks for it, and hands the row's work
// to the row parser or the effect updater.
#include <cstring>

#include "gus/gus.h"
#include "player/player.h"
#include "timer/timer.h"

std::uint8_t Speed;
std::uint8_t Tempo;
std::uint8_t TickCounter;
std::uint8_t PlayerSlot;
std::uint8_t CurrentRow;
std::uint8_t CurrentOrder;
std::uint8_t BreakRow;
std::uint8_t NextOrder;
std::uint8_t BreakPending;
std::uint8_t* CurrentPattern;
std::uint16_t CurrentPatternLength;
std::uint8_t PatternNumber;
std::uint16_t RowOffset;
std::uint16_t RowStart;
std::uint32_t FreqNumerator;
std::uint8_t VoiceFading[34];
std::uint8_t VoiceOwner[34];
ChannelState Channels[32];


namespace {

constexpr std::uint32_t kFreqNumerator14 = 332528;  // matches the card's start-up 14 voices
constexpr std::uint32_t kFreqNumerator18 = 427536;  // 332528 * 18 / 14
constexpr std::uint8_t kDefaultSpeed = 6;
constexpr std::uint8_t kDefaultTempo = 125;

// Orders the 8-bit song position can reach; 0 while no module is loaded, so that the
// position still counts on through silence.
std::uint16_t PlayedOrderCount;

void SelectPattern(std::uint8_t order) {
  CurrentPattern = nullptr;
  CurrentPatternLength = 0;
  PatternNumber = NoPattern;
  if (order >= PlayedOrderCount) return;
  std::uint8_t p = OrderList[order];
  if (p >= MaxPatterns || !PatternTable[p]) return;
  CurrentPattern = PatternTable[p];
  CurrentPatternLength = PatternLength[p];
  PatternNumber = p;
}

void ChangePattern() {
  CurrentRow = BreakRow;
  CurrentOrder = NextOrder;
  // An order list of nothing but markers must not hold the tick: one lap at most.
  for (int lap = 0; lap < 256 && CurrentOrder < PlayedOrderCount && OrderList[CurrentOrder] == 254; ++lap)
    ++CurrentOrder;
  NextOrder = static_cast<std::uint8_t>(CurrentOrder + 1);
  BreakRow = 0;
  BreakPending = 0;
  SelectPattern(CurrentOrder);
  RowOffset = 2;
}

}  // namespace

std::uint8_t ClampSpeed(std::uint8_t speed) { return speed > 127 ? 127 : speed; }

void PlayerUnitStart() {
  Module = nullptr;
  OrderList = nullptr;
  Instruments = nullptr;
  std::memset(PatternTable, 0, sizeof PatternTable);
  std::memset(PatternLength, 0, sizeof PatternLength);
  PanTable = nullptr;
  NextSampleAddress = 0;
  ModuleLoaded = false;

  Speed = Tempo = TickCounter = PlayerSlot = CurrentRow = CurrentOrder = 0;
  BreakRow = NextOrder = BreakPending = 0;
  CurrentPattern = nullptr;
  CurrentPatternLength = 0;
  PatternNumber = 0;
  RowOffset = RowStart = 0;
  FreqNumerator = kFreqNumerator14;
  std::memset(VoiceFading, 0, sizeof VoiceFading);
  std::memset(VoiceOwner, 0, sizeof VoiceOwner);
  std::memset(Channels, 0, sizeof Channels);
  PlayedOrderCount = 0;
}

void InitPlayer() {
  GusSetActiveVoices(PlayerVoices);
  FreqNumerator = kFreqNumerator18;
  if (ModuleLoaded) {
    Speed = ClampSpeed(Module->InitialSpeed);
    Tempo = Module->InitialTempo ? Module->InitialTempo : kDefaultTempo;
    PlayedOrderCount = Module->OrderCount < 256 ? Module->OrderCount : 256;
  } else {
    Speed = kDefaultSpeed;
    Tempo = kDefaultTempo;
    PlayedOrderCount = 0;
  }
  TickCounter = 99;
  CurrentRow = CurrentOrder = BreakRow = NextOrder = 0;
  BreakPending = 1;
  SelectPattern(0);
  RowOffset = 2;
  RowStart = 2;
  for (int c = 0; c < 32; ++c) {
    Channels[c].Pan = ModuleLoaded ? PanTable[c] : 7;
    Channels[c].Instrument = 1;
    Channels[c].Voice = NoVoice;
  }
  for (int v = 0; v < 32; ++v) {
    VoiceOwner[v] = FreeVoice;
    VoiceFading[v] = 0;
  }
}

void StartMusic() {
  InitPlayer();
  // Slot 0 chains to the BIOS clock and must not be taken: without a free slot the music
  // stays silent and the song position stands still.
  PlayerSlot = FindFreeSlot();
  if (PlayerSlot != 0) SetSlot(PlayerSlot, Deferred, static_cast<std::int32_t>(TempoNumerator / Tempo), PlayerTick);
  AddExitProc(StopMusic, "StopMusic");
}

void PlayerTick() {
  for (std::uint8_t v = 0; v < PlayerVoices; ++v) {
    if ((VoiceFading[v] == 1 && GusGetVolume(v) <= QuietVolume) || GusVoiceStopped(v)) {
      VoiceFading[v] = 0;
      VoiceOwner[v] = FreeVoice;
      GusSetVolume(v, 0);
    }
  }
  for (ChannelState& ch : Channels)
    if (VoiceOwner[ch.Voice] >= 32) ch.Voice = NoVoice;

  ++TickCounter;
  if (static_cast<std::int8_t>(TickCounter) >= Speed) {
    TickCounter = 0;
    ++CurrentRow;
    if (CurrentRow == 64 || BreakPending != 0) ChangePattern();
    TraceEvent(TraceRow{CurrentOrder, CurrentRow,
                        PatternNumber == NoPattern ? TraceRow::kNoPattern : std::int16_t{PatternNumber}, Speed, Tempo});
  }

  if (!CurrentPattern) return;
  if (TickCounter == 0)
    ProcessRow();
  else
    ProcessEffects();
}

void StopMusic() {
  if (PlayerSlot != 0) ClearSlot(PlayerSlot);
  for (std::uint8_t v = 0; v < 32; ++v) GusSetVolume(v, VolumeTable[0]);
  GusReset(14);
}
