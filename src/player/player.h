// The module player: loader and sample upload, sequencer, row parser, effects and voices.
#pragma once

#include <cstdint>

#include "player/plays.h"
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
  // What the commands beyond the show's own set keep between ticks and rows.
  std::uint16_t TargetPeriod;  // G: where the slide goes
  std::uint8_t PortaSpeed;     // G's own memory
  std::uint8_t VibratoSpeed;   // H and U share speed and depth
  std::uint8_t VibratoDepth;
  std::uint8_t VibratoPos;     // 0..63 along the wave
  std::uint8_t VibratoWave;    // S3x: 0 sine, 1 ramp, 2 square, 3 random; +4 keeps the position at a note
  std::uint8_t TremoloPos;
  std::uint8_t TremoloWave;    // S4x, as VibratoWave
  std::uint8_t TremorCount;    // ticks into the on and off phases of I
  std::uint8_t Glissando;      // S1x: G moves in semitones
  std::uint8_t LoopRow;        // SB0 marks it
  std::uint8_t LoopCount;      // repeats left of SBx; 0: none running
  std::uint8_t DelayTick;      // SDx: the tick the row's note waits for; 0 none
  std::uint8_t Shifted;        // 1: the voice's pitch, 2: its volume, 3: both, left off the channel's own by an effect
  std::uint8_t PeriodFraction; // 256ths of NotePeriod, kept for a song in equal steps of pitch
  std::uint8_t TargetFraction; // and of TargetPeriod
  std::uint8_t Spare;          // an even size keeps every record's words on even addresses
};
#pragma pack(pop)
static_assert(sizeof(ChannelState) == 28);

inline constexpr std::uint8_t NoVoice = 32;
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
// The show's own rules to the letter: its own command set, and the music's end as the song
// passes order 14. Otherwise the player plays the commands songs use and ends the music where
// the song ends. A setting of the run: no unit start-up clears it.
extern bool StrictRules;
// A module a person gave in place of the show's own. Its samples' loops and offsets count
// from the first byte of their data, which the upload puts after four bytes of silence; the
// show's own module keeps them four bytes early, where they have always played. A setting of
// the run, like StrictRules, and nothing under the show's rules; the load sets it for a
// module that carries the song extension.
extern bool OwnSong;
extern std::uint8_t GlobalVolume;   // V: 0..64
extern std::uint8_t MusicFade;      // 64, down to 0 over the closing fade
extern std::uint8_t RowDelay;       // SEx: repeats of the row left
extern std::uint8_t JumpPending;    // B: NextOrder is where the song goes
extern std::uint8_t LoopPending;    // SBx: the row ends by going back to LoopTarget
extern std::uint8_t LoopTarget;
// How the music ends: it plays; it fades out while playing on (the show cuts the song); it
// plays no more rows and lets its notes die (the song ended); it is over where the show ends
// by its own rules (the position counts on as they have it); it is over after a close, and
// nothing moves any more.
enum : std::uint8_t { MusicPlaying, MusicFading, MusicRingOut, MusicOver, MusicClosed };
extern std::uint8_t MusicState;
extern std::uint8_t BreakRow;
extern std::uint8_t NextOrder;
extern std::uint8_t BreakPending;
extern std::uint8_t* CurrentPattern;       // nil: no row work
extern std::uint16_t CurrentPatternLength;
extern std::uint8_t PatternNumber;         // pattern of CurrentPattern, or NoPattern
extern std::uint16_t RowOffset;
extern std::uint16_t RowStart;
extern std::uint32_t FreqNumerator;
// By voice number: the card's 32 voices, then an entry for NoVoice, which takes the writes
// made for a channel that has no voice so that they need no test of their own, and a spare.
inline constexpr int VoiceEntries = 34;
extern std::uint8_t VoiceFading[VoiceEntries];
extern std::uint8_t VoiceOwner[VoiceEntries];
extern ChannelState Channels[32];
extern std::uint8_t PlayerVoices;
// The voice belongs to a channel, sounding or fading: its owner is a channel number, not
// FreeVoice.
inline bool VoiceOwned(std::uint8_t voice) { return VoiceOwner[voice] < 32; }

