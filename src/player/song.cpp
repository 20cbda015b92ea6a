// The song extension: what an XM or IT song says beyond S3M, played on the player's own
// voices. Each voice keeps its instrument's envelopes, its fade-out and its channel's
// volume; a new note lets the one before sound on, fade or stop as the instrument asks.
#include <cstring>

#include "gus/gus.h"
#include "player/player.h"

SongHeader* SongExtension;
SongChannel* SongChannels;
std::uint8_t* SongOrders;
SongInstrument* SongInstruments;
SongEnvelope* SongEnvelopes;
std::uint8_t* SongPatterns[MaxPatterns];
bool SongPlays;
VoiceState Voices[VoiceEntries];
std::uint8_t ChannelVolumes[32];
SongCell SongRow[32];
SongChannelState SongChannelStates[32];

namespace {

// Stands in for an instrument the extension does not name: cut by a new note, no envelope.
const SongInstrument kPlainInstrument = {SongCut, SongCheckOff, SongCut, SongNoPan, 0, 0, 0, {SongNoEnvelope, SongNoEnvelope, SongNoEnvelope}};

std::uint16_t File;
bool ReadWhole(std::uint32_t position, void* buffer, std::uint16_t count) {
  std::uint16_t got = 0;
  return DosSeek(File, position) == 0 && DosRead(File, buffer, count, got) == 0 && got == count;
}

// A block of the heap for a part of the extension, or nil where the heap has no room for
// it: a song too large for memory plays without its extension.
void* Take(std::uint32_t size) { return size != 0 && MaxAvail() >= size + 4096 ? GetMem(size) : nullptr; }

const SongEnvelope* EnvelopeOf(const VoiceState& v, int kind) {
  const std::uint8_t e = SongInstrumentOf(v.Instrument).Envelope[kind];
  return e == SongNoEnvelope ? nullptr : &SongEnvelopes[e];
}

// The envelope's value at a tick: straight lines between its points, the last one's after it.
int EnvelopeValue(const SongEnvelope& e, std::uint16_t tick) {
  for (int i = 0; i + 1 < e.Points; ++i) {
    const int t0 = e.Tick[i], t1 = e.Tick[i + 1];
    if (tick < t1) {
      if (t1 <= t0 || tick <= t0) return e.Value[i];
      return e.Value[i] + (e.Value[i + 1] - e.Value[i]) * (tick - t0) / (t1 - t0);
    }
  }
  return e.Value[e.Points - 1];
}

// One tick on along the envelope: held at the sustain point, round the sustain loop while
// the key is held, round the loop. True once past the last point with nothing to go round.
bool EnvelopeStep(const SongEnvelope& e, std::uint16_t& tick, bool released) {
  const std::uint16_t last = e.Tick[e.Points - 1];
  if (!released && (e.Flags & SongEnvelopeSustain)) {
    const std::uint16_t start = e.Tick[e.SustainStart], end = e.Tick[e.SustainEnd];
    if (!(e.Flags & SongEnvelopeSustainLoop) || end <= start) {
      if (tick >= start) return false;  // held there
    } else if (tick + 1 > end) {
      tick = start;
      return false;
    }
  }
  if (e.Flags & SongEnvelopeLoop) {
    const std::uint16_t start = e.Tick[e.LoopStart], end = e.Tick[e.LoopEnd];
    if (end <= start && tick >= end) {
      tick = end;
      return false;
    }
    if (tick + 1 > end) {
      tick = start;
      return false;
    }
  }
  if (tick < last) ++tick;
  return tick >= last;
}

// The card's volume word at a fractional place (in 256ths) of its 65-entry table; below its
// first step, down by the table's own 4096 a halving, to silence.
std::uint16_t TableWord(std::uint32_t place) {
  if (place >= 64u * 256) return VolumeTable[64];
  if (place >= 256) {
    const std::uint32_t i = place >> 8, f = place & 255;
    return static_cast<std::uint16_t>(VolumeTable[i] + ((VolumeTable[i + 1] - VolumeTable[i]) * f >> 8));
  }
  if (place == 0) return VolumeTable[0];
  std::uint32_t word = VolumeTable[1];
  for (; place < 256; place <<= 1) {
    if (word <= VolumeTable[0] + 4096u) return VolumeTable[0];
    word -= 4096;
  }
  return static_cast<std::uint16_t>(word);
}

// 65536 times the period ratio of n half-semitones up, for n from -32 to 32.
constexpr std::uint32_t kHalfSemitones[65] = {
    165140, 160439, 155872, 151434, 147123, 142935, 138866, 134913,
    131072, 127341, 123715, 120194, 116772, 113448, 110218, 107080,
    104032, 101070, 98193,  95398,  92682,  90043,  87480,  84990,
    82570,  80220,  77936,  75717,  73562,  71468,  69433,  67456,
    65536,  63670,  61858,  60097,  58386,  56724,  55109,  53540,
    52016,  50535,  49097,  47699,  46341,  45022,  43740,  42495,
    41285,  40110,  38968,  37859,  36781,  35734,  34716,  33728,
    32768,  31835,  30929,  30048,  29193,  28362,  27554,  26770,
    26008,
};

// In 256ths for a song in equal steps of pitch.
std::uint32_t FineShiftedPeriod(const VoiceState& v) {
  const std::uint32_t period = std::uint32_t{v.Period} << 8 | v.Fraction;
  const SongEnvelope* e = EnvelopeOf(v, SongPitchEnvelope);
  if (!e || period == 0) return period;
  int halves = EnvelopeValue(*e, v.EnvelopeTick[SongPitchEnvelope]);
  halves = halves < -32 ? -32 : halves > 32 ? 32 : halves;
  const std::uint64_t p = std::uint64_t{period} * kHalfSemitones[halves + 32] >> 16;
  return static_cast<std::uint32_t>(p < 256 ? 256 : p > 0xFFFFFF ? 0xFFFFFF : p);
}

std::uint16_t ShiftedPeriod(const VoiceState& v, std::uint16_t period) {
  const SongEnvelope* e = EnvelopeOf(v, SongPitchEnvelope);
  if (!e || period == 0) return period;
  int halves = EnvelopeValue(*e, v.EnvelopeTick[SongPitchEnvelope]);
  halves = halves < -32 ? -32 : halves > 32 ? 32 : halves;
  const std::uint32_t p = static_cast<std::uint32_t>(period) * kHalfSemitones[halves + 32] >> 16;
  return static_cast<std::uint16_t>(p < 1 ? 1 : p > 65535 ? 65535 : p);
}

// The even value nearest the voice's frequency (in 256ths of the card's value) with the error
// the ticks before left.
std::uint32_t DitheredWord(const VoiceState& v) {
  const std::int64_t t = std::int64_t{FineFrequencyOf(FineShiftedPeriod(v))} + v.Dither;
  const std::int64_t even = (t + 256) / 512 * 512;
  return static_cast<std::uint32_t>(even < 0 ? 0 : even > 65534 * 256 ? 65534 * 256 : even);
}

// The card's value for the voice's pitch, its pitch envelope on it.
std::uint16_t ShiftedFrequency(const VoiceState& v) {
  if (LinearSlides()) return static_cast<std::uint16_t>(DitheredWord(v) >> 8);
  return FrequencyValue(ShiftedPeriod(v, v.Period));
}

std::uint8_t ShiftedPan(const VoiceState& v) {
  const SongEnvelope* e = EnvelopeOf(v, SongPanEnvelope);
  if (!e) return v.Pan;
  const int shift = EnvelopeValue(*e, v.EnvelopeTick[SongPanEnvelope]);  // -32..32
  const int pan = v.Pan * 64 / 15;                                        // 0..64
  const int room = 32 - (pan > 32 ? pan - 32 : 32 - pan);
  return CardPan(static_cast<std::uint8_t>(pan + shift * room / 32));
}

// The voice stops: its volume runs down as a cut note's does, and the tick takes it back.
void Silence(std::uint8_t voice) {
  GusFadeOut(voice, 5);
  VoiceFading[voice] = 1;
  if (VoiceOwned(voice) && Channels[VoiceOwner[voice]].Voice == voice) Channels[VoiceOwner[voice]].Voice = NoVoice;
}

void ShowVoice(std::uint8_t voice) {
  VoiceState& v = Voices[voice];
  const std::uint16_t word = VoiceWord(voice);
  if (word != v.Word) GusRampToWord(voice, word, 12);
  v.Word = word;
}

}  // namespace

