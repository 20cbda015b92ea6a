// The row parser: the first tick of every row decodes the row's packed events, starts and
// releases notes, and carries out the effects that act once per row.
#include "gus/gus.h"
#include "player/player.h"
#include "timer/timer.h"

const std::uint16_t PeriodTable[16] = {1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140,
                                       1076, 1016, 960,  907,  1712, 1712, 1712, 1712};

namespace {

// Commands whose parameter 0 means "the one the channel had": D E F G H I J K L O Q R S U.
// PeriodTable's C at each semitone of equal temperament, in 1024ths.
constexpr std::uint32_t kEqualPeriod[12] = {1753088, 1654695, 1561824, 1474165, 1391427, 1313332,
                                            1239620, 1170046, 1104376, 1042392, 983887,  928666};

// 65536 times 2 to the power of n/768, for n from 0 to 63, and of s/12 for the semitones.
constexpr std::uint32_t kFineStep[64] = {
    65536, 65595, 65654, 65714, 65773, 65832, 65892, 65951, 66011, 66071, 66130, 66190, 66250, 66309, 66369, 66429,
    66489, 66549, 66609, 66670, 66730, 66790, 66850, 66911, 66971, 67032, 67092, 67153, 67213, 67274, 67335, 67395,
    67456, 67517, 67578, 67639, 67700, 67761, 67823, 67884, 67945, 68007, 68068, 68129, 68191, 68252, 68314, 68376,
    68438, 68499, 68561, 68623, 68685, 68747, 68809, 68871, 68933, 68996, 69058, 69120, 69183, 69245, 69308, 69370};
constexpr std::uint32_t kSemitoneStep[12] = {65536, 69433, 73562, 77936, 82570,  87480,
                                             92682, 98193, 104032, 110218, 116772, 123715};

constexpr std::uint32_t kRemembering = 1u << 4 | 1u << 5 | 1u << 6 | 1u << 7 | 1u << 8 | 1u << 9 | 1u << 10 |
                                       1u << 11 | 1u << 12 | 1u << 15 | 1u << 17 | 1u << 18 | 1u << 19 | 1u << 21;

}  // namespace

std::uint8_t NextPatternByte() {
  if (RowOffset >= CurrentPatternLength) return 0;  // a pattern cut short ends in empty rows
  return CurrentPattern[RowOffset++];
}

void SkipPatternBytes(std::uint16_t count) {
  std::uint32_t at = static_cast<std::uint32_t>(RowOffset) + count;
  RowOffset = static_cast<std::uint16_t>(at < CurrentPatternLength ? at : CurrentPatternLength);
}

std::uint8_t BoundVolume(std::uint8_t volume) {
  if (static_cast<std::int8_t>(volume) < 0) return 0;
  return volume > 64 ? 64 : volume;
}

std::uint16_t NotePeriodOf(std::uint8_t note, std::int32_t baseRate) {
  if (baseRate == 0) return 0;  // a rate of 0 cannot sound
  auto octavePeriod = static_cast<std::uint16_t>(PeriodTable[note & 15] * 16) >> (note >> 4);
  // A person's song at the nearest period, where the show's own truncates twice.
  if (!StrictRules && OwnSong && octavePeriod != 0 && baseRate > 0) {
    if (LinearSlides() && (note & 15) < 12) return static_cast<std::uint16_t>((FinePeriodOf(note, baseRate) + 128) >> 8);
    const std::int64_t twice = std::int64_t{PeriodTable[note & 15]} * 16 * 8363 * 2 / (std::int64_t{baseRate} << (note >> 4));
    return static_cast<std::uint16_t>((twice + 1) / 2);
  }
  return static_cast<std::uint16_t>(static_cast<std::int32_t>(octavePeriod) * 8363 / baseRate);
}

std::uint32_t FinePeriodOf(std::uint8_t note, std::int32_t baseRate) {
  if (!LinearSlides() || baseRate <= 0 || (note & 15) >= 12) return std::uint32_t{NotePeriodOf(note, baseRate)} << 8;
  const std::int64_t p = std::int64_t{kEqualPeriod[note & 15]} * 16 * 8363 * 256 / ((std::int64_t{baseRate} << (note >> 4)) * 1024);
  return static_cast<std::uint32_t>(p < 256 ? 256 : p > 0xFFFFFF ? 0xFFFFFF : p);
}

