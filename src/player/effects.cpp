// The effects that move from tick to tick: every tick of a row but its first walks the row
// again, skipping the event data, and advances slides, retriggers and note cuts.
#include "gus/gus.h"
#include "player/player.h"

// Rows are a sine, a falling ramp, a square and an irregular wave, picked by wave number & 3. The
// 64 columns are one cycle. Entries stay within -255..255, so users multiply by a depth and
// divide.
const std::int16_t WaveTable[4][64] = {
    {0,    25,   50,   74,   98,   120,  142,  162,  180,  197,  212,  225,  236,  244,  250,  254,
     255,  254,  250,  244,  236,  225,  212,  197,  180,  162,  142,  120,  98,   74,   50,   25,
     0,    -25,  -50,  -74,  -98,  -120, -142, -162, -180, -197, -212, -225, -236, -244, -250, -254,
     -255, -254, -250, -244, -236, -225, -212, -197, -180, -162, -142, -120, -98,  -74,  -50,  -25},
    {255,  247,  239,  231,  223,  215,  207,  199,  191,  183,  175,  167,  159,  151,  143,  135,
     127,  119,  111,  103,  95,   87,   79,   71,   63,   55,   47,   39,   31,   23,   15,   7,
     -1,   -9,   -17,  -25,  -33,  -41,  -49,  -57,  -65,  -73,  -81,  -89,  -97,  -105, -113, -121,
     -129, -137, -145, -153, -161, -169, -177, -185, -193, -201, -209, -217, -225, -233, -241, -249},
    {255,  255,  255,  255,  255,  255,  255,  255,  255,  255,  255,  255,  255,  255,  255,  255,
     255,  255,  255,  255,  255,  255,  255,  255,  255,  255,  255,  255,  255,  255,  255,  255,
     -255, -255, -255, -255, -255, -255, -255, -255, -255, -255, -255, -255, -255, -255, -255, -255,
     -255, -255, -255, -255, -255, -255, -255, -255, -255, -255, -255, -255, -255, -255, -255, -255},
    {-90,  230,  -178, -53,  78,   -231, -218, 165,  19,   -207, -68,  43,   -226, 210,  4,    -146,
     -236, -211, -33,  -41,  -220, -132, -209, 27,   -38,  -225, 168,  34,   -192, 230,  -141, 67,
     66,   43,   230,  -224, 40,   44,   -52,  -230, 244,  -142, -232, 30,   184,  -187, -107, -41,
     -182, 21,   -195, 37,   -98,  31,   162,  94,   -163, -203, 42,   37,   72,   -159, -65,  -206},
};

namespace {

// 65536 times the period ratio of n semitones up, for the arpeggio.
constexpr std::uint16_t kSemitoneUp[16] = {0,     61858, 58386, 55109, 52016, 49097, 46341, 43740,
                                           41285, 38968, 36781, 34716, 32768, 30929, 29193, 27554};

std::uint16_t SemitonesUp(std::uint16_t period, std::uint8_t n) {
  // The table holds 0 for n = 0, since 65536 does not fit 16 bits; without this return the period
  // would become 0.
  if (n == 0) return period;
  // Twelve semitones halve the period: 1712 * 32768 >> 16 = 856. The largest product still fits 32
  // unsigned bits.
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(period) * kSemitoneUp[n] >> 16);
}

void PlayPeriod(ChannelState& ch, std::int32_t period, std::uint8_t fraction = 0) {
  if (period < 1) period = 1;
  if (period > 65535) period = 65535;
  VoiceFrequency(ch.Voice, static_cast<std::uint16_t>(period), fraction);
  ch.Shifted |= 1;
}

void PlayVolume(ChannelState& ch, int volume) {
  if (volume < 0) volume = 0;
  if (volume > 64) volume = 64;
  RampVoice(ch.Voice, static_cast<std::uint8_t>(volume));
  ch.Shifted |= 2;
}

// The period of the semitone nearest to `period` for the channel's instrument.
std::uint16_t NearestSemitone(const ChannelState& ch, std::uint16_t period) {
  std::int32_t rate = InstrumentRecord(ch.Instrument).BaseRate;
  std::uint16_t best = period;
  int distance = 65536;
  for (std::uint8_t octave = 0; octave < 10; ++octave)
    for (std::uint8_t semitone = 0; semitone < 12; ++semitone) {
      std::uint16_t p = NotePeriodOf(static_cast<std::uint8_t>(octave << 4 | semitone), rate);
      int d = p > period ? p - period : period - p;
      // Zero periods are no candidates. The strict comparison keeps the earlier, lower note on a
      // tie, and the period itself comes back if no note qualifies.
      if (p != 0 && d < distance) {
        distance = d;
        best = p;
      }
    }
  return best;
}

