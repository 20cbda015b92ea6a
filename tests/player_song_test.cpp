// The song extension as the player plays it: new-note actions and duplicate checks,
// envelopes and fade-outs, channel volumes, the supplement's cells, the song's own orders,
// and an extension that is not whole left unread.
#include <gtest/gtest.h>

#ifndef __EMSCRIPTEN__
#include "host/import/import.h"
#endif
#include "module_writers.h"
#include "player_fixture.h"

namespace {

using namespace playertest;

const SongInstrument kPlain = {SongCut, SongCheckOff, SongCut, SongNoPan, 0, 0, 1, {SongNoEnvelope, SongNoEnvelope, SongNoEnvelope}};

// An extension for a test's module, as the import writes one.
struct Extension {
  std::uint8_t flags = 0;
  std::vector<SongChannel> channels = std::vector<SongChannel>(32, SongChannel{64, 32});
  std::vector<std::uint8_t> orders;        // default: each S3M order its own
  std::vector<SongInstrument> instruments; // default: plain, one for each of the module's
  std::vector<SongEnvelope> envelopes;
  std::map<int, std::vector<SongEntry>> rows;  // pattern 0's supplement, by row
  std::uint16_t instrumentCount = 0xFFFF;  // the count stored; default: the true one

  std::vector<std::uint8_t> with(const Song& m) const {
    std::vector<std::uint8_t> f = m.bytes();
    SongHeader h{};
    std::memcpy(h.Tag, SongTag, 4);
    h.Version = SongVersion;
    h.Flags = flags;
    h.OrderCount = static_cast<std::uint16_t>(m.orders.size());
    std::vector<SongInstrument> ins = instruments;
    ins.resize(m.instruments.size(), kPlain);
    h.InstrumentCount = static_cast<std::uint16_t>(ins.size());
    h.EnvelopeCount = static_cast<std::uint16_t>(envelopes.size());
    h.PatternCount = static_cast<std::uint16_t>(m.patterns.size());
    std::vector<std::uint8_t> b(SongPatternsAt(h) + 4 * m.patterns.size());
    std::memcpy(&b[SongChannelsAt], channels.data(), 32 * sizeof(SongChannel));
    for (std::size_t o = 0; o < m.orders.size(); ++o) b[SongOrdersAt + o] = o < orders.size() ? orders[o] : static_cast<std::uint8_t>(o);
    if (!ins.empty()) std::memcpy(&b[SongInstrumentsAt(h)], ins.data(), ins.size() * sizeof(SongInstrument));
    if (!envelopes.empty()) std::memcpy(&b[SongEnvelopesAt(h)], envelopes.data(), envelopes.size() * sizeof(SongEnvelope));
    if (!rows.empty()) {
      const auto offset = static_cast<std::uint32_t>(b.size());
      std::memcpy(&b[SongPatternsAt(h)], &offset, 4);
      std::vector<std::uint8_t> s = {0, 0};
      for (int r = 0; r < 64; ++r) {
        if (auto it = rows.find(r); it != rows.end())
          for (const SongEntry& e : it->second) s.insert(s.end(), {e.Channel, e.Kind, e.A, e.B});
        s.push_back(SongRowEnd);
      }
      s[0] = static_cast<std::uint8_t>(s.size()), s[1] = static_cast<std::uint8_t>(s.size() >> 8);
      b.insert(b.end(), s.begin(), s.end());
    }
    if (instrumentCount != 0xFFFF) h.InstrumentCount = instrumentCount;
    h.Size = static_cast<std::uint32_t>(b.size());
    std::memcpy(b.data(), &h, sizeof h);
    f.resize((f.size() + 15) & ~std::size_t{15});
    Song::put16(f, 62, static_cast<std::uint16_t>(f.size() / 16));
    f.insert(f.end(), b.begin(), b.end());
    return f;
  }
};

SongEnvelope Envelope(std::vector<std::pair<int, int>> points, std::uint8_t flags = 0, int sustain = 0, int sustainEnd = 0,
                      int loop = 0, int loopEnd = 0) {
  SongEnvelope e{};
  e.Flags = flags;
  e.Points = static_cast<std::uint8_t>(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    e.Tick[i] = static_cast<std::uint16_t>(points[i].first);
    e.Value[i] = static_cast<std::int8_t>(points[i].second);
  }
  e.SustainStart = static_cast<std::uint8_t>(sustain), e.SustainEnd = static_cast<std::uint8_t>(sustainEnd);
  e.LoopStart = static_cast<std::uint8_t>(loop), e.LoopEnd = static_cast<std::uint8_t>(loopEnd);
  return e;
}

SongInstrument With(std::uint8_t action, std::uint8_t check = SongCheckOff, std::uint8_t duplicate = SongCut,
                    std::uint8_t volumeEnvelope = SongNoEnvelope, std::uint16_t fade = 0) {
  SongInstrument i = kPlain;
  i.NewNoteAction = action, i.DuplicateCheck = check, i.DuplicateAction = duplicate, i.FadeOut = fade;
  i.Envelope[SongVolumeEnvelope] = volumeEnvelope;
  return i;
}

// A looping sample, so that a voice sounds until the player lets it go.
Song Looping(const std::map<int, std::vector<Event>>& rows, int instruments = 2) {
  Song m = OnePattern(rows, instruments);
  for (Instrument& i : m.instruments) i.flags = SampleLoops, i.loopBegin = 0, i.loopEnd = 1000;
  return m;
}

struct ActionCase {
  const char* name;
  std::uint8_t action;
  std::uint8_t fading;  // the first note's voice once the second strikes
  std::uint8_t released, fades;
};

TEST(SongExtension, ANewNoteLetsTheOneBeforeGoAsItsInstrumentAsks) {
  const ActionCase cases[] = {
      {"cut", SongCut, 1, 0, 0},
      {"continue", SongContinue, VoiceBackground, 0, 0},
      {"note off", SongNoteOff, VoiceBackground, 1, 1},  // no envelope: IT fades it
      {"note fade", SongNoteFade, VoiceBackground, 0, 1},
  };
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(c.name);
    Extension x;
    x.instruments = {With(c.action)};
    Rig rig(x.with(Looping({{0, {Event{0, 0x40, 1}}}, {1, {Event{0, 0x42, 1}}}})));
    rig.strict = false;
    rig.Play([&] {
      ASSERT_TRUE(SongPlays);
      Ticks(7);  // both rows' first ticks
      EXPECT_EQ(Channels[0].Voice, 1);
      EXPECT_EQ(VoiceFading[0], c.fading);
      if (c.fading == VoiceBackground) {
        EXPECT_EQ(VoiceOwner[0], 0);
        EXPECT_EQ(Voices[0].Released, c.released);
        EXPECT_EQ(Voices[0].Fading, c.fades);
      }
    });
  }
}

