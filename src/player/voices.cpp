// Voice allocation and the note trigger: 32 channels share the card's 18 voices (24 for a
// song with the extension). Every note takes a voice of its own and lets the channel's
// previous one fade, or sound on as its instrument asks; when none is free, the quietest
// fading or background voice, else the quietest of all, is taken back.
#include "gus/gus.h"
#include "player/player.h"

namespace {

// Stands in for an instrument number that names no record: it reads as a silent,
// sampleless instrument, and no strike is recorded in it, so that whoever watches the
// HitVolume of an instrument the module lacks never sees one.
InstrumentHeader NoInstrument;

// A record of Kind 1 whose block the loader placed inside the card's memory.
bool HasSample(const InstrumentHeader& ins) {
  return ins.Kind == KindSampled && static_cast<std::uint64_t>(ins.SampleAddress) + ins.Length + 4 <= SoundMemorySize;
}

void Steal(std::uint8_t v) {
  VoiceFading[v] = 0;
  if (VoiceOwned(v) && Channels[VoiceOwner[v]].Voice == v) Channels[VoiceOwner[v]].Voice = NoVoice;
  VoiceOwner[v] = FreeVoice;
  GusSetVolume(v, 0);
}

// The quietest voice, fading ones only or all of them; NoVoice when every one reads 65535.
std::uint8_t Quietest(bool fadingOnly) {
  std::uint16_t best = 65535;
  std::uint8_t choice = NoVoice;
  for (std::uint8_t v = 0; v < PlayerVoices; ++v) {
    if (fadingOnly && VoiceFading[v] == 0) continue;  // a note sounding on in the background goes first too
    std::uint16_t w = GusGetVolume(v);
    if (w < best) {
      best = w;
      choice = v;
    }
  }
  return choice;
}

}  // namespace

InstrumentHeader& InstrumentRecord(std::uint8_t n) {
  if (n == 0 || n > LoadedInstrumentCount()) return NoInstrument;
  return Instruments[n - 1];
}

std::uint8_t AllocateVoice() {
  for (std::uint8_t v = 0; v < PlayerVoices; ++v)
    if (!VoiceOwned(v)) return v;
  std::uint8_t v = Quietest(true);
  if (v == NoVoice) v = Quietest(false);
  if (v != NoVoice) Steal(v);
  return v;
}

void TriggerNote(std::uint8_t channel, std::uint32_t offset) {
  ChannelState& ch = Channels[channel];
  InstrumentHeader& ins = InstrumentRecord(ch.Instrument);
  if (!StrictRules) StartWaves(ch);
  if (&ins != &NoInstrument) ins.HitVolume = ch.Volume;

  bool sounds = HasSample(ins);
  if (ch.Voice >= PlayerVoices || VoiceOwned(ch.Voice)) {
    GusFadeOut(ch.Voice, 5);
    VoiceFading[ch.Voice] = 1;
    ch.Voice = sounds ? AllocateVoice() : NoVoice;
  } else if (!sounds) {
    ch.Voice = NoVoice;  // nothing to play: the free voice stays free
  }
  VoiceOwner[ch.Voice] = channel;

  const std::uint16_t freq = LinearSlides() ? FineFrequencyValue(std::uint32_t{ch.NotePeriod} << 8 | ch.PeriodFraction) : FrequencyValue(ch.NotePeriod);
  TraceNote note{channel, ch.Instrument, ch.Volume, ch.Voice, freq, 0, 0, 0, false};
  if (sounds) {
    const std::uint32_t a = ins.SampleAddress;
    // Where the data begins, after the silence before it: the show's own module counts from
    // the silence.
    const std::uint32_t data = OwnSong && !StrictRules ? 4 : 0;
    const std::uint32_t loopBegin = ins.LoopBegin + data;
    offset += data;
    std::uint32_t loopEnd = ins.LoopEnd + data < ins.Length ? ins.LoopEnd + data : ins.Length;
    note.loop = (ins.Flags & 1) != 0 && loopBegin < loopEnd;
    if (note.loop) {
      // An offset past the loop's end goes round to the loop start, as the card would.
      note.start = a + (offset < loopEnd ? offset : loopBegin);
      note.loopStart = a + loopBegin;
      note.end = a + loopEnd;
    } else {
      // Past the end of a sample that does not loop there is nothing to play.
      note.start = a + (offset < ins.Length ? offset : ins.Length);
      note.loopStart = a;
      note.end = a + ins.Length;
    }
    std::uint16_t target = VolumeTable[HeardVolume(ch.Volume)];
    if (SongPlays && ch.Voice < PlayerVoices) {
      StartVoice(ch.Voice, channel);
      target = Voices[ch.Voice].Word;
      VoiceFrequency(ch.Voice, ch.NotePeriod, ch.PeriodFraction);
    } else {
      GusSetFrequency(ch.Voice, note.freq);
    }
    GusSetVolume(ch.Voice, 0);
    VoicePan(ch.Voice, ch.Pan);
    GusStartVoice(ch.Voice, note.loop ? 8 : 0, note.start, note.loopStart, note.end);
    GusRamp(ch.Voice, static_cast<std::int16_t>(VolumeTable[0] >> 8), static_cast<std::int16_t>(target >> 8), 31);
  }
  TraceEvent(note);
}