// Under the show's own rules the tick count is compared as a signed byte: a speed above 127
// would never end a row and is taken as 127.
std::uint8_t ClampSpeed(std::uint8_t speed);
void PlayerUnitStart();  // every player and loader value back to its program-start state
void InitPlayer();
void StartMusic();
void PlayerTick();
void StopMusic();
// Whether the show may close for its music: the song passed order 14 (the show's own rules,
// and always without a module), or the music is over.
bool MusicEnded();

// ---- rows.cpp: row parser and tick-0 effects ----
extern const std::uint16_t PeriodTable[16];

// NotePeriod of a note byte played at an instrument's BaseRate.
std::uint16_t NotePeriodOf(std::uint8_t note, std::int32_t baseRate);
// The same in 256ths, for a song in equal steps of pitch: a high note's period is a few
// hundred, too coarse a step for notes that sound together.
std::uint32_t FinePeriodOf(std::uint8_t note, std::int32_t baseRate);
// A song whose slides move in equal steps of pitch (768ths of an octave, as its tracker's
// linear frequencies count them), where S3M's move periods.
bool LinearSlides();
// NotePeriod moved by `units` 768ths of an octave: down in pitch for units above 0.
void SlideLinear(ChannelState& ch, int units);
// The card's frequency value for a period: FreqNumerator div period, 0 for period 0.
std::uint16_t FrequencyValue(std::uint16_t period);
// The nearest for a period in 256ths (a person's song in equal steps of pitch), and the
// value itself, in 256ths, before the card's even steps.
std::uint16_t FineFrequencyValue(std::uint32_t period);
std::uint32_t FineFrequencyOf(std::uint32_t period);
// Volume changed before a retrigger, chosen by the high nibble of Info.
std::uint8_t RetrigVolume(std::uint8_t volume, std::uint8_t info);
void ProcessRow();
// The tick rate set from a T command's tempo; 0 leaves it as it is.
void SetTempo(std::uint8_t tempo);
// RowOffset moved from the pattern's first row to the start of row `row`.
void SkipRows(std::uint8_t row);
// The next byte of the current pattern, and a skip over bytes: nothing past the pattern's
// end is read, where every row is empty.
std::uint8_t NextPatternByte();
void SkipPatternBytes(std::uint16_t count);
// A volume after a slide: below 0 as a signed byte becomes 0, above 64 becomes 64.
std::uint8_t BoundVolume(std::uint8_t volume);
void SetChannelFrequency(const ChannelState& ch);
// The volume the card plays a channel at: its own, scaled by the global volume and the
// closing fade unless the show's rules hold.
std::uint8_t HeardVolume(std::uint8_t volume);
// A later tick's volume slide of D, K and L.
void SlideVolume(ChannelState& ch);
// The waves of vibrato and tremolo, -255..255 over 64 steps: sine, ramp down, square, random.
extern const std::int16_t WaveTable[4][64];
// Where a note's waves start, and what a new note resets: called when a note strikes.
void StartWaves(ChannelState& ch);
// The voice back at the channel's own pitch and volume where an effect left it elsewhere.
void RestoreShifted(ChannelState& ch);

// ---- effects.cpp: effect updates on later ticks ----
void ProcessEffects();

// ---- song.cpp: what an XM or IT song says beyond S3M, for the player's own voices ----
// The song extension as loaded (see s3m_format.h): nil parts while there is none, and under
// the show's own rules, which never read it.
extern SongHeader* SongExtension;
extern SongChannel* SongChannels;       // 32
extern std::uint8_t* SongOrders;        // the song's own order of each S3M order
extern SongInstrument* SongInstruments; // instrument n (from 1) at SongInstruments[n - 1]
extern SongEnvelope* SongEnvelopes;
extern std::uint8_t* SongPatterns[MaxPatterns];  // supplements: length word and rows; nil none
// Whether the song's extension plays: loaded, and the show's own rules not kept.
extern bool SongPlays;