void SongUnitStart() {
  SongExtension = nullptr;
  SongChannels = nullptr;
  SongOrders = nullptr;
  SongInstruments = nullptr;
  SongEnvelopes = nullptr;
  std::memset(SongPatterns, 0, sizeof SongPatterns);
  SongPlays = false;
  std::memset(Voices, 0, sizeof Voices);
  std::memset(ChannelVolumes, 64, sizeof ChannelVolumes);
  std::memset(SongRow, 0, sizeof SongRow);
  std::memset(SongChannelStates, 0, sizeof SongChannelStates);
}

void LoadSong(std::uint16_t file, std::uint32_t position) {
  File = file;
  SongHeader h;
  if (!ReadWhole(position, &h, sizeof h) || std::memcmp(h.Tag, SongTag, sizeof h.Tag) != 0 || h.Version != SongVersion) return;
  // Only an extension made for this very module: its counts are the module's, and no more
  // instruments and envelopes than an S3M holds.
  if (h.OrderCount != Module->OrderCount || h.InstrumentCount != Module->InstrumentCount ||
      h.PatternCount != Module->PatternCount || h.InstrumentCount > 255 || h.EnvelopeCount > 255 ||
      SongPatternsAt(h) + 4u * h.PatternCount > h.Size)
    return;
  // The blocks taken so far, given back when a later part is not whole and sound.
  struct Block {
    void* at;
    std::uint32_t size;
  } taken[4 + MaxPatterns];
  int count = 0;
  auto take = [&](std::uint32_t size) {
    void* at = Take(size);
    if (at) taken[count++] = Block{at, size};
    return at;
  };
  auto giveBack = [&] {
    while (count > 0) FreeMem(taken[count - 1].at, taken[count - 1].size), --count;
    std::memset(SongPatterns, 0, sizeof SongPatterns);
  };
  auto* channels = static_cast<SongChannel*>(take(32 * sizeof(SongChannel)));
  auto* orders = static_cast<std::uint8_t*>(take(h.OrderCount));
  auto* instruments = static_cast<SongInstrument*>(take(h.InstrumentCount * sizeof(SongInstrument)));
  auto* envelopes = static_cast<SongEnvelope*>(take(h.EnvelopeCount * sizeof(SongEnvelope)));
  if (!channels || (h.OrderCount && !orders) || (h.InstrumentCount && !instruments) || (h.EnvelopeCount && !envelopes))
    return giveBack();
  if (!ReadWhole(position + SongChannelsAt, channels, 32 * sizeof(SongChannel))) return giveBack();
  if (h.OrderCount && !ReadWhole(position + SongOrdersAt, orders, h.OrderCount)) return giveBack();
  if (h.InstrumentCount &&
      !ReadWhole(position + static_cast<std::uint32_t>(SongInstrumentsAt(h)), instruments,
                 static_cast<std::uint16_t>(h.InstrumentCount * sizeof(SongInstrument))))
    return giveBack();
  for (std::uint16_t i = 0; i < h.EnvelopeCount; ++i) {
    SongEnvelope& e = envelopes[i];
    if (!ReadWhole(position + static_cast<std::uint32_t>(SongEnvelopesAt(h) + i * sizeof(SongEnvelope)), &e, sizeof e))
      return giveBack();
    // Points and point numbers past the envelope's own would read outside it.
    if (e.Points == 0 || e.Points > SongEnvelopePoints || e.SustainStart >= e.Points || e.SustainEnd >= e.Points ||
        e.LoopStart >= e.Points || e.LoopEnd >= e.Points)
      return giveBack();
  }
  for (std::uint16_t i = 0; i < h.InstrumentCount; ++i)
    for (std::uint8_t& n : instruments[i].Envelope)
      if (n != SongNoEnvelope && n >= h.EnvelopeCount) return giveBack();
  for (std::uint16_t p = 0; p < h.PatternCount && p < MaxPatterns; ++p) {
    std::uint32_t offset = 0;
    if (!ReadWhole(position + static_cast<std::uint32_t>(SongPatternsAt(h) + 4u * p), &offset, 4)) return giveBack();
    if (offset == 0) continue;
    std::uint16_t length = 0;
    if (offset > h.Size || !ReadWhole(position + offset, &length, 2) || length < 2 || offset + length > h.Size)
      return giveBack();
    auto* stream = static_cast<std::uint8_t*>(take(length));
    if (!stream || !ReadWhole(position + offset, stream, length)) return giveBack();
    SongPatterns[p] = stream;
  }
  auto* header = static_cast<SongHeader*>(take(sizeof h));
  if (!header) return giveBack();
  *header = h;
  SongExtension = header;
  SongChannels = channels;
  SongOrders = orders;
  SongInstruments = instruments;
  SongEnvelopes = envelopes;
}