std::uint32_t FineFrequencyOf(std::uint32_t period) {
  if (period == 0) return 0;
  const std::uint64_t f = std::uint64_t{FreqNumerator} * 65536 / period;
  return static_cast<std::uint32_t>(f > 65534u * 256 ? 65534u * 256 : f);
}

std::uint16_t FineFrequencyValue(std::uint32_t period) {
  if (period == 0) return 0;
  const std::uint64_t half = (std::uint64_t{FreqNumerator} * 256 + period) / (2u * std::uint64_t{period});
  return static_cast<std::uint16_t>(half > 32767 ? 65534 : half * 2);
}

bool LinearSlides() { return SongPlays && (SongExtension->Flags & SongEqualPitch) != 0; }

void SlideLinear(ChannelState& ch, int units) {
  if (ch.NotePeriod == 0) return;  // no note to slide
  const int n = units < 0 ? -units : units;
  const int octaves = n / 768 > 16 ? 16 : n / 768;
  const std::uint64_t ratio = std::uint64_t{kSemitoneStep[n % 768 / 64]} * kFineStep[n % 64] >> 16;
  std::uint64_t p = std::uint64_t{ch.NotePeriod} << 8 | ch.PeriodFraction;
  p = units > 0 ? (p * ratio >> 16) << octaves : ((p << 16) / ratio) >> octaves;
  if (p < 256) p = 256;  // the period stays one that sounds
  if (p > 0xFFFFFF) p = 0xFFFFFF;
  ch.NotePeriod = static_cast<std::uint16_t>(p >> 8);
  ch.PeriodFraction = static_cast<std::uint8_t>(p);
}

std::uint16_t FrequencyValue(std::uint16_t period) {
  if (period == 0) return 0;  // no pitch: the voice stands still
  if (StrictRules || !OwnSong) return static_cast<std::uint16_t>(FreqNumerator / period);
  // The card reads no lowest bit: a person's song at the nearest value it plays.
  const std::uint32_t half = (FreqNumerator + period) / (2u * period);
  return static_cast<std::uint16_t>(half > 32767 ? 65534 : half * 2);
}

void SetChannelFrequency(const ChannelState& ch) { VoiceFrequency(ch.Voice, ch.NotePeriod, ch.PeriodFraction); }

std::uint8_t HeardVolume(std::uint8_t volume) {
  if (volume > 64) volume = 64;
  if (StrictRules) return volume;
  return static_cast<std::uint8_t>(static_cast<unsigned>(volume) * GlobalVolume * MusicFade / (64 * 64));
}

void SkipRows(std::uint8_t row) {
  for (std::uint8_t r = 0; r < row && RowOffset < CurrentPatternLength;) {
    std::uint8_t e = NextPatternByte();
    if (e == 0)
      ++r;
    else
      SkipPatternBytes(static_cast<std::uint16_t>((e & 32 ? 2 : 0) + (e & 64 ? 1 : 0) + (e & 128 ? 2 : 0)));
  }
}

std::uint8_t RetrigVolume(std::uint8_t volume, std::uint8_t info) {
  static constexpr std::uint8_t kStep[16] = {0, 1, 2, 4, 8, 16, 0, 0, 0, 1, 2, 4, 8, 16, 0, 0};
  std::uint8_t x = info >> 4;
  std::uint8_t v;
  switch (x) {
    case 0: case 8: return volume;
    case 6: return static_cast<std::uint8_t>(volume * 2 / 3);
    case 7: return static_cast<std::uint8_t>(volume / 2);
    case 14: v = static_cast<std::uint8_t>(volume * 3 / 2); break;
    case 15: v = static_cast<std::uint8_t>(volume * 2); break;
    default:
      if (x < 8) {
        v = static_cast<std::uint8_t>(volume - kStep[x]);
        return static_cast<std::int8_t>(v) < 0 ? 0 : v;
      }
      v = static_cast<std::uint8_t>(volume + kStep[x]);
  }
  return v > 64 ? 64 : v;
}