TEST(SongExtension, ADelayedNoteLetsTheOneBeforeSoundOnToo) {
  Extension x;
  x.instruments = {With(SongContinue)};
  Rig rig(x.with(Looping({{0, {Event{0, 0x40, 1}}}, {1, {Event{0, 0x42, 1, -1, CmdSpecial, 0xD2}}}})));
  rig.strict = false;
  rig.Play([&] {
    Ticks(9);  // the second note strikes on its row's third tick
    EXPECT_EQ(Channels[0].Voice, 1);
    EXPECT_EQ(VoiceFading[0], VoiceBackground);
  });
}

// A module that carries the extension is a person's song however it came (a show's folder,
// not a module file given): its loops count from its data, not four bytes early.
TEST(SongExtension, ItMakesTheModuleAPersonsSongHoweverGiven) {
  Song m = Looping({{0, {Event{0, 0x40, 1}}}}, 1);
  m.instruments[0].loopBegin = 100;
  for (bool extension : {false, true}) {
    SCOPED_TRACE(extension);
    Rig rig(extension ? Extension{}.with(m) : m.bytes());
    rig.strict = false;
    rig.Play([&] {
      EXPECT_EQ(OwnSong, extension);
      Ticks(1);
      ASSERT_EQ(Notes.size(), 1u);
      EXPECT_EQ(Notes[0].loopStart - Instruments[0].SampleAddress, extension ? 104u : 100u);
    });
  }
}

TEST(SongExtension, TheShowsOwnRulesNeverReadIt) {
  Extension x;
  x.instruments = {With(SongContinue)};
  Rig rig(x.with(Looping({{0, {Event{0, 0x40, 1}}}, {1, {Event{0, 0x42, 1}}}})));
  rig.Play([&] {
    EXPECT_EQ(SongExtension, nullptr);
    EXPECT_FALSE(SongPlays);
    EXPECT_EQ(PlayerVoices, ShowVoices);
    Ticks(7);
    EXPECT_EQ(VoiceFading[0], 1);  // let go as every note is
  });
}