void InitSong() {
  SongPlays = SongExtension != nullptr && !StrictRules && ModuleLoaded;
  std::memset(Voices, 0, sizeof Voices);
  std::memset(SongRow, 0, sizeof SongRow);
  std::memset(SongChannelStates, 0, sizeof SongChannelStates);
  for (int c = 0; c < 32; ++c) {
    SongChannelStates[c].Action = SongNoAction;
    ChannelVolumes[c] = SongPlays ? SongChannels[c].Volume : 64;
    if (ChannelVolumes[c] > 64) ChannelVolumes[c] = 64;
    if (SongPlays) Channels[c].Pan = CardPan(SongChannels[c].Pan);
  }
}

const SongInstrument& SongInstrumentOf(std::uint8_t n) {
  if (!SongExtension || n == 0 || n > SongExtension->InstrumentCount) return kPlainInstrument;
  return SongInstruments[n - 1];
}

std::uint8_t CardPan(std::uint8_t pan) {
  if (pan == 32) return 7;
  return static_cast<std::uint8_t>(pan >= 64 ? 15 : (pan * 15 + 32) / 64);
}

std::uint8_t ShownOrder() {
  if (!SongPlays || CurrentOrder >= SongExtension->OrderCount) return CurrentOrder;
  return SongOrders[CurrentOrder];
}