namespace {

void NoteOff(ChannelState& ch) {
  ch.Volume = 0;
  if (ch.Voice >= PlayerVoices || VoiceOwned(ch.Voice)) {
    GusFadeOut(ch.Voice, 5);
    VoiceFading[ch.Voice] = 1;
    ch.Voice = NoVoice;
  }
}

void FineVolumeSlide(ChannelState& ch) {
  std::uint8_t x = ch.Info >> 4, y = ch.Info & 15;
  if ((y != 15 && x != 15) || ch.Info == 0xF0 || ch.Info == 0x0F) return;
  std::uint8_t v = ch.Volume;
  if (y == 15) v = static_cast<std::uint8_t>(v + x);
  if (x == 15) v = static_cast<std::uint8_t>(v - y);
  ch.Volume = BoundVolume(v);
  RampVoice(ch.Voice, ch.Volume);
}

void FinePortamento(ChannelState& ch, int direction) {
  std::uint8_t x = ch.Info >> 4, y = ch.Info & 15;
  int step;
  if (x == 14)
    step = y;  // extra fine
  else if (x == 15)
    step = 4 * y;  // fine
  else
    return;  // the later ticks slide
  if (LinearSlides())
    SlideLinear(ch, direction * step);
  else
    ch.NotePeriod = static_cast<std::uint16_t>(ch.NotePeriod + direction * step);
  SetChannelFrequency(ch);
}

}  // namespace

void SetTempo(std::uint8_t tempo) {
  if (tempo == 0) return;  // no tick rate to take; the old one stands
  Tempo = tempo;
  // One aligned 32-bit store: the scheduler never sees it half-written.
  if (PlayerSlot != 0) TimerSlots[PlayerSlot].Period = static_cast<std::int32_t>(TempoNumerator / Tempo);
}

namespace {

// A note the row names but does not strike now: G and L slide to it from the note that
// sounds, SDx strikes it on a later tick.
bool HoldNote(ChannelState& ch, std::uint16_t heldPeriod, std::uint8_t heldFraction) {
  if (ch.Command == CmdTonePorta || ch.Command == CmdPortaSlide) {
    if (heldPeriod == 0 || ch.Voice >= PlayerVoices) return false;  // nothing sounds to slide from
    ch.TargetPeriod = ch.NotePeriod;
    ch.TargetFraction = ch.PeriodFraction;
    ch.NotePeriod = heldPeriod;
    ch.PeriodFraction = heldFraction;
    return true;
  }
  if (ch.Command == CmdSpecial && ch.Info >> 4 == 13 && (ch.Info & 15) != 0) {
    ch.DelayTick = ch.Info & 15;
    return true;
  }
  return false;
}

// Tick 0 of the commands beyond the show's own set.
void SongCommand(ChannelState& ch, std::uint8_t info, bool& rowDelaySeen) {
  std::uint8_t x = ch.Info >> 4, y = ch.Info & 15;
  switch (ch.Command) {
    case CmdJump:
      JumpPending = 1;
      NextOrder = ch.Info;
      break;
    case CmdTonePorta:
      if (info != 0) ch.PortaSpeed = info;
      break;
    case CmdVibrato: case CmdFineVibrato:
      if (info >> 4) ch.VibratoSpeed = info >> 4;
      if (info & 15) ch.VibratoDepth = info & 15;
      break;
    case CmdVibratoSlide: case CmdPortaSlide: break;  // no slide on the row's first tick
    case CmdGlobalVolume: {
      GlobalVolume = ch.Info > 64 ? 64 : ch.Info;
      for (std::uint8_t c = 0; c < 32; ++c) {
        const ChannelState& other = Channels[c];
        if (other.Voice < PlayerVoices && VoiceOwner[other.Voice] == c) RampVoice(other.Voice, other.Volume);
      }
      break;
    }
    case CmdPan:
      // 0 to 0x80 from left to right; 0xA4, surround, plays in the middle. A song with the
      // extension has X40, its middle, on the player's own middle too.
      if (SongPlays)
        ch.Pan = ch.Info == 0xA4 ? 7 : CardPan(static_cast<std::uint8_t>(ch.Info >= 0x80 ? 64 : ch.Info / 2));
      else
        ch.Pan = ch.Info == 0xA4 ? 7 : ch.Info >= 0x80 ? 15 : ch.Info >> 3;
      VoicePan(ch.Voice, ch.Pan);
      break;
    case CmdSpecial:
      switch (x) {
        case 1: ch.Glissando = y & 1; break;
        case 3: ch.VibratoWave = y & 7; break;
        case 4: ch.TremoloWave = y & 7; break;
        case 11:
          if (y == 0) {
            ch.LoopRow = CurrentRow;
          } else if (ch.LoopCount == 0 || --ch.LoopCount != 0) {
            if (ch.LoopCount == 0) ch.LoopCount = y;
            LoopPending = 1;
            LoopTarget = ch.LoopRow;
          }
          break;
        case 14:
          // Only the row's first delay counts.
          if (!rowDelaySeen) RowDelay = y;
          rowDelaySeen = true;
          break;
        default: break;
      }
      break;
    default: break;
  }
}

}  // namespace

