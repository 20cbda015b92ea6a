// Voice allocation and the note trigger: which voice a note gets, what the card is told,
// and the instruments, volumes and offsets that point outside what was loaded.
#include "player_fixture.h"

namespace {

using namespace playertest;

// The low five bits of the first byte are the channel and the bits above are flags: 0x20 says a
// note and an instrument follow, 0x40 a volume, 0x80 a command and its parameter, in that order.
// Channel 3 thus gives 0x23, 0x40, 1. The channel must stay below 32, or it would run into the
// flags.
std::vector<std::uint8_t> NoteOn(std::uint8_t channel, std::uint8_t instrument = 1) {
  return {static_cast<std::uint8_t>(0x20 | channel), 0x40, instrument};
}

// Fills voices 0..17 from channels 0..17.
void FillVoices() {
  // The channels strike in rising order with nothing playing yet, so each takes the voice of its
  // own number. The tests below lean on that pairing: a note off on channel v releases voice v.
  for (std::uint8_t c = 0; c < 18; ++c) ParseRow(NoteOn(c));
}

TEST(PlayerVoices, NotesTakeTheLowestFreeVoiceAndReleaseTheirOld) {
  Rig rig(OnePattern({}));
  rig.Play([&] {
    FillVoices();
    for (std::uint8_t c = 0; c < 18; ++c) {
      EXPECT_EQ(Channels[c].Voice, c);
      EXPECT_EQ(VoiceOwner[c], c);
    }
    EXPECT_EQ(rig.card->started(), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                                              16, 17}));
    // A voice that the clean-up freed is the lowest free one again.
    VoiceOwner[5] = FreeVoice;
    // The link runs both ways, so freeing a voice by hand means clearing both its owner and its
    // channel's voice. Voice 2 is freed after voice 5, so the order of freeing cannot be what
    // picks it.
    Channels[5].Voice = NoVoice;
    VoiceOwner[2] = FreeVoice;
    Channels[2].Voice = NoVoice;
    rig.card->log.clear();
    ParseRow(NoteOn(3));  // channel 3 plays on voice 3: it fades, still its channel's
    EXPECT_EQ(Channels[3].Voice, 2);
    EXPECT_EQ(VoiceFading[3], 1);
    EXPECT_EQ(VoiceOwner[3], 3);
    // A release writes 5 to this register, where the start of a note writes 31 (see PlayerStart).
    EXPECT_EQ(rig.card->writes(3, 0x06), std::vector<std::uint16_t>{5});
    EXPECT_EQ(rig.card->writes(3, 0x0D), (std::vector<std::uint16_t>{0x02, 0x40, 0x40}));
    // Voice 2 has just been taken and voice 3 keeps its owner while it fades, so 5 is the one free
    // voice left.
    ParseRow(NoteOn(20));
    EXPECT_EQ(Channels[20].Voice, 5);
  });
}

struct StealCase {
  const char* name;
  std::map<int, std::uint16_t> volumes;  // volume words that voices read; the others read 40000
  std::vector<int> fading;               // voices released before the note (channels 0..17 note off)
  int stolen;                            // NoVoice: none
};

// GoogleTest finds this by the argument's type and prints the case's name in place of its raw
// bytes.
void PrintTo(const StealCase& c, std::ostream* os) { *os << c.name; }

class PlayerSteal : public testing::TestWithParam<StealCase> {};

