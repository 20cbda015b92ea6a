// The row parser: the first tick of every row decodes the row's packed events, starts and
// releases notes, and carries out the effects that act once per row.
#include "gus/gus.h"
#include "player/player.h"
#include "timer/timer.h"

const std::uint16_t PeriodTable[16] = {1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140,
                                       1076, 1016, 960,  907,  1712, 1712, 1712, 1712};

namespace {

// Commands whose parameter 0 means "the one the channel had": D E F G H I J K L O Q R S U.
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
  return static_cast<std::uint16_t>(static_cast<std::int32_t>(octavePeriod) * 8363 / baseRate);
}

std::uint16_t FrequencyValue(std::uint16_t period) {
  if (period == 0) return 0;  // no pitch: the voice stands still
  return static_cast<std::uint16_t>(FreqNumerator / period);
}

void SetChannelFrequency(const ChannelState& ch) { GusSetFrequency(ch.Voice, FrequencyValue(ch.NotePeriod)); }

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
  GusRampToVolume(ch.Voice, ch.Volume, 12);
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
  ch.NotePeriod = static_cast<std::uint16_t>(ch.NotePeriod + direction * step);
  SetChannelFrequency(ch);
}

void SetTempo(std::uint8_t tempo) {
  if (tempo == 0) return;  // no tick rate to take; the old one stands
  Tempo = tempo;
  // One aligned 32-bit store: the scheduler never sees it half-written.
  if (PlayerSlot != 0) TimerSlots[PlayerSlot].Period = static_cast<std::int32_t>(TempoNumerator / Tempo);
}

}  // namespace

void ProcessRow() {
  RowStart = RowOffset;
  for (;;) {
    std::uint8_t e = NextPatternByte();
    if (e == 0) return;
    std::uint8_t c = e & 31;
    ChannelState& ch = Channels[c];

    if (e & 32) {
      ch.Note = NextPatternByte();
      std::uint8_t i = NextPatternByte();
      if (i != 0) {
        ch.Instrument = i;
        ch.Volume = InstrumentRecord(i).DefaultVolume;
      }
      ch.NotePeriod = NotePeriodOf(ch.Note, InstrumentRecord(ch.Instrument).BaseRate);
    } else {
      ch.Note = 255;
    }
    if (e & 64) ch.Volume = NextPatternByte();
    if (e & 128) {
      ch.Command = NextPatternByte();
      std::uint8_t info = NextPatternByte();
      if (info != 0 || ch.Command >= 32 || !(kRemembering >> ch.Command & 1)) ch.Info = info;
    } else {
      ch.Command = 0;
    }
    if (ch.Volume == 255) ch.Volume = InstrumentRecord(ch.Instrument).DefaultVolume;
    if (ch.Volume > 64) ch.Volume = 64;  // the volume table ends at 64

    if (ch.Note < 254) {
      ch.RetrigCount = 0;
      TriggerNote(c, ch.Command == CmdOffset ? ch.Info * 256u : 0u);
    } else if (ch.Note == 254) {
      NoteOff(ch);
    } else {
      if (e & (32 | 64)) GusRampToVolume(ch.Voice, ch.Volume, 12);
      std::uint8_t interval = ch.Info & 15;
      // An interval of 0 repeats nothing on the row's first tick.
      if (ch.Command == CmdRetrig && interval != 0 && ch.RetrigCount % interval == 0) {
        ch.Volume = RetrigVolume(ch.Volume, ch.Info);
        TriggerNote(c, 0);
        ++ch.RetrigCount;
      }
    }

    switch (ch.Command) {
      case CmdSpeed: Speed = ClampSpeed(ch.Info); break;
      case CmdBreak:
        if (BreakPending == 0) {
          BreakPending = 1;
          BreakRow = ch.Info < 64 ? ch.Info : 0;  // past the pattern's end: its first row
        }
        break;
      case CmdVolumeSlide: FineVolumeSlide(ch); break;
      case CmdPortaDown: FinePortamento(ch, +1); break;
      case CmdPortaUp: FinePortamento(ch, -1); break;
      case CmdSpecial:
        if (ch.Info >> 4 == 8) {
          ch.Pan = ch.Info & 15;
          GusSetPan(ch.Voice, ch.Pan);
        }
        break;
      case CmdTempo: SetTempo(ch.Info); break;
      default: break;
    }
  }
}