void TonePortamento(ChannelState& ch) {
  if (ch.TargetPeriod == 0 || ch.NotePeriod == 0) return;
  const std::int32_t step = 4 * ch.PortaSpeed;
  if (LinearSlides()) {  // in equal steps of pitch, no further than the note
    const std::uint32_t target = std::uint32_t{ch.TargetPeriod} << 8 | ch.TargetFraction;
    const bool down = (std::uint32_t{ch.NotePeriod} << 8 | ch.PeriodFraction) < target;
    SlideLinear(ch, down ? step : -step);
    const std::uint32_t now = std::uint32_t{ch.NotePeriod} << 8 | ch.PeriodFraction;
    if (down ? now >= target : now <= target) ch.NotePeriod = ch.TargetPeriod, ch.PeriodFraction = ch.TargetFraction;
  } else {
    std::int32_t p = ch.NotePeriod;
    if (p < ch.TargetPeriod)
      p = p + step > ch.TargetPeriod ? ch.TargetPeriod : p + step;
    else if (p > ch.TargetPeriod)
      p = p - step < ch.TargetPeriod ? ch.TargetPeriod : p - step;
    ch.NotePeriod = static_cast<std::uint16_t>(p);
  }
  if (ch.Glissando)
    PlayPeriod(ch, NearestSemitone(ch, ch.NotePeriod));
  else
    SetChannelFrequency(ch);
}

// H's depth is four times U's. A song in equal steps of pitch swings by as many of them as
// S3M's vibrato does periods, the same at every pitch.
void Vibrato(ChannelState& ch, int scale) {
  const int delta = WaveTable[ch.VibratoWave & 3][ch.VibratoPos & 63] * ch.VibratoDepth * scale / 128;
  if (LinearSlides()) {
    ChannelState swung = ch;
    SlideLinear(swung, delta);
    PlayPeriod(ch, swung.NotePeriod, swung.PeriodFraction);
  } else {
    PlayPeriod(ch, static_cast<std::int32_t>(ch.NotePeriod) + delta, ch.PeriodFraction);
  }
  ch.VibratoPos = static_cast<std::uint8_t>((ch.VibratoPos + ch.VibratoSpeed) & 63);
}

void Tremolo(ChannelState& ch) {
  std::uint8_t x = ch.Info >> 4, y = ch.Info & 15;
  // With y = 8 the peak adds 31, so a volume of 40 asks for 71 and PlayVolume limits it to 64.
  PlayVolume(ch, ch.Volume + WaveTable[ch.TremoloWave & 3][ch.TremoloPos & 63] * y / 64);
  ch.TremoloPos = static_cast<std::uint8_t>((ch.TremoloPos + x) & 63);
}

// On for x ticks, then off for y (0 counts as 1), the count running on across rows.
void Tremor(ChannelState& ch) {
  std::uint8_t on = ch.Info >> 4, off = ch.Info & 15;
  if (on == 0) on = 1;
  if (off == 0) off = 1;
  // Tested with >= because the count runs on across rows and a new info may bring a shorter cycle.
  // Info 0x21 sounds on counts 0 and 1, is silent on 2, then starts over.
  if (ch.TremorCount >= on + off) ch.TremorCount = 0;
  PlayVolume(ch, ch.TremorCount < on ? ch.Volume : 0);
  ++ch.TremorCount;
}

void Arpeggio(ChannelState& ch) {
  std::uint8_t n = 0;
  switch (TickCounter % 3) {
    case 1: n = ch.Info >> 4; break;
    case 2: n = ch.Info & 15; break;
    default: break;
  }
  PlayPeriod(ch, SemitonesUp(ch.NotePeriod, n), n == 0 ? ch.PeriodFraction : 0);
}