TEST_P(PlayerSteal, TheQuietestFadingVoiceElseTheQuietestOfAll) {
  const StealCase& c = GetParam();
  Rig rig(OnePattern({}));
  rig.Play([&] {
    FillVoices();
    for (int v : c.fading) ParseRow({static_cast<std::uint8_t>(0x20 | v), 0xFE, 0});
    for (int v = 0; v < 18; ++v) {
      auto it = c.volumes.find(v);
      rig.card->voice[v].volumeRead = it != c.volumes.end() ? it->second : 40000;
    }
    // The copy takes the whole of VoiceOwner, so this array must have at least as many entries. It
    // is taken after the releases, so that a difference later comes from the new note alone.
    std::array<std::uint8_t, 34> owners;
    std::copy(std::begin(VoiceOwner), std::end(VoiceOwner), owners.begin());
    rig.card->log.clear();
    ParseRow({0x7F, 0x40, 0x02, 50});  // channel 31, instrument 2, volume 50
    EXPECT_EQ(Instruments[1].HitVolume, 50);
    // Eighteen notes filled the voices and this is the nineteenth: a note is recorded even when it
    // gets no voice.
    ASSERT_EQ(Notes.size(), 19u);
    EXPECT_EQ(Notes.back().voice, c.stolen);
    EXPECT_EQ(Channels[31].Voice, c.stolen);
    if (c.stolen == NoVoice) {
      EXPECT_TRUE(std::equal(owners.begin(), owners.begin() + 18, VoiceOwner));
      EXPECT_TRUE(rig.card->started().empty());
      for (std::uint8_t v = 0; v < 18; ++v) EXPECT_TRUE(rig.card->writes(v, 0x09).empty()) << int(v);
      return;
    }
    auto v = static_cast<std::uint8_t>(c.stolen);
    EXPECT_EQ(VoiceOwner[v], 31);
    EXPECT_EQ(VoiceFading[v], 0);
    // A voice that was fading had its channel's note off already, so only a channel that was still
    // playing is checked for the loss of its voice.
    if (std::find(c.fading.begin(), c.fading.end(), c.stolen) == c.fading.end()) {
      EXPECT_EQ(Channels[c.stolen].Voice, NoVoice);  // the channel that played there lost it
    }
    // Silenced at once, then started afresh.
    EXPECT_EQ(rig.card->writes(v, 0x09), (std::vector<std::uint16_t>{0, 0, 0x1000}));
    // Of the three volume writes above, the last two are those of any start, as PlayerStart shows
    // on a free voice; the 0 before them is the steal's own.
    EXPECT_EQ(rig.card->started(), std::vector<std::uint8_t>{v});
    for (std::uint8_t other = 0; other < 18; ++other) {
      if (other == v) continue;
      EXPECT_EQ(VoiceOwner[other], owners[other]) << int(other);
    }
  });
}

// Fading voices are compared first, and the playing ones count only if that finds none: with 2 and
// 9 fading at 30000 and 20000, voice 9 goes although 12 plays at 100. Ties go by voice number, not
// by order of release, hence 4 for the releases 6, 4. A voice reading 65535 is never chosen, so a
// fading one at that level leaves the choice to all voices, and eighteen of them leave the note
// without a voice.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerSteal,
    testing::Values(StealCase{"AllEqualTakesVoice0", {}, {}, 0},
                    StealCase{"Quietest", {{5, 3000}, {9, 3001}}, {}, 5},
                    StealCase{"TieGoesToTheLowest", {{7, 100}, {3, 100}, {12, 100}}, {}, 3},
                    StealCase{"FadingBeforeQuieterPlaying", {{12, 100}, {9, 20000}, {2, 30000}}, {2, 9}, 9},
                    StealCase{"FadingTie", {{4, 500}, {6, 500}}, {6, 4}, 4},
                    StealCase{"FadingAt65535IsPassedOver", {{2, 65535}, {11, 100}}, {2}, 11},
                    StealCase{"All65535", {{0, 65535}, {1, 65535}, {2, 65535}, {3, 65535}, {4, 65535}, {5, 65535},
                                           {6, 65535}, {7, 65535}, {8, 65535}, {9, 65535}, {10, 65535}, {11, 65535},
                                           {12, 65535}, {13, 65535}, {14, 65535}, {15, 65535}, {16, 65535}, {17, 65535}},
                              {}, NoVoice}),
    [](const auto& param) { return std::string(param.param.name); });

// Instrument 2 is placed at 20000: instrument 1 is 9992 bytes long.
Song Placed(std::uint8_t flags, std::uint32_t loopBegin, std::uint32_t loopEnd) {
  Song m;
  // Samples start at 10000 and each takes 8 bytes beyond its length, so this one lands at 10000 +
  // 9992 + 8 = 20000.
  Instrument at20000 = Sample(1000, 48);
  at20000.flags = flags;
  at20000.loopBegin = loopBegin;
  at20000.loopEnd = loopEnd;
  m.instruments = {Sample(9992), at20000};
  m.patterns.push_back(PackRows({}));
  return m;
}

