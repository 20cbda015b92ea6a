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
std::uint8_t VoiceFading[VoiceEntries];
std::uint8_t VoiceOwner[VoiceEntries];
alignas(2) ChannelState Channels[32];  // its words on even addresses, as the records keep them
std::uint8_t PlayerVoices = ShowVoices;
bool StrictRules;
bool OwnSong;
std::uint8_t GlobalVolume;
std::uint8_t MusicFade;
std::uint8_t RowDelay;
std::uint8_t JumpPending;
std::uint8_t LoopPending;
std::uint8_t LoopTarget;
std::uint8_t MusicState;

namespace {

constexpr std::uint32_t kFreqNumerator14 = 332528;  // matches the card's start-up 14 voices
constexpr std::uint32_t kFreqNumerator18 = 427536;  // 332528 * 18 / 14
constexpr std::uint8_t kDefaultSpeed = 6;
constexpr std::uint8_t kDefaultTempo = 125;

// Orders the 8-bit song position can reach; 0 while no module is loaded, so that the
// position still counts on through silence.
std::uint16_t PlayedOrderCount;

// The rows played so far, a bit each by order and row: a song that comes back to one would
// repeat itself from there.
std::uint8_t PlayedRows[256][8];
std::uint16_t FadeTicks;      // the closing fade's length in ticks, and what is left of it
std::uint16_t FadeTicksLeft;

void ForgetRows(std::uint8_t order, std::uint8_t from, std::uint8_t to) {
  for (std::uint8_t r = from; r < to && r < 64; ++r) PlayedRows[order][r >> 3] &= static_cast<std::uint8_t>(~(1 << (r & 7)));
}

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
  if (LoopPending != 0) {  // back to the loop's start in the same pattern
    LoopPending = JumpPending = BreakPending = 0;
    BreakRow = 0;
    NextOrder = static_cast<std::uint8_t>(CurrentOrder + 1);
    ForgetRows(CurrentOrder, LoopTarget, CurrentRow);
    CurrentRow = LoopTarget;
    RowOffset = 2;
    SkipRows(CurrentRow);
    return;
  }
  CurrentRow = BreakRow;
  CurrentOrder = NextOrder;
  // An order list of nothing but markers must not hold the tick: one lap at most.
  for (int lap = 0; lap < 256 && CurrentOrder < PlayedOrderCount && OrderList[CurrentOrder] == 254; ++lap)
    ++CurrentOrder;
  // A break past row 63 lands in the piece of the song's long pattern that holds the row: the
  // orders after that play the same song order. Past the pattern's pieces, on its first row.
  for (const std::uint8_t first = CurrentOrder; SongPlays && CurrentRow >= RowsPerPattern;) {
    const int next = CurrentOrder + 1;
    if (CurrentOrder < SongExtension->OrderCount && next < PlayedOrderCount && next < SongExtension->OrderCount &&
        SongOrders[next] == SongOrders[CurrentOrder] && OrderList[next] < OrderSkip) {
      CurrentOrder = static_cast<std::uint8_t>(next);
      CurrentRow = static_cast<std::uint8_t>(CurrentRow - RowsPerPattern);
    } else {
      CurrentOrder = first;
      CurrentRow = 0;
    }
  }
  NextOrder = static_cast<std::uint8_t>(CurrentOrder + 1);
  BreakRow = 0;
  BreakPending = 0;
  SelectPattern(CurrentOrder);
  RowOffset = 2;
  if (!StrictRules) {
    JumpPending = 0;
    SkipRows(CurrentRow);  // a break lands on the row it names
  }
}

// Whether a voice is still heard: running, and louder than a voice the player reclaims.
bool AnyVoiceSounds() {
  for (std::uint8_t v = 0; v < PlayerVoices; ++v)
    if (!GusVoiceStopped(v) && GusGetVolume(v) > QuietVolume) return true;
  return false;
}

void StartFade(std::uint8_t state) {
  MusicState = state;
  FadeTicks = static_cast<std::uint16_t>(Tempo * 4 / 5);  // two seconds at Tempo * 2 / 5 ticks a second
  if (FadeTicks == 0) FadeTicks = 1;
  FadeTicksLeft = FadeTicks;
}

// The song's end and the show's, at each new row; false when the row is not to be played.
bool NewRow() {
  if (MusicState != MusicPlaying) return true;
  std::uint8_t& played = PlayedRows[CurrentOrder][CurrentRow >> 3];
  const std::uint8_t bit = static_cast<std::uint8_t>(1 << (CurrentRow & 7));
  const bool ended = CurrentOrder >= PlayedOrderCount || OrderList[CurrentOrder] == 255 || (played & bit) != 0;
  played |= bit;
  if (ShownOrder() > 14) {
    // The show's own end: a song that ends there ends with it, one that goes on is cut.
    if (ended || !AnyVoiceSounds()) {
      MusicState = MusicOver;
      return false;
    }
    StartFade(MusicFading);
    return true;
  }
  if (!ended) return true;
  CurrentPattern = nullptr;
  StartFade(MusicRingOut);
  return false;
}