TEST(SongExtension, DuplicatesOfANoteGoAsTheNewInstrumentAsks) {
  struct Case {
    const char* name;
    std::uint8_t check;
    int second;  // the second note
    int instrument;
    std::uint8_t fading;
  };
  const Case cases[] = {
      {"the same note", SongCheckNote, 0x40, 1, 1},
      {"another note", SongCheckNote, 0x42, 1, VoiceBackground},
      {"the same note of another instrument", SongCheckNote, 0x40, 2, VoiceBackground},
      {"the same sample", SongCheckSample, 0x42, 1, 1},
      {"the same instrument", SongCheckInstrument, 0x47, 1, 1},
      {"no check", SongCheckOff, 0x40, 1, VoiceBackground},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Extension x;
    x.instruments = {With(SongContinue, c.check), With(SongContinue, c.check)};
    x.instruments[1].Sample = 1;
    x.instruments[1].Instrument = 2;
    Rig rig(x.with(Looping({{0, {Event{0, 0x40, 1}}}, {1, {Event{0, c.second, c.instrument}}}})));
    rig.strict = false;
    rig.Play([&] {
      Ticks(7);
      EXPECT_EQ(VoiceFading[0], c.fading);
    });
  }
}

// The word each tick leaves a voice at.
std::vector<std::uint16_t> Words(int ticks, std::uint8_t voice = 0) {
  std::vector<std::uint16_t> out;
  for (int t = 0; t < ticks; ++t) {
    PlayerTick();
    out.push_back(VoiceFading[voice] == 1 || !VoiceOwned(voice) ? 0 : Voices[voice].Word);
  }
  return out;
}

struct EnvelopeCase {
  const char* name;
  SongEnvelope envelope;
  std::uint8_t flags;
  std::map<int, std::vector<SongEntry>> supplement;  // a release, on row 1
  std::vector<int> levels;                            // the table's volumes heard, tick by tick; -1 let go
};

TEST(SongExtension, VolumeEnvelopesLoopsSustainAndTheirEnd) {
  const SongEntry off = {0, SongRelease, SongNoteOff, 0};
  const EnvelopeCase cases[] = {
      // IT: a note whose envelope ends at 0 is over; XM's stays at 0.
      {"falls and ends", Envelope({{0, 64}, {4, 0}}), 0, {}, {64, 48, 32, 16, -1, -1}},
      {"falls and stays (XM)", Envelope({{0, 64}, {4, 0}}), SongXmRules, {}, {64, 48, 32, 16, 0, 0}},
      {"loops", Envelope({{0, 64}, {2, 32}}, SongEnvelopeLoop, 0, 0, 0, 1), 0, {}, {64, 48, 32, 64, 48, 32, 64}},
      // Held at its sustain point until the key is let go on row 1 (tick 6).
      {"sustains", Envelope({{0, 64}, {2, 32}, {6, 0}}, SongEnvelopeSustain, 1, 1), SongXmRules, {{1, {off}}},
       {64, 48, 32, 32, 32, 32, 32, 24, 16, 8, 0}},
      // Round its sustain loop while held, then on to the end.
      {"a sustain loop", Envelope({{0, 64}, {1, 48}, {3, 16}, {5, 0}}, SongEnvelopeSustain | SongEnvelopeSustainLoop, 1, 2), 0,
       {{1, {off}}}, {64, 48, 32, 16, 48, 32, 16, 8, -1}},
  };
  for (const EnvelopeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Extension x;
    x.flags = c.flags;
    x.envelopes = {c.envelope};
    x.instruments = {With(SongCut, SongCheckOff, SongCut, 0)};
    x.rows = c.supplement;
    std::map<int, std::vector<Event>> rows = {{0, {Event{0, 0x40, 1}}}};
    if (!c.supplement.empty()) rows[1] = {Event{0, NoteOffByte}};
    Rig rig(x.with(Looping(rows)));
    rig.strict = false;
    rig.Play([&] {
      std::vector<std::uint16_t> want;
      for (int v : c.levels) want.push_back(v < 0 ? 0 : VolumeTable[v]);
      EXPECT_EQ(Words(static_cast<int>(c.levels.size())), want);
    });
  }
}