void StartWaves(ChannelState& ch) {
  if (!(ch.VibratoWave & 4)) ch.VibratoPos = 0;
  if (!(ch.TremoloWave & 4)) ch.TremoloPos = 0;
  ch.TremorCount = 0;
  ch.Shifted = 0;
}

void RestoreShifted(ChannelState& ch) {
  if (ch.Shifted & 1) SetChannelFrequency(ch);
  if (ch.Shifted & 2) RampVoice(ch.Voice, ch.Volume);
  ch.Shifted = 0;
}

namespace {

// The row's commands on their first tick: the song's own beyond the show's, then the show's.
void RowCommand(std::uint8_t c, ChannelState& ch, std::uint8_t info, bool& rowDelaySeen) {
  const std::uint8_t x = ch.Info >> 4, y = ch.Info & 15;
  if (!StrictRules) SongCommand(ch, info, rowDelaySeen);
  if (SongPlays) SongRowCommand(c, ch);
  switch (ch.Command) {
    case CmdSpeed: Speed = StrictRules ? ClampSpeed(ch.Info) : ch.Info; break;
    case CmdBreak:
      if (StrictRules) {
        if (BreakPending == 0) {
          BreakPending = 1;
          BreakRow = ch.Info < 64 ? ch.Info : 0;  // past the pattern's end: its first row
        }
      } else if (BreakPending == 0 && SongPlays && SongRow[c].Breaks) {
        BreakPending = 1;  // past row 63: into a later piece of the song's long pattern
        BreakRow = SongRow[c].BreakRow;
      } else if (BreakPending == 0 && x <= 9 && y <= 9 && x * 10 + y < 64) {
        // The row in decimal digits, the next pattern read from it; other digits do nothing.
        BreakPending = 1;
        BreakRow = static_cast<std::uint8_t>(x * 10 + y);
      }
      break;
    case CmdVolumeSlide: FineVolumeSlide(ch); break;
    case CmdPortaDown: FinePortamento(ch, +1); break;
    case CmdPortaUp: FinePortamento(ch, -1); break;
    case CmdSpecial:
      if (ch.Info >> 4 == 8) {
        ch.Pan = ch.Info & 15;
        VoicePan(ch.Voice, ch.Pan);
      }
      break;
    case CmdTempo:
      if (!SongPlays || ch.Info >= 0x20) SetTempo(ch.Info);  // T0x and T1x with the extension: slides, on later ticks
      break;
    default: break;
  }
}

// The command the supplement gives beside the cell's own, carried out in its place: its
// parameter memory is its own.
void ExtraRowCommand(std::uint8_t c, ChannelState& ch, bool& rowDelaySeen) {
  SongChannelState& extra = SongChannelStates[c];
  const SongCell& cell = SongRow[c];
  extra.Command = cell.Command;
  if (cell.Command == 0) return;
  if (cell.Info != 0 || cell.Command >= 32 || !((kRemembering | 1u << CmdChannelSlide) >> cell.Command & 1)) extra.Memory = cell.Info;
  extra.Info = extra.Memory;
  const std::uint8_t command = ch.Command, kept = ch.Info;
  ch.Command = extra.Command;
  ch.Info = extra.Info;
  RowCommand(c, ch, cell.Info, rowDelaySeen);
  extra.Info = ch.Info;
  ch.Command = command;
  ch.Info = kept;
}

}  // namespace