// A tick of the music's close: the fade steps down, and the music is over once nothing is
// heard or the fade has ended. False while no row is to be played.
bool CloseTick() {
  if (MusicState == MusicOver) return true;
  if (MusicState == MusicClosed) return false;
  if (FadeTicksLeft == 0 || !AnyVoiceSounds()) {
    MusicState = MusicClosed;
    MusicFade = 0;
    return false;
  }
  --FadeTicksLeft;
  MusicFade = static_cast<std::uint8_t>(64u * FadeTicksLeft / FadeTicks);
  for (std::uint8_t c = 0; c < 32; ++c) {
    const ChannelState& ch = Channels[c];
    if (ch.Voice < PlayerVoices && VoiceOwner[ch.Voice] == c) RampVoice(ch.Voice, ch.Volume);
  }
  return MusicState == MusicFading;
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
  GlobalVolume = MusicFade = 64;
  RowDelay = JumpPending = LoopPending = LoopTarget = 0;
  MusicState = MusicPlaying;
  std::memset(PlayedRows, 0, sizeof PlayedRows);
  FadeTicks = FadeTicksLeft = 0;
  PlayerVoices = ShowVoices;
  SongUnitStart();
}

bool MusicEnded() { return StrictRules || !ModuleLoaded ? CurrentOrder > 14 : MusicState >= MusicOver; }

void InitPlayer() {
  // A song with the extension has notes sounding on past their channel's next: it takes
  // more of the card's voices, at a lower rate.
  PlayerVoices = SongExtension && !StrictRules && ModuleLoaded ? SongVoices : ShowVoices;
  GusSetActiveVoices(PlayerVoices);
  FreqNumerator = PlayerVoices == ShowVoices ? kFreqNumerator18 : kFreqNumerator14 * PlayerVoices / 14;
  if (ModuleLoaded) {
    Speed = StrictRules ? ClampSpeed(Module->InitialSpeed) : Module->InitialSpeed;
    Tempo = Module->InitialTempo ? Module->InitialTempo : kDefaultTempo;
    PlayedOrderCount = Module->OrderCount < 256 ? Module->OrderCount : 256;
  } else {
    Speed = kDefaultSpeed;
    Tempo = kDefaultTempo;
    PlayedOrderCount = 0;
  }
  GlobalVolume = ModuleLoaded && !StrictRules && Module->GlobalVolume < 64 ? Module->GlobalVolume : 64;
  MusicFade = 64;
  RowDelay = JumpPending = LoopPending = LoopTarget = 0;
  MusicState = MusicPlaying;
  std::memset(PlayedRows, 0, sizeof PlayedRows);
  TickCounter = 99;
  if (!StrictRules && Speed > TickCounter + 1) TickCounter = static_cast<std::uint8_t>(Speed - 1);  // the first tick still starts a row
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
  InitSong();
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
    if (!VoiceOwned(ch.Voice)) ch.Voice = NoVoice;
  if (SongPlays) SongVoicesTick();

  if (MusicState != MusicPlaying && !CloseTick()) return;  // the song ended: its notes die

  ++TickCounter;
  // The show's own rules compare the count as a signed byte, which a speed above 127 never
  // reaches; a song's speed is what it says.
  if (StrictRules ? static_cast<std::int8_t>(TickCounter) >= Speed : TickCounter >= Speed) {
    TickCounter = 0;
    if (RowDelay != 0) {  // SEx: the row again, its notes not struck again
      --RowDelay;
      return;
    }
    ++CurrentRow;
    if (CurrentRow == 64 || BreakPending != 0 || JumpPending != 0 || LoopPending != 0) ChangePattern();
    TraceEvent(TraceRow{CurrentOrder, CurrentRow,
                        PatternNumber == NoPattern ? TraceRow::kNoPattern : std::int16_t{PatternNumber}, Speed, Tempo});
    if (!StrictRules && ModuleLoaded && !NewRow()) return;
  }

  if (!CurrentPattern) return;
  if (TickCounter == 0) {
    if (!StrictRules)
      for (ChannelState& ch : Channels)
        if (ch.Shifted) RestoreShifted(ch);
    ProcessRow();
  } else {
    ProcessEffects();
  }
}

void StopMusic() {
  if (PlayerSlot != 0) ClearSlot(PlayerSlot);
  for (std::uint8_t v = 0; v < 32; ++v) GusSetVolume(v, VolumeTable[0]);
  GusReset(14);
}