// A voice's own state beside the card's, kept while the extension plays: what its
// instrument's envelopes, fade-out and the channel's volume make of it.
struct VoiceState {
  std::uint8_t Instrument;      // S3M instrument, from 1; 0 none
  std::uint8_t Note;
  std::uint8_t Level;           // the volume its channel asks for, 0..64
  std::uint8_t ChannelVolume;   // 0..64
  std::uint8_t Pan;             // 0..15, before the pan envelope
  std::uint8_t Released;        // the key is let go: sustain ends
  std::uint8_t Fading;          // the fade-out runs
  std::uint8_t Ended;           // the volume envelope has passed its last point
  std::uint16_t Period;         // before the pitch envelope
  std::uint8_t Fraction;        // its 256ths, in equal steps of pitch
  std::int16_t Dither;          // 256ths of the card's frequency value the even ones left out
  std::uint16_t Word;           // the card volume last asked for
  std::uint32_t Fade;           // 65536 whole, down to 0
  std::uint16_t EnvelopeTick[3];
};
extern VoiceState Voices[VoiceEntries];
// VoiceFading of a voice whose channel has moved on to a new note while it sounds on.
inline constexpr std::uint8_t VoiceBackground = 2;
extern std::uint8_t ChannelVolumes[32];  // IT's channel volumes, 0..64
// What the row's supplement says of each channel, read as the row starts.
struct SongCell {
  std::uint8_t Seen;            // the supplement names the channel on this row
  std::uint8_t Volume;          // SongNoVolume, a volume, or SongSameVolume
  std::uint8_t Release;         // SongNoteOff, SongNoteFade, SongCut, or SongNoRelease
  std::uint8_t ReleaseTick;     // the row's tick the release comes on: 0 its first
  std::uint8_t Command, Info;   // beside the cell's own; 0 none
  std::uint8_t Breaks, BreakRow;  // a break's row past 63, in the song's own long pattern
};
inline constexpr std::uint8_t SongSameVolume = 254, SongNoRelease = 255;
extern SongCell SongRow[32];
// The command beside the cell's own, its parameter memory, and the channel's own new-note
// action set by S73..S76 (SongNoAction: the instrument's).
struct SongChannelState {
  std::uint8_t Command, Info, Memory, Action;
};
inline constexpr std::uint8_t SongNoAction = 255;
extern SongChannelState SongChannelStates[32];

void SongUnitStart();
// Reads the extension at `position` of the open module; nothing when it is not whole and sound.
void LoadSong(std::uint16_t file, std::uint32_t position);
void InitSong();  // the channels' volumes and pans, the voices' states
const SongInstrument& SongInstrumentOf(std::uint8_t n);
// The card's pan of a pan from 0 (left) through 32 (the player's middle, 7) to 64.
std::uint8_t CardPan(std::uint8_t pan);
// The order the show counts: the song's own when the extension plays, else the S3M's.
std::uint8_t ShownOrder();
void ReadSongRow();
// The voice's volume, pitch and pan as the channel asks, the extension's shaping on them;
// without the extension, just the card's writes they always were.
void RampVoice(std::uint8_t voice, std::uint8_t volume);
void VoiceFrequency(std::uint8_t voice, std::uint16_t period, std::uint8_t fraction = 0);
void VoicePan(std::uint8_t voice, std::uint8_t pan);
// The card volume a voice plays at once everything on it is counted.
std::uint16_t VoiceWord(std::uint8_t voice);
void StartVoice(std::uint8_t voice, std::uint8_t channel);  // a new note's state
// A note let go (SongNoteOff), faded (SongNoteFade) or cut (SongCut) by a release, a new note
// or a duplicate.
void VoiceAction(std::uint8_t voice, std::uint8_t action);
// Before a new note on the channel: the duplicate check, then the sounding note's new-note
// action; a note that sounds on leaves the channel.
void SongNewNote(std::uint8_t channel);
void SongVoicesTick();  // every tick: envelopes, fades
// Commands only the extension carries, on the row's first tick and on later ones.
void SongRowCommand(std::uint8_t channel, ChannelState& ch);
// A release the supplement names: the note let go, faded or cut as the song says.
void ReleaseNote(ChannelState& ch, std::uint8_t kind);
void SongTickCommand(std::uint8_t channel, ChannelState& ch);

// ---- voices.cpp: voice allocation and note trigger ----
// The record of instrument n; when the module has no instrument n, a stand-in that reads as
// a silent instrument whose HitVolume stays 0. The frame callback may use it for its strikes.
InstrumentHeader& InstrumentRecord(std::uint8_t n);
std::uint8_t AllocateVoice();
void TriggerNote(std::uint8_t channel, std::uint32_t offset);