TEST(SongExtension, PitchAndPanEnvelopes) {
  Extension x;
  x.envelopes = {Envelope({{0, 0}, {2, 24}}), Envelope({{0, -32}, {2, 32}})};  // an octave up; left to right
  x.instruments = {kPlain};
  x.instruments[0].Envelope[SongPitchEnvelope] = 0;
  x.instruments[0].Envelope[SongPanEnvelope] = 1;
  Song m = Looping({{0, {Event{0, 0x40, 1}}}});
  m.panMarker = S3mPanStored;
  m.pan.fill(0x27);  // the middle: 7
  Rig rig(x.with(m));
  rig.strict = false;
  rig.Play([&] {
    const std::uint16_t period = NotePeriodOf(0x40, 8363);
    const std::uint16_t heard[] = {period, static_cast<std::uint16_t>(period * 46341u >> 16), static_cast<std::uint16_t>(period / 2)};
    const std::uint8_t pans[] = {0, 7, 14};  // the middle's room either side, on the card's 16
    for (int t = 0; t < 3; ++t) {
      PlayerTick();
      EXPECT_EQ(rig.card->voice[0].reg[0x01], FrequencyValue(heard[t])) << "tick " << t;
      EXPECT_EQ(rig.card->voice[0].reg[0x0C], pans[t]) << "tick " << t;
    }
    EXPECT_EQ(Voices[0].Period, period);  // the channel's own pitch, the envelope on it
  });
}