struct StartCase {
  const char* name;
  std::uint8_t flags;
  std::uint32_t loopBegin, loopEnd;
  int offset;  // O parameter; -1: none
  std::uint32_t start, loopStart, end;
  std::uint16_t control;
  bool own = false;  // a person's song: loops and offsets from the data, 4 bytes on
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class PlayerStart : public testing::TestWithParam<StartCase> {};

TEST_P(PlayerStart, TheCardIsToldWhereToPlay) {
  const StartCase& c = GetParam();
  Rig rig(Placed(c.flags, c.loopBegin, c.loopEnd));
  rig.strict = !c.own;
  rig.own = c.own;
  rig.Play([&] {
    ASSERT_EQ(Instruments[1].SampleAddress, 20000u);
    Channels[4].Pan = 9;
    if (c.offset >= 0)
      ParseRow({0xE4, 0x40, 2, 40, 15, static_cast<std::uint8_t>(c.offset)});
    else
      ParseRow({0x64, 0x40, 2, 40});
    ASSERT_EQ(Notes.size(), 1u);
    const pc::TraceNote& n = Notes[0];
    EXPECT_EQ(n.channel, 4);
    EXPECT_EQ(n.instrument, 2);
    EXPECT_EQ(n.volume, 40);
    EXPECT_EQ(n.voice, 0);
    // 427536 / 1712 is 249.73: the show's own truncates, a person's song takes the nearest even.
    const std::uint16_t freq = c.own ? 250 : 249;
    EXPECT_EQ(n.freq, freq);
    EXPECT_EQ(n.start, c.start);
    EXPECT_EQ(n.loopStart, c.loopStart);
    EXPECT_EQ(n.end, c.end);
    EXPECT_EQ(n.loop, c.control == 8);
    // What the watch reports is what the card was told.
    const Card& card = *rig.card;
    EXPECT_EQ(card.voice[0].reg[0x01], freq);
    EXPECT_EQ(card.voice[0].reg[0x0C], 9);
    EXPECT_EQ(card.addressOf(0, 0x0A), c.start);
    EXPECT_EQ(card.addressOf(0, 0x02), c.loopStart);
    EXPECT_EQ(card.addressOf(0, 0x04), c.end);
    EXPECT_EQ(card.writes(0, 0x00), (std::vector<std::uint16_t>{0x02, c.control, c.control}));
    // Volume 0, then a ramp at rate 31 from the floor to the note's volume.
    EXPECT_EQ(card.writes(0, 0x09), (std::vector<std::uint16_t>{0, 0x1000}));
    EXPECT_EQ(card.writes(0, 0x06), std::vector<std::uint16_t>{31});
    EXPECT_EQ(card.writes(0, 0x07), std::vector<std::uint16_t>{0x10});
    EXPECT_EQ(card.writes(0, 0x08), std::vector<std::uint16_t>{Bound(40)});
    EXPECT_EQ(Instruments[1].HitVolume, 40);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerStart,
    testing::Values(StartCase{"Loop", 1, 100, 900, -1, 20000, 20100, 20900, 8},
                    StartCase{"OneShot", 0, 100, 900, -1, 20000, 20000, 21004, 0},
                    StartCase{"Offset512", 0, 0, 0, 2, 20512, 20000, 21004, 0},
                    StartCase{"LoopWithOffset", 1, 100, 900, 3, 20768, 20100, 20900, 8},
                    StartCase{"OffsetPastTheEnd", 0, 0, 0, 4, 21004, 20000, 21004, 0},
                    StartCase{"OffsetPastTheLoop", 1, 100, 900, 4, 20100, 20100, 20900, 8},
                    StartCase{"LoopEndPastTheSample", 1, 100, 5000, -1, 20000, 20100, 21004, 8},
                    StartCase{"EmptyLoopPlaysOnce", 1, 900, 900, -1, 20000, 20000, 21004, 0},
                    StartCase{"LoopFlagInOtherBits", 6, 100, 900, -1, 20000, 20000, 21004, 0},
                    StartCase{"OwnLoop", 1, 100, 900, -1, 20004, 20104, 20904, 8, true},
                    StartCase{"OwnOneShot", 0, 100, 900, -1, 20004, 20000, 21004, 0, true},
                    StartCase{"OwnLoopWithOffset", 1, 100, 900, 3, 20772, 20104, 20904, 8, true},
                    StartCase{"OwnOffsetPastTheLoop", 1, 100, 900, 4, 20104, 20104, 20904, 8, true},
                    StartCase{"OwnLoopEndPastTheSample", 1, 100, 5000, -1, 20004, 20104, 21004, 8, true}),
    [](const auto& param) { return std::string(param.param.name); });

// Instruments without a sample in sound memory are silent: the note takes no voice and lets
// the old one go, and the strike is recorded where there is a record to hold it.
TEST(PlayerVoices, InstrumentsWithoutASampleAreSilent) {
  Song m = OnePattern({}, 1);
  Instrument adlib = Sample(100, 20);
  adlib.kind = 2;
  m.instruments.push_back(adlib);
  Rig rig(m);
  rig.Play([&] {
    // Instrument 2 exists but is of another kind, 3 is the first number past the list and 200 lies
    // far beyond it.
    for (std::uint8_t instrument : {std::uint8_t{2}, std::uint8_t{3}, std::uint8_t{200}}) {
      // A good note comes first in each pass, so that there is an old voice to let go.
      ParseRow(NoteOn(0, 1));
      ASSERT_EQ(Channels[0].Voice, 0);
      rig.card->log.clear();
      ParseRow({0x60, 0x40, instrument, 33});
      EXPECT_EQ(Channels[0].Voice, NoVoice) << int(instrument);
      EXPECT_EQ(VoiceFading[0], 1) << int(instrument);
      EXPECT_TRUE(rig.card->started().empty()) << int(instrument);
      EXPECT_EQ(Notes.back().voice, NoVoice);
      EXPECT_EQ(Notes.back().instrument, instrument);
      // This stands in for the end of the fade. With voice 0 still owned, the next pass would be
      // given voice 1 and stop at its first check.
      VoiceOwner[0] = FreeVoice;
      VoiceFading[0] = 0;
    }
    EXPECT_EQ(Instruments[1].HitVolume, 33);  // a record of another kind still counts the strike
    EXPECT_EQ(Instruments[0].HitVolume, 64);
    EXPECT_EQ(InstrumentRecord(7).HitVolume, 0);  // the module has no instrument 7
    // An absent instrument reads as volume 0 and rate 0.
    ParseRow({0x21, 0x40, 9});
    EXPECT_EQ(Channels[1].Volume, 0);
    EXPECT_EQ(Channels[1].NotePeriod, 0);
    EXPECT_EQ(Notes.back().freq, 0);
  });
}

TEST(PlayerVoices, VolumesAboveTheTableAreItsTop) {
  Song m = OnePattern({}, 1);
  m.instruments[0].volume = 100;
  Rig rig(m);
  rig.Play([&] {
    ParseRow(NoteOn(0));
    EXPECT_EQ(Channels[0].Volume, 64);
    EXPECT_EQ(Instruments[0].HitVolume, 64);
    EXPECT_EQ(rig.card->writes(0, 0x08), std::vector<std::uint16_t>{Bound(64)});
    // The first note took its volume from the instrument, this one brings its own; both ways are
    // held to 64.
    ParseRow({0x61, 0x40, 0x01, 200});
    EXPECT_EQ(Channels[1].Volume, 64);
  });
}

TEST(PlayerVoices, ASampleLeftOutOfSoundMemoryIsSilent) {
  Song m;
  // Each of these takes 65528 + 8 = 65536 bytes. Fifteen fit from 10000 on; the sixteenth would
  // run from 993040 to 1058568 and is left out.
  for (int i = 0; i < 16; ++i) m.instruments.push_back(Sample(65528));
  m.instruments.push_back(Sample(100));
  m.patterns.push_back(PackRows({}));
  Rig rig(m);
  rig.Play([&] {
    ParseRow(NoteOn(0, 16));
    EXPECT_EQ(Notes.back().voice, NoVoice);
    ParseRow(NoteOn(1, 17));
    EXPECT_EQ(Notes.back().voice, 0);
    // The small sample gets the very address the sixteenth would have had: one left out uses up no
    // room.
    EXPECT_EQ(Notes.back().start, 10000u + 15 * 65536u);
  });
}

}  // namespace