// Later ticks of the commands beyond the show's own set.
void SongEffect(std::uint8_t c, ChannelState& ch) {
  switch (ch.Command) {
    case CmdTonePorta: TonePortamento(ch); break;
    case CmdVibrato: Vibrato(ch, 4); break;
    case CmdFineVibrato: Vibrato(ch, 1); break;
    case CmdVibratoSlide:
      Vibrato(ch, 4);
      SlideVolume(ch);
      break;
    case CmdPortaSlide:
      TonePortamento(ch);
      SlideVolume(ch);
      break;
    case CmdTremor: Tremor(ch); break;
    case CmdArpeggio: Arpeggio(ch); break;
    case CmdTremolo: Tremolo(ch); break;
    case CmdSpecial:
      if (ch.Info >> 4 == 13 && ch.DelayTick != 0 && TickCounter == ch.DelayTick) {
        ch.DelayTick = 0;  // once, whatever repeats the row
        ch.RetrigCount = 0;
        if (SongPlays) SongNewNote(c);
        TriggerNote(c, 0);
      }
      break;
    default: break;
  }
}

}  // namespace

void SlideVolume(ChannelState& ch) {
  std::uint8_t x = ch.Info >> 4, y = ch.Info & 15;
  std::uint8_t v = ch.Volume;
  if (y == 0) v = static_cast<std::uint8_t>(v + x);
  if (x == 0) v = static_cast<std::uint8_t>(v - y);
  ch.Volume = BoundVolume(v);
  RampVoice(ch.Voice, ch.Volume);
}

namespace {

void TickEffect(std::uint8_t c, ChannelState& ch) {
  std::uint8_t x = ch.Info >> 4, y = ch.Info & 15;
  if (!StrictRules) SongEffect(c, ch);
  if (SongPlays) SongTickCommand(c, ch);
  switch (ch.Command) {
    case CmdVolumeSlide: SlideVolume(ch); break;
    case CmdPortaDown:  // the fine forms acted on the first tick
      if (ch.Info < 0xE0) {
        if (LinearSlides())
          SlideLinear(ch, 4 * ch.Info);
        else
          ch.NotePeriod = static_cast<std::uint16_t>(ch.NotePeriod + 4 * ch.Info);
        SetChannelFrequency(ch);
      }
      break;
    case CmdPortaUp:
      if (ch.Info < 0xE0) {
        if (LinearSlides())
          SlideLinear(ch, -4 * ch.Info);
        else
          ch.NotePeriod = static_cast<std::uint16_t>(ch.NotePeriod - 4 * ch.Info);
        SetChannelFrequency(ch);
      }
      break;
    case CmdRetrig:
      if (y == ch.RetrigCount) {
        ch.Volume = RetrigVolume(ch.Volume, ch.Info);
        TriggerNote(c, 0);
        ++ch.RetrigCount;
      }
      break;
    case CmdSpecial:  // SCy, note cut: the voice fades but stays with the channel
      if (SongPlays && SongRow[c].ReleaseTick != 0) break;  // the song's own release in its place
      if (x == 12 && TickCounter == y) {
        ch.Volume = 0;
        if (SongPlays) Voices[ch.Voice].Level = 0;  // or its envelope would bring it back
        GusFadeOut(ch.Voice, 5);
      }
      break;
    default: break;
  }
}

}  // namespace

void ProcessEffects() {
  RowOffset = RowStart;
  for (;;) {
    std::uint8_t e = NextPatternByte();
    if (e == 0) break;
    SkipPatternBytes(static_cast<std::uint16_t>((e & 32 ? 2 : 0) + (e & 64 ? 1 : 0) + (e & 128 ? 2 : 0)));
    std::uint8_t c = e & 31;
    TickEffect(c, Channels[c]);
  }
  if (!SongPlays) return;
  // Releases later in the row (XM's delayed key off).
  for (std::uint8_t c = 0; c < 32; ++c)
    if (SongRow[c].Release != SongNoRelease && SongRow[c].ReleaseTick == TickCounter) ReleaseNote(Channels[c], SongRow[c].Release);
  // The supplement's commands beside the cells' own, in their place.
  for (std::uint8_t c = 0; c < 32; ++c) {
    SongChannelState& extra = SongChannelStates[c];
    if (extra.Command == 0) continue;
    ChannelState& ch = Channels[c];
    const std::uint8_t command = ch.Command, kept = ch.Info;
    ch.Command = extra.Command;
    ch.Info = extra.Info;
    TickEffect(c, ch);
    extra.Info = ch.Info;
    ch.Command = command;
    ch.Info = kept;
  }
}