TEST(SongExtension, AKeyOffFadesOrCutsAsTheSongSays) {
  struct Case {
    const char* name;
    std::uint8_t flags;
    std::uint8_t release;  // the supplement's; 0: none, a note off as S3M's
    std::vector<int> levels;
  };
  // A fade of a quarter a tick from the tick after the key off on row 1 (tick 7): 48, 32, 16
  // of the table, then over.
  const Case cases[] = {
      {"IT fades", 0, SongNoteOff, {64, 64, 64, 64, 64, 64, 64, 48, 32, 16, -1}},
      {"a note fade", SongXmRules, SongNoteFade, {64, 64, 64, 64, 64, 64, 64, 48, 32, 16, -1}},
      {"XM cuts with no envelope", SongXmRules, SongNoteOff, {64, 64, 64, 64, 64, 64, -1}},
      {"a cut", 0, SongCut, {64, 64, 64, 64, 64, 64, -1}},
      {"S3M's note off", 0, 0, {64, 64, 64, 64, 64, 64, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Extension x;
    x.flags = c.flags;
    x.instruments = {With(SongCut, SongCheckOff, SongCut, SongNoEnvelope, 16384)};
    if (c.release) x.rows = {{1, {SongEntry{0, SongRelease, c.release, 0}}}};
    Rig rig(x.with(Looping({{0, {Event{0, 0x40, 1}}}, {1, {Event{0, NoteOffByte}}}})));
    rig.strict = false;
    rig.Play([&] {
      std::vector<std::uint16_t> want;
      for (int v : c.levels) want.push_back(v < 0 ? 0 : VolumeTable[v]);
      EXPECT_EQ(Words(static_cast<int>(c.levels.size())), want);
    });
  }
}

// XM's key off later in the row (K03): the S3M's SC3 cuts for other players, the song's own
// release comes on the tick it names, and lets the note go as a key off does.
TEST(SongExtension, AKeyOffLaterInTheRowComesOnItsTick) {
  struct Case {
    const char* name;
    bool envelope;
    std::uint8_t fading;  // the voice once released
  };
  const Case cases[] = {{"sustained: let go", true, 0}, {"no envelope: XM cuts", false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Extension x;
    x.flags = SongXmRules;
    x.envelopes = {Envelope({{0, 64}, {2, 32}, {20, 0}}, SongEnvelopeSustain, 1, 1)};
    x.instruments = {With(SongCut, SongCheckOff, SongCut, c.envelope ? 0 : SongNoEnvelope)};
    x.rows = {{1, {SongEntry{0, SongRelease, SongNoteOff, 3}}}};
    Rig rig(x.with(Looping({{0, {Event{0, 0x40, 1}}}, {1, {Event{0, -1, 0, -1, CmdSpecial, 0xC3}}}})));
    rig.strict = false;
    rig.Play([&] {
      Ticks(9);  // to row 1's tick 2
      EXPECT_EQ(Voices[0].Released, 0);
      EXPECT_EQ(VoiceFading[0], 0);
      Ticks(1);
      EXPECT_EQ(VoiceFading[0], c.fading);
      if (c.envelope) {
        EXPECT_EQ(Voices[0].Released, 1);
        EXPECT_EQ(Channels[0].Volume, 64) << "not cut";
        const std::uint16_t held = Voices[0].Word;
        Ticks(2);
        EXPECT_LT(Voices[0].Word, held) << "past its sustain point";
        EXPECT_GT(Voices[0].Word, VolumeTable[0]);
      }
    });
  }
}

TEST(SongExtension, ChannelVolumesSetAndSlide) {
  Extension x;
  x.channels[0].Volume = 32;
  x.rows = {{1, {SongEntry{0, SongCommand, CmdChannelVolume, 16}}}, {2, {SongEntry{0, SongCommand, CmdChannelSlide, 0x20}}}};
  Rig rig(x.with(Looping({{0, {Event{0, 0x40, 1}}}})));
  rig.strict = false;
  rig.Play([&] {
    Ticks(1);
    EXPECT_EQ(Voices[0].Word, VolumeTable[32]);
    Ticks(6);
    EXPECT_EQ(ChannelVolumes[0], 16);
    EXPECT_EQ(Voices[0].Word, VolumeTable[16]);
    Ticks(11);  // row 2: up by 2 on each of its five later ticks
    EXPECT_EQ(ChannelVolumes[0], 26);
    EXPECT_EQ(Voices[0].Word, VolumeTable[26]);
  });
}

TEST(SongExtension, TheSupplementsCells) {
  Extension x;
  x.instruments = {kPlain};
  // Row 0: the S3M's volume stands for an envelope; the song gives none, so the instrument's
  // own (40) plays. Row 1: a tempo slide down by 5 beside a volume slide, where the cell has
  // no command of its own for it. Row 2: a pan beside the cell's volume slide.
  x.rows = {{0, {SongEntry{0, SongVolume, SongNoVolume, 0}}},
            {1, {SongEntry{0, SongCommand, CmdTempo, 0x05}}},
            {2, {SongEntry{0, SongCommand, CmdPan, 0x00}}}};
  Song m = Looping({{0, {Event{0, 0x40, 1, 10}}}, {1, {Event{0, -1, 0, -1, CmdVolumeSlide, 0x01}}}, {2, {Event{0, -1, 0, -1, CmdVolumeSlide, 0x01}}}});
  m.instruments[0].volume = 40;
  Rig rig(x.with(m));
  rig.strict = false;
  rig.Play([&] {
    Ticks(1);
    EXPECT_EQ(Channels[0].Volume, 40);
    Ticks(12);
    EXPECT_EQ(Tempo, 125 - 5 * 5);
    EXPECT_EQ(Channels[0].Volume, 40 - 5);
    EXPECT_EQ(Channels[0].Pan, 0);
    Ticks(5);
    EXPECT_EQ(Channels[0].Volume, 40 - 10);
    EXPECT_EQ(Tempo, 100);  // the slide was row 1's alone
  });
}

TEST(SongExtension, TheShowEndsAtTheSongsOwnFifteenthOrder) {
  // Every song order split in two, as the import splits a pattern of 128 rows.
  for (bool extension : {false, true}) {
    Song m = FastSong(PackRows({}), 40, 1);
    Extension x;
    for (int o = 0; o < 40; ++o) x.orders.push_back(static_cast<std::uint8_t>(o / 2));
    x.orders.push_back(20);
    Rig rig(extension ? x.with(m) : m.bytes());
    rig.strict = false;
    rig.Play([&] {
      for (int t = 0; t < 40 * 64 && MusicState == MusicPlaying; ++t) PlayerTick();
      EXPECT_EQ(CurrentOrder, extension ? 30 : 15);
    });
  }
}

// A break past row 63 (IT's C50, row 80) into a song's pattern of 128 rows, split in two S3M
// patterns: the second piece's row 16. Past the pieces, the pattern's first row.
TEST(SongExtension, ABreakIntoTheLaterRowsOfALongPattern) {
  const struct {
    int row;
    RowSeen lands;
  } cases[] = {{80, {2, 16, 2}}, {64, {2, 0, 2}}, {200, {1, 0, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    Song m = OnePattern({{0, {Event{0, -1, 0, -1, CmdBreak, 0x00}}}});
    m.patterns.push_back(PackRows({}));
    m.patterns.push_back(PackRows({}));
    m.orders = {0, 1, 2, 255};
    Extension x;
    x.orders = {0, 1, 1, 2};  // orders 1 and 2 play the song's order 1
    x.rows = {{0, {SongEntry{0, SongBreak, static_cast<std::uint8_t>(c.row), 0}}}};
    for (bool strict : {false, true}) {
      Rig rig(x.with(m));
      rig.strict = strict;
      rig.Play([&] {
        Ticks(7);
        ASSERT_EQ(Rows.size(), 2u);
        const RowSeen want = strict ? RowSeen{1, 0, 1} : c.lands;
        EXPECT_EQ(Rows[1], want) << "strict " << strict;
      });
    }
  }
}

TEST(SongExtension, PansAndTheMiddle) {
  Extension x;
  x.channels[1].Pan = 0, x.channels[2].Pan = 64;
  x.instruments = {kPlain, kPlain};
  x.instruments[1].Pan = 48;
  Rig rig(x.with(Looping({{0, {Event{0, 0x40, 1, -1, CmdPan, 0x40}, Event{3, 0x40, 2}}}})));
  rig.strict = false;
  rig.Play([&] {
    Ticks(1);
    EXPECT_EQ(Channels[0].Pan, 7);  // X40, the middle, on the player's own
    EXPECT_EQ(Channels[1].Pan, 0);
    EXPECT_EQ(Channels[2].Pan, 15);
    EXPECT_EQ(Channels[3].Pan, CardPan(48));  // the instrument's pan, with its note
  });
}

// A song in equal steps of pitch plays each note at its own, to a 256th of a period: S3M's
// table is a few cents off on some semitones (E, 1356 where 1358.8 is due; G, 1140 for
// 1142.6), and a high note's whole periods are steps too coarse for notes that sound
// together. Under the show's own rules, and without the flag, the table as ever.
TEST(SongExtension, EqualPitchNotesPlayAtTheirOwnPitch) {
  struct Case {
    const char* name;
    std::uint8_t flags;
    bool strict;
    std::uint32_t e, g;  // the periods of E-4 and G-4 at 8363, in 256ths
  };
  const Case cases[] = {
      {"equal", SongEqualPitch, false, 347856, 292511},  // 1358.81, 1142.62
      {"the table", 0, false, 1356 << 8, 1140 << 8},
      {"the show's rules", SongEqualPitch, true, 1356 << 8, 1140 << 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Extension x;
    x.flags = c.flags;
    Rig rig(x.with(Looping({{0, {Event{0, 0x44, 1}, Event{1, 0x47, 1}}}})));
    rig.strict = c.strict;
    rig.own = true;
    rig.Play([&] {
      Ticks(1);
      EXPECT_EQ(std::uint32_t{Channels[0].NotePeriod} << 8 | Channels[0].PeriodFraction, c.e);
      EXPECT_EQ(std::uint32_t{Channels[1].NotePeriod} << 8 | Channels[1].PeriodFraction, c.g);
      // The card is told the pitch to the fraction.
      EXPECT_EQ(rig.card->voice[1].reg[0x01], c.strict ? FrequencyValue(1140) : FineFrequencyValue(c.g));
    });
  }
}

// Its slides move in the same equal steps, 768ths of an octave (E and F four a unit, their
// fine forms four and one, G four), whatever the octave; S3M's move periods.
TEST(SongExtension, EqualPitchSlidesMoveInStepsOfPitch) {
  struct Case {
    const char* name;
    std::uint8_t flags;
    std::uint8_t command, info;
    std::uint16_t period;  // C-4's at 8363 after the row's six ticks
  };
  const Case cases[] = {
      {"E10: a semitone a tick", SongEqualPitch, CmdPortaDown, 0x10, 2285},  // 1712 * 2^(5/12)
      {"F10", SongEqualPitch, CmdPortaUp, 0x10, 1282},
      {"EF4: fine, once", SongEqualPitch, CmdPortaDown, 0xF4, 1736},  // 1712 * 2^(16/768)
      {"FE8: extra fine", SongEqualPitch, CmdPortaUp, 0xE8, 1699},  // 1712 / 2^(8/768)
      {"E10 in periods", 0, CmdPortaDown, 0x10, 1712 + 5 * 64},
      {"EF4 in periods", 0, CmdPortaDown, 0xF4, 1712 + 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Extension x;
    x.flags = c.flags;
    // Channel 1 slides with no note struck: nothing to move.
    Rig rig(x.with(Looping({{0, {Event{0, 0x40, 1, -1, c.command, c.info}, Event{1, -1, 0, -1, c.command, c.info}}}})));
    rig.strict = false;
    rig.own = true;
    rig.Play([&] {
      Ticks(6);
      EXPECT_EQ(Channels[0].NotePeriod, c.period);
      if (c.flags) {
        EXPECT_EQ(Channels[1].NotePeriod, 0);
      }
    });
  }
  // A tone portamento a semitone a tick from C-4 to D-4 goes by C#'s pitch and stops at D's.
  Extension x;
  x.flags = SongEqualPitch;
  Rig rig(x.with(Looping({{0, {Event{0, 0x40, 1}}}, {1, {Event{0, 0x42, 1, -1, CmdTonePorta, 0x10}}}})));
  rig.strict = false;
  rig.own = true;
  rig.Play([&] {
    Ticks(8);
    EXPECT_EQ(Channels[0].NotePeriod, 1615);  // 1712 / 2^(1/12)
    Ticks(1);
    EXPECT_EQ(Channels[0].NotePeriod, NotePeriodOf(0x42, 8363));
    EXPECT_EQ(Channels[0].NotePeriod, 1525);
    Ticks(1);
    EXPECT_EQ(Channels[0].NotePeriod, 1525);
  });
}

// Its vibrato swings by steps of pitch too, as many as S3M's swings periods: the same
// interval at C-4 as at C-6, where in periods C-6's would be four times as wide.
TEST(SongExtension, EqualPitchVibratoSwingsInStepsOfPitch) {
  struct Case {
    const char* name;
    std::uint8_t flags;
    int note;
    std::uint32_t period;  // the first swing's, in 256ths: the square wave's top, 31 steps
  };
  const Case cases[] = {
      {"C-4", SongEqualPitch, 0x40, 450704},  // 1712 * 2^(31/768)
      {"C-6", SongEqualPitch, 0x60, 112676},  // 428 * 2^(31/768)
      {"C-6 in periods", 0, 0x60, (428 + 31) << 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Extension x;
    x.flags = c.flags;
    Rig rig(x.with(Looping({{0, {Event{0, c.note, 1, -1, CmdSpecial, 0x32}}}, {1, {Event{0, -1, 0, -1, CmdVibrato, 0x44}}}})));
    rig.strict = false;
    rig.own = true;
    rig.Play([&] {
      Ticks(8);
      EXPECT_EQ(std::uint32_t{Voices[0].Period} << 8 | Voices[0].Fraction, c.period);
    });
  }
}

// The card reads even frequency values only: a note of a song in equal steps of pitch is
// told the two either side from tick to tick, so that what it plays is the note's own pitch
// on average. C-4 at 8363 wants 332.97 with 24 voices: 332 or 334, never the nearest alone.
TEST(SongExtension, EqualPitchNotesAverageTheCardsEvenSteps) {
  for (bool equal : {true, false}) {
    SCOPED_TRACE(equal ? "equal steps" : "periods");
    Extension x;
    x.flags = equal ? SongEqualPitch : 0;
    Rig rig(x.with(Looping({{0, {Event{0, 0x40, 1}}}})));
    rig.strict = false;
    rig.own = true;
    rig.Play([&] {
      const double exact = FineFrequencyOf(1712 << 8) / 256.0;
      ASSERT_GT(exact, 332.9);
      ASSERT_LT(exact, 333.0);
      std::map<int, int> seen;
      double sum = 0;
      const int ticks = 200;
      Ticks(1);
      for (int t = 0; t < ticks; ++t) {
        PlayerTick();
        ++seen[rig.card->voice[0].reg[0x01]];
        sum += rig.card->voice[0].reg[0x01];
      }
      if (equal) {
        EXPECT_EQ(seen.size(), 2u);
        EXPECT_TRUE(seen.count(332) && seen.count(334));
        EXPECT_NEAR(sum / ticks, exact, 0.02);
      } else {
        EXPECT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen.begin()->first, FrequencyValue(1712));
      }
    });
  }
}

TEST(SongExtension, SpeedsAbove127PlayAsTheSongSays) {
  Song m = OnePattern({});
  m.speed = 200;
  for (bool strict : {true, false}) {
    Rig rig(m);
    rig.strict = strict;
    rig.Play([&] {
      EXPECT_EQ(Speed, strict ? 127 : 200);
      std::vector<int> rowTicks;
      for (int t = 0; t < 420; ++t) {
        const std::size_t before = Rows.size();
        PlayerTick();
        if (Rows.size() != before) rowTicks.push_back(t);
      }
      const std::vector<int> want = strict ? std::vector<int>{27, 154, 281, 408} : std::vector<int>{0, 200, 400};
      EXPECT_EQ(rowTicks, want);
    });
  }
}

TEST(SongExtension, OneNotWholeOrSoundIsLeftUnread) {
  struct Case {
    const char* name;
    void (*spoil)(std::vector<std::uint8_t>& f, std::size_t at);
  };
  const Case cases[] = {
      {"another tag", [](std::vector<std::uint8_t>& f, std::size_t at) { f[at] = 'X'; }},
      {"cut short", [](std::vector<std::uint8_t>& f, std::size_t at) { f.resize(at + 40); }},
      {"past the file", [](std::vector<std::uint8_t>& f, std::size_t) { Song::put16(f, 62, 0xFFF0); }},
      {"an envelope past the envelopes", [](std::vector<std::uint8_t>& f, std::size_t at) {
         SongHeader h;
         std::memcpy(&h, &f[at], sizeof h);
         f[at + SongInstrumentsAt(h) + offsetof(SongInstrument, Envelope)] = 3;
       }},
      {"an envelope's point past its points", [](std::vector<std::uint8_t>& f, std::size_t at) {
         SongHeader h;
         std::memcpy(&h, &f[at], sizeof h);
         f[at + SongEnvelopesAt(h) + offsetof(SongEnvelope, LoopEnd)] = 9;
       }},
      {"a supplement past the block", [](std::vector<std::uint8_t>& f, std::size_t at) {
         SongHeader h;
         std::memcpy(&h, &f[at], sizeof h);
         Song::put32(f, at + SongPatternsAt(h), h.Size - 2);
       }},
  };
  Extension x;
  x.envelopes = {Envelope({{0, 64}, {4, 0}})};
  x.instruments = {With(SongContinue, SongCheckOff, SongCut, 0)};
  x.rows = {{1, {SongEntry{0, SongRelease, SongNoteOff, 0}}}};
  const Song m = Looping({{0, {Event{0, 0x40, 1}}}});
  std::uint32_t free = 0;  // the heap left by the module alone
  Rig plain(m);
  plain.strict = false;
  plain.Run([&] { free = MaxAvail(); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> f = x.with(m);
    c.spoil(f, 16u * (f[62] | f[63] << 8));
    Rig rig(f);
    rig.strict = false;
    rig.Play([&] {
      EXPECT_TRUE(rig.loaded);
      EXPECT_EQ(SongExtension, nullptr);
      EXPECT_EQ(MaxAvail(), free) << "what it took given back";
      Ticks(70);
      EXPECT_EQ(Rows.size(), 12u);  // the song plays on without it
    });
  }
  // And the counts must be the module's own.
  x.instrumentCount = 1;
  Rig rig(x.with(Looping({{0, {Event{0, 0x40, 1}}}}, 3)));
  rig.strict = false;
  rig.Play([&] { EXPECT_EQ(SongExtension, nullptr); });
}

#ifndef __EMSCRIPTEN__  // the import is not in the page's build: its tests stay native
// An XM converted by the import plays its envelope tick by tick, where the S3M alone says
// its volume once a row.
TEST(SongExtension, AnImportedXmPlaysItsEnvelopeWhole) {
  modwriter::Song song;
  song.orders = {0};
  modwriter::Instrument falling;
  for (int i = 0; i < 4000; ++i) falling.sample.data.push_back(static_cast<std::int16_t>(i % 100 * 200 - 10000));
  falling.volume.points = {{0, 64}, {12, 16}};
  song.instruments = {falling};
  song.at(0, 0, 0) = modwriter::Cell{49, 1, -1, -1, 0};
  const std::vector<std::uint8_t> xm = modwriter::WriteXm(song);
  Rig rig(host::import::ImportModule(xm.data(), xm.size()).s3m);
  rig.strict = false;
  rig.Play([&] {
    ASSERT_TRUE(SongPlays);
    EXPECT_EQ(PlayerVoices, SongVoices);
    const std::vector<std::uint16_t> want = {VolumeTable[64], VolumeTable[60], VolumeTable[56], VolumeTable[52], VolumeTable[48]};
    EXPECT_EQ(Words(5), want);
  });
}
#endif

}  // namespace