void ReadSongRow() {
  for (SongCell& cell : SongRow) cell = SongCell{0, SongSameVolume, SongNoRelease, 0, 0, 0, 0, 0};
  for (SongChannelState& state : SongChannelStates) state.Command = 0;
  const std::uint8_t* s = PatternNumber < MaxPatterns ? SongPatterns[PatternNumber] : nullptr;
  if (!s) return;
  const std::uint16_t length = static_cast<std::uint16_t>(s[0] | s[1] << 8);
  std::uint16_t at = 2;
  for (std::uint8_t row = 0; at < length && row < CurrentRow; ++at)  // to the row's entries
    if (s[at] == SongRowEnd) ++row;
    else at = static_cast<std::uint16_t>(at + 3);
  while (at + 4 <= length && s[at] != SongRowEnd) {
    const SongEntry e{s[at], s[at + 1], s[at + 2], s[at + 3]};
    at = static_cast<std::uint16_t>(at + 4);
    if (e.Channel >= 32) continue;
    SongCell& cell = SongRow[e.Channel];
    cell.Seen = 1;
    if (e.Kind == SongVolume) cell.Volume = e.A;
    if (e.Kind == SongRelease && e.A <= SongNoteFade) cell.Release = e.A, cell.ReleaseTick = e.B;
    if (e.Kind == SongCommand) cell.Command = e.A, cell.Info = e.B;
    if (e.Kind == SongBreak) cell.Breaks = 1, cell.BreakRow = e.A;
  }
}

std::uint16_t VoiceWord(std::uint8_t voice) {
  const VoiceState& v = Voices[voice];
  const SongEnvelope* e = EnvelopeOf(v, SongVolumeEnvelope);
  int value = e ? EnvelopeValue(*e, v.EnvelopeTick[SongVolumeEnvelope]) : 64;
  value = value < 0 ? 0 : value > 64 ? 64 : value;  // the file's values, whatever they say
  const auto envelope = static_cast<std::uint64_t>(value);
  const std::uint64_t level = (v.Level > 64 ? 64 : v.Level) * std::uint64_t{v.ChannelVolume} * envelope * GlobalVolume * MusicFade;
  return TableWord(static_cast<std::uint32_t>(level * v.Fade >> 32));
}

void RampVoice(std::uint8_t voice, std::uint8_t volume) {
  if (!SongPlays) {
    GusRampToVolume(voice, HeardVolume(volume), 12);
    return;
  }
  Voices[voice].Level = volume;
  if (voice < PlayerVoices && VoiceFading[voice] != 1) ShowVoice(voice);
}