void ReleaseNote(ChannelState& ch, std::uint8_t kind) {
  if (kind == SongCut || ch.Voice >= PlayerVoices || !VoiceOwned(ch.Voice)) return NoteOff(ch);
  VoiceAction(ch.Voice, kind);
}

void ProcessRow() {
  RowStart = RowOffset;
  bool rowDelaySeen = false;
  bool named[32] = {};
  if (SongPlays) ReadSongRow();
  for (;;) {
    std::uint8_t e = NextPatternByte();
    if (e == 0) break;
    std::uint8_t c = e & 31;
    ChannelState& ch = Channels[c];
    const std::uint16_t heldPeriod = ch.NotePeriod;
    const std::uint8_t heldFraction = ch.PeriodFraction;
    std::uint8_t info = 0;
    ch.DelayTick = 0;
    named[c] = true;
    const SongCell& song = SongRow[c];

    if (e & 32) {
      ch.Note = NextPatternByte();
      std::uint8_t i = NextPatternByte();
      if (i != 0) {
        ch.Instrument = i;
        ch.Volume = InstrumentRecord(i).DefaultVolume;
        if (SongPlays && SongInstrumentOf(i).Pan != SongNoPan && ch.Note < 254) ch.Pan = CardPan(SongInstrumentOf(i).Pan);
      }
      // An instrument alone, or with a release, leaves the pitch of the note that sounds.
      if (StrictRules || ch.Note < 254) {
        const std::uint32_t fine = FinePeriodOf(ch.Note, InstrumentRecord(ch.Instrument).BaseRate);
        ch.NotePeriod = static_cast<std::uint16_t>(fine >> 8);
        ch.PeriodFraction = static_cast<std::uint8_t>(fine);
      }
    } else {
      ch.Note = 255;
    }
    const std::uint8_t before = ch.Volume;
    if (e & 64) ch.Volume = NextPatternByte();
    if (SongPlays && song.Volume != SongSameVolume) ch.Volume = song.Volume == SongNoVolume ? before : song.Volume;
    const bool released = SongPlays && song.Release != SongNoRelease && song.ReleaseTick == 0;  // else on a later tick
    if (released && ch.Note >= 254) ch.Note = 254;
    if (e & 128) {
      ch.Command = NextPatternByte();
      info = NextPatternByte();
      if (info != 0 || ch.Command >= 32 || !(kRemembering >> ch.Command & 1)) ch.Info = info;
    } else {
      ch.Command = 0;
    }
    if (ch.Volume == 255) ch.Volume = InstrumentRecord(ch.Instrument).DefaultVolume;
    if (ch.Volume > 64) ch.Volume = 64;  // the volume table ends at 64

    const bool held = !StrictRules && ch.Note < 254 && HoldNote(ch, heldPeriod, heldFraction);
    if (ch.Note < 254 && !held) {
      ch.RetrigCount = 0;
      if (SongPlays) SongNewNote(c);
      TriggerNote(c, ch.Command == CmdOffset ? ch.Info * 256u : 0u);
    } else if (ch.Note == 254) {
      if (released)
        ReleaseNote(ch, song.Release);
      else
        NoteOff(ch);
    } else if (ch.DelayTick == 0) {
      if (e & (32 | 64)) RampVoice(ch.Voice, ch.Volume);
      std::uint8_t interval = ch.Info & 15;
      // An interval of 0 repeats nothing on the row's first tick.
      if (ch.Command == CmdRetrig && interval != 0 && ch.RetrigCount % interval == 0) {
        ch.Volume = RetrigVolume(ch.Volume, ch.Info);
        TriggerNote(c, 0);
        ++ch.RetrigCount;
      }
    }

    RowCommand(c, ch, info, rowDelaySeen);
    if (SongPlays) ExtraRowCommand(c, ch, rowDelaySeen);
  }
  if (!SongPlays) return;
  // Channels the supplement names on a row the S3M leaves empty for them.
  for (std::uint8_t c = 0; c < 32; ++c) {
    if (named[c] || !SongRow[c].Seen) continue;
    ChannelState& ch = Channels[c];
    ch.Command = 0;
    ch.DelayTick = 0;
    if (SongRow[c].Release != SongNoRelease && SongRow[c].ReleaseTick == 0) ReleaseNote(ch, SongRow[c].Release);
    ExtraRowCommand(c, ch, rowDelaySeen);
  }
}