void VoiceFrequency(std::uint8_t voice, std::uint16_t period, std::uint8_t fraction) {
  if (!SongPlays) {
    GusSetFrequency(voice, FrequencyValue(period));
    return;
  }
  Voices[voice].Period = period;
  Voices[voice].Fraction = fraction;
  GusSetFrequency(voice, ShiftedFrequency(Voices[voice]));
}

void VoicePan(std::uint8_t voice, std::uint8_t pan) {
  if (!SongPlays) {
    GusSetPan(voice, pan);
    return;
  }
  Voices[voice].Pan = pan;
  GusSetPan(voice, ShiftedPan(Voices[voice]));
}

void StartVoice(std::uint8_t voice, std::uint8_t channel) {
  const ChannelState& ch = Channels[channel];
  VoiceState& v = Voices[voice];
  v = VoiceState{};
  v.Instrument = ch.Instrument;
  v.Note = ch.Note;
  v.Level = ch.Volume > 64 ? 64 : ch.Volume;
  v.ChannelVolume = ChannelVolumes[channel];
  v.Pan = ch.Pan;
  v.Period = ch.NotePeriod;
  v.Fraction = ch.PeriodFraction;
  v.Fade = 65536;
  v.Word = VoiceWord(voice);
}

void VoiceAction(std::uint8_t voice, std::uint8_t action) {
  if (voice >= PlayerVoices || VoiceFading[voice] == 1) return;
  VoiceState& v = Voices[voice];
  if (action == SongCut) return Silence(voice);
  if (action == SongNoteFade) {
    v.Fading = 1;
    return;
  }
  if (action != SongNoteOff) return;
  v.Released = 1;
  const SongEnvelope* e = EnvelopeOf(v, SongVolumeEnvelope);
  if (!e) {
    // XM cuts a note whose instrument has no volume envelope; IT fades it.
    if (SongExtension->Flags & SongXmRules) return Silence(voice);
    v.Fading = 1;
    return;
  }
  if ((SongExtension->Flags & SongXmRules) || (e->Flags & SongEnvelopeLoop)) v.Fading = 1;  // IT: at the envelope's end otherwise
}

void SongNewNote(std::uint8_t channel) {
  ChannelState& ch = Channels[channel];
  const SongInstrument& next = SongInstrumentOf(ch.Instrument);
  if (next.DuplicateCheck != SongCheckOff) {
    for (std::uint8_t v = 0; v < PlayerVoices; ++v) {
      if (VoiceOwner[v] != channel || VoiceFading[v] == 1) continue;
      const SongInstrument& was = SongInstrumentOf(Voices[v].Instrument);
      const bool same = next.DuplicateCheck == SongCheckNote      ? Voices[v].Instrument == ch.Instrument && Voices[v].Note == ch.Note
                        : next.DuplicateCheck == SongCheckSample  ? was.Sample == next.Sample && Voices[v].Instrument != 0
                                                                  : was.Instrument == next.Instrument && Voices[v].Instrument != 0;
      if (same) VoiceAction(v, next.DuplicateAction);
    }
  }
  const std::uint8_t v = ch.Voice;
  if (v >= PlayerVoices || VoiceOwner[v] != channel || VoiceFading[v] == 1) return;
  const std::uint8_t own = SongChannelStates[channel].Action;
  const std::uint8_t action = own != SongNoAction ? own : SongInstrumentOf(Voices[v].Instrument).NewNoteAction;
  if (action == SongCut) return;  // the trigger lets it go as it always has
  if (action != SongContinue) VoiceAction(v, action);
  if (VoiceFading[v] == 1) return;
  VoiceFading[v] = VoiceBackground;
  ch.Voice = NoVoice;
}

void SongVoicesTick() {
  for (std::uint8_t voice = 0; voice < PlayerVoices; ++voice) {
    if (!VoiceOwned(voice) || VoiceFading[voice] == 1) continue;
    VoiceState& v = Voices[voice];
    const SongEnvelope* volume = EnvelopeOf(v, SongVolumeEnvelope);
    const SongEnvelope* pan = EnvelopeOf(v, SongPanEnvelope);
    const SongEnvelope* pitch = EnvelopeOf(v, SongPitchEnvelope);
    if (volume && EnvelopeStep(*volume, v.EnvelopeTick[SongVolumeEnvelope], v.Released) && !v.Ended) {
      v.Ended = 1;
      if (!(SongExtension->Flags & SongXmRules)) {
        // IT: past the envelope's end the note fades, and one that ends at 0 is over.
        if (volume->Value[volume->Points - 1] == 0) {
          Silence(voice);
          continue;
        }
        v.Fading = 1;
      }
    }
    if (pan) EnvelopeStep(*pan, v.EnvelopeTick[SongPanEnvelope], v.Released);
    if (pitch) EnvelopeStep(*pitch, v.EnvelopeTick[SongPitchEnvelope], v.Released);
    if (v.Fading) {
      const std::uint16_t rate = SongInstrumentOf(v.Instrument).FadeOut;
      v.Fade = v.Fade > rate ? v.Fade - rate : 0;
      if (v.Fade == 0) {
        Silence(voice);
        continue;
      }
    }
    ShowVoice(voice);
    if (pan) GusSetPan(voice, ShiftedPan(v));
    if (LinearSlides()) {
      // The card reads even values only, steps of up to 0.6 % where a sample plays slowly:
      // from tick to tick the two either side, so that the pitch heard is the note's own.
      const std::uint32_t word = DitheredWord(v);
      v.Dither = static_cast<std::int16_t>(std::int64_t{FineFrequencyOf(FineShiftedPeriod(v))} + v.Dither - word);
      GusSetFrequency(voice, static_cast<std::uint16_t>(word >> 8));
    } else if (pitch) {
      GusSetFrequency(voice, ShiftedFrequency(v));
    }
  }
}

void SongRowCommand(std::uint8_t channel, ChannelState& ch) {
  const std::uint8_t x = ch.Info >> 4, y = ch.Info & 15;
  switch (ch.Command) {
    case CmdChannelVolume:
      ChannelVolumes[channel] = ch.Info > 64 ? 64 : ch.Info;
      break;
    case CmdChannelSlide:  // the fine slides now
      if (y == 15 && x != 0) ChannelVolumes[channel] = static_cast<std::uint8_t>(ChannelVolumes[channel] + x > 64 ? 64 : ChannelVolumes[channel] + x);
      else if (x == 15 && y != 0) ChannelVolumes[channel] = static_cast<std::uint8_t>(ChannelVolumes[channel] > y ? ChannelVolumes[channel] - y : 0);
      else return;
      break;
    case CmdSpecial:
      if (x != 7) return;
      // S70..S72: the notes sounding on in the background cut, let go or faded; S73..S76
      // the channel's own new-note action.
      if (y <= 2) {
        for (std::uint8_t v = 0; v < PlayerVoices; ++v)
          if (VoiceOwner[v] == channel && VoiceFading[v] == VoiceBackground)
            VoiceAction(v, y == 0 ? SongCut : y == 1 ? SongNoteOff : SongNoteFade);
      } else if (y <= 6) {
        SongChannelStates[channel].Action = static_cast<std::uint8_t>(y - 3);
      }
      return;
    default: return;
  }
  if (ch.Voice < PlayerVoices && VoiceOwner[ch.Voice] == channel) {
    Voices[ch.Voice].ChannelVolume = ChannelVolumes[channel];
    RampVoice(ch.Voice, Voices[ch.Voice].Level);
  }
}

void SongTickCommand(std::uint8_t channel, ChannelState& ch) {
  const std::uint8_t x = ch.Info >> 4, y = ch.Info & 15;
  switch (ch.Command) {
    case CmdChannelSlide: {  // x up or y down each later tick
      int v = ChannelVolumes[channel];
      if (y == 0) v += x;
      else if (x == 0) v -= y;
      else return;
      ChannelVolumes[channel] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 64 ? 64 : v);
      if (ch.Voice < PlayerVoices && VoiceOwner[ch.Voice] == channel) {
        Voices[ch.Voice].ChannelVolume = ChannelVolumes[channel];
        RampVoice(ch.Voice, Voices[ch.Voice].Level);
      }
      return;
    }
    case CmdTempo: {  // T0x slower, T1x faster, each later tick
      if (ch.Info >= 0x20) return;
      int t = Tempo;
      t += x == 1 ? y : -y;
      SetTempo(static_cast<std::uint8_t>(t < 32 ? 32 : t > 255 ? 255 : t));
      return;
    }
    default: return;
  }
}
