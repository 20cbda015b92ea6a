// The row parser: packed events, periods, the shared parameter and the first tick's effects.
#include "player_fixture.h"

namespace {

using namespace playertest;

// A module with no patterns, since the tests hand their rows straight to ParseRow. The two default
// volumes differ, 50 and 40, so a test can tell which instrument was taken. The first one's rate
// is twice 8363, which halves its periods: note 0x40 gives 856 instead of 1712.
Song TwoInstruments() {
  Song m;
  m.instruments = {Sample(1000, 50), Sample(1000, 40)};
  m.instruments[0].rate = 16726;
  return m;
}

// A note byte and a sample rate, with the period NotePeriodOf should give and the value
// FrequencyValue should make of that period.
struct PeriodCase {
  std::uint8_t note;
  std::int32_t rate;
  std::uint16_t period, freq;
};

TEST(PlayerRows, PeriodsAndFrequencyValues) {
  // Under the strict rules both divisions drop the fraction: 427536 / 1712 is 249.73 and gives
  // 249. A period is kept in 16 bits, so at rate 1 the product 1712 * 8363 = 14317456 leaves its
  // low word, 0x7790, and a negative rate wraps likewise. Semitone 12 (0x4C) counts as a C of the
  // same octave, octave 15 shifts down to nothing, and a zero rate or zero period yields 0 rather
  // than a division by zero.
  const PeriodCase cases[] = {
      {0x40, 8363, 1712, 249}, {0x5B, 8363, 453, 943},   {0x7B, 8363, 113, 3783}, {0x31, 16726, 1616, 264},
      {0x40, 16726, 856, 499}, {0x4C, 8363, 1712, 249},  {0xFE, 8363, 0, 0},      {0xFF, 16726, 0, 0},
      {0x00, 8363, 27392, 15}, {0xF0, 8363, 0, 0},       {0x40, 0, 0, 0},         {0x40, 1, 0x7790, 13},
      {0x40, -8363, static_cast<std::uint16_t>(-1712), 6},
  };
  Rig rig(Song{});
  rig.Play([&] {
    for (const PeriodCase& c : cases) {
      std::uint16_t period = NotePeriodOf(c.note, c.rate);
      EXPECT_EQ(period, c.period) << std::hex << int(c.note) << " at " << std::dec << c.rate;
      EXPECT_EQ(FrequencyValue(period), c.freq) << std::hex << int(c.note) << " at " << std::dec << c.rate;
    }
  });
}

// A person's song: the nearest period (C-4 at 11025 is 1298.65) and the nearest even value,
// as the card reads none of the lowest bit (427536 / 1712 is 249.73: the card plays 248 for
// the show's own 249, 250 here); no note is still no period.
TEST(PlayerRows, AnOwnSongsPeriodsAndFrequencyValuesAreTheNearest) {
  // At 1299 the quotient is 329.13, and the nearest even value is 330, not the nearer odd 329.
  const PeriodCase cases[] = {
      {0x40, 8363, 1712, 250}, {0x40, 11025, 1299, 330}, {0x40, 16726, 856, 500}, {0x7B, 8363, 113, 3784},
      {0xFE, 8363, 0, 0},      {0xF0, 8363, 0, 0},       {0x40, 0, 0, 0},
  };
  Rig rig(Song{});
  // Run copies this into StrictRules before the load, so it has to be set before Play is called.
  rig.strict = false;
  rig.own = true;
  rig.Play([&] {
    for (const PeriodCase& c : cases) {
      std::uint16_t period = NotePeriodOf(c.note, c.rate);
      EXPECT_EQ(period, c.period) << std::hex << int(c.note) << " at " << std::dec << c.rate;
      EXPECT_EQ(FrequencyValue(period), c.freq) << std::hex << int(c.note) << " at " << std::dec << c.rate;
    }
  });
}

TEST(PlayerRows, ANoteTakesTheInstrumentsVolumeAndRateAndStarts) {
  Rig rig(TwoInstruments());
  rig.Play([&] {
    // 0x21 is channel 1 plus the flag 32, so a note and an instrument byte follow. Instrument 1
    // halves the period to 856, and 427536 / 856 = 499.46 gives the 499 expected below.
    ParseRow({0x21, 0x40, 0x01});
    const ChannelState& ch = Channels[1];
    EXPECT_EQ(ch.Instrument, 1);
    EXPECT_EQ(ch.Volume, 50);
    EXPECT_EQ(ch.NotePeriod, 856);
    EXPECT_EQ(ch.Voice, 0);
    EXPECT_EQ(ch.Command, 0);
    ASSERT_EQ(Notes.size(), 1u);
    EXPECT_EQ(Notes[0].start, 10000u);
    EXPECT_EQ(Notes[0].freq, 499);
    EXPECT_EQ(rig.card->voice[0].reg[0x01], 499);
    EXPECT_EQ(rig.card->voice[0].reg[0x0C], 3);  // PanTable[1], stereo
  });
}

TEST(PlayerRows, InstrumentAndVolumeWithoutANoteRampTheVoice) {
  Rig rig(TwoInstruments());
  rig.Play([&] {
    ParseRow({0x23, 0x40, 0x01});
    rig.card->log.clear();
    // 0x63 is channel 3 with both a note and a volume field. Note 0xFF starts nothing but clears
    // the period, and the volume field, 32, wins over instrument 2's default of 40.
    ParseRow({0x63, 0xFF, 0x02, 0x20});
    const ChannelState& ch = Channels[3];
    EXPECT_EQ(ch.Instrument, 2);
    EXPECT_EQ(ch.Volume, 32);
    EXPECT_EQ(ch.NotePeriod, 0);
    EXPECT_EQ(Notes.size(), 1u);  // no new note
    EXPECT_EQ(rig.card->writes(0, 0x06), std::vector<std::uint16_t>{12});
    // Comparing the whole list proves there was a single ramp, straight to 32, with no stop at the
    // default volume on the way.
    EXPECT_EQ(rig.card->writes(0, 0x08), std::vector<std::uint16_t>{Bound(32)});

    rig.card->log.clear();
    ParseRow({0x43, 0x10});  // a volume alone
    EXPECT_EQ(ch.Volume, 16);
    EXPECT_EQ(rig.card->writes(0, 0x08), std::vector<std::uint16_t>{Bound(16)});
    ParseRow({0x43, 0xFF});  // the current instrument's default
    EXPECT_EQ(ch.Volume, 40);
    ParseRow({0x43, 0x50});  // above the table: its top
    EXPECT_EQ(ch.Volume, 64);
  });
}

TEST(PlayerRows, NoteOffFadesTheVoiceAndLetsItGo) {
  Rig rig(TwoInstruments());
  rig.Play([&] {
    ParseRow({0x21, 0x40, 0x01});
    rig.card->log.clear();
    // The note-off splits the two sides of the voice link: the channel forgets its voice at once,
    // while the voice keeps its owner until the fade is over.
    ParseRow({0x21, 0xFE, 0x02});
    const ChannelState& ch = Channels[1];
    EXPECT_EQ(ch.Volume, 0);
    EXPECT_EQ(ch.NotePeriod, 0);  // the instrument came with it
    EXPECT_EQ(ch.Instrument, 2);
    EXPECT_EQ(ch.Voice, NoVoice);
    EXPECT_EQ(VoiceFading[0], 1);
    EXPECT_EQ(VoiceOwner[0], 1);  // still owned while it fades
    EXPECT_EQ(rig.card->writes(0, 0x06), std::vector<std::uint16_t>{5});
    EXPECT_EQ(rig.card->writes(0, 0x07), std::vector<std::uint16_t>{0x10});
    // The values are listed oldest first, so their order is checked as well as their number.
    EXPECT_EQ(rig.card->writes(0, 0x0D), (std::vector<std::uint16_t>{0x02, 0x40, 0x40}));
    EXPECT_EQ(Notes.size(), 1u);
  });
}

// The one parameter every command shares: 0 keeps it for the commands that remember.
TEST(PlayerRows, ParameterMemory) {
  const std::vector<int> remembering = {4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 17, 18, 19, 21};
  Rig rig(TwoInstruments());
  rig.Play([&] {
    for (std::uint8_t cmd = 0; cmd < 32; ++cmd) {
      // Both events name channel 0, so command 4 puts 0x37 back in the shared parameter before
      // each command is tried with 0. No pass depends on what the one before it left.
      ParseRow({0x80, 4, 0x37, 0x80, cmd, 0x00});
      bool keeps = std::find(remembering.begin(), remembering.end(), cmd) != remembering.end();
      EXPECT_EQ(Channels[0].Info, keeps ? 0x37 : 0x00) << int(cmd);
      EXPECT_EQ(Channels[0].Command, cmd);
    }
    ParseRow({0x80, 2, 0x37});
    ParseRow({0x40, 0x20});  // no effect field: no command, the parameter stays
    EXPECT_EQ(Channels[0].Command, 0);
    EXPECT_EQ(Channels[0].Info, 0x37);
  });
}

// One effect on a sounding channel: the volume and period before it, and what the first tick
// should leave behind. The name also becomes the test's suffix, so it must be unique and hold
// letters and digits only.
struct FirstTickCase {
  const char* name;
  std::uint8_t volume;
  std::uint16_t period;
  std::uint8_t command, info;
  std::uint8_t volumeAfter;
  std::uint16_t periodAfter;
  int ramps;                          // GusRampToVolume calls
  std::vector<std::uint16_t> freqs;   // frequency values set
};

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const FirstTickCase& c, std::ostream* os) { *os << c.name; }

class PlayerFirstTick : public testing::TestWithParam<FirstTickCase> {};

TEST_P(PlayerFirstTick, SlidesOnce) {
  const FirstTickCase& c = GetParam();
  Rig rig(TwoInstruments());
  rig.Play([&] {
    ParseRow({0x20, 0x40, 0x02});
    // Set behind the player's back once the note has its voice; clearing the log afterwards leaves
    // just the effect's own writes to count.
    Channels[0].Volume = c.volume;
    Channels[0].NotePeriod = c.period;
    rig.card->log.clear();
    ParseRow({0x80, c.command, c.info});
    EXPECT_EQ(Channels[0].Volume, c.volumeAfter);
    EXPECT_EQ(Channels[0].NotePeriod, c.periodAfter);
    EXPECT_EQ(rig.card->writes(0, 0x06).size(), static_cast<std::size_t>(c.ramps));
    EXPECT_EQ(rig.card->writes(0, 0x01), c.freqs);
  });
}

// An F nibble makes a slide act on the first tick; plain ones such as 0x34 wait for later ticks,
// as do 0xF0 and 0x0F here. Volume stops at 0 and 64: 2 - 4 gives 0, 63 + 3 gives 64. For commands
// 5 and 6 a high nibble of F moves the period by four times the low nibble (1712 + 8 = 1720), and
// E by the nibble itself (1714). Periods aren't clamped: 2 - 4 wraps to 65534. The frequency is
// written even when the slide is zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerFirstTick,
    testing::Values(FirstTickCase{"DFF", 30, 1712, 4, 0xFF, 30, 1712, 1, {}},
                    FirstTickCase{"DF0", 30, 1712, 4, 0xF0, 30, 1712, 0, {}},
                    FirstTickCase{"D0F", 30, 1712, 4, 0x0F, 30, 1712, 0, {}},
                    FirstTickCase{"D3F", 30, 1712, 4, 0x3F, 33, 1712, 1, {}},
                    FirstTickCase{"DF4", 30, 1712, 4, 0xF4, 26, 1712, 1, {}},
                    FirstTickCase{"DF4FromTwo", 2, 1712, 4, 0xF4, 0, 1712, 1, {}},
                    FirstTickCase{"D3FFrom63", 63, 1712, 4, 0x3F, 64, 1712, 1, {}},
                    FirstTickCase{"D34Waits", 30, 1712, 4, 0x34, 30, 1712, 0, {}},
                    FirstTickCase{"EF2", 30, 1712, 5, 0xF2, 30, 1720, 0, {248}},
                    FirstTickCase{"EE2", 30, 1712, 5, 0xE2, 30, 1714, 0, {249}},
                    FirstTickCase{"EF0", 30, 1712, 5, 0xF0, 30, 1712, 0, {249}},
                    FirstTickCase{"E12Waits", 30, 1712, 5, 0x12, 30, 1712, 0, {}},
                    FirstTickCase{"FF2", 30, 1712, 6, 0xF2, 30, 1704, 0, {250}},
                    FirstTickCase{"FE2", 30, 1712, 6, 0xE2, 30, 1710, 0, {250}},
                    FirstTickCase{"FF1Wraps", 30, 2, 6, 0xF1, 30, 65534, 0, {6}},
                    FirstTickCase{"FF1ToZero", 30, 4, 6, 0xF1, 30, 0, 0, {0}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(PlayerRows, SpeedBreakPanAndTempo) {
  Rig rig(TwoInstruments());
  rig.Play([&] {
    struct SpeedCase {
      std::uint8_t info, speed;
    };
    // Zero is stored as given, and 0x90 (144) still reads 127, the same as the case just before
    // it.
    for (SpeedCase c : {SpeedCase{3, 3}, SpeedCase{0, 0}, SpeedCase{127, 127}, SpeedCase{0x90, 127}}) {
      ParseRow({0x80, 1, c.info});
      EXPECT_EQ(Speed, c.speed) << int(c.info);
    }

    BreakPending = 0;
    ParseRow({0x80, 2, 0x05});  // B: not supported
    EXPECT_EQ(BreakPending, 0);
    ParseRow({0x80, 3, 0x10, 0x81, 3, 0x20});
    EXPECT_EQ(BreakPending, 1);
    EXPECT_EQ(BreakRow, 16);  // the first break of the row, not decoded as decimal
    // ParseRow runs the row parser without PlayerTick, so the flag is lowered by hand before each
    // case. Row 63 is the last one accepted; 0x40 and 0xFF both give row 0.
    for (auto [info, row] : {std::pair{0x3F, 63}, std::pair{0x40, 0}, std::pair{0xFF, 0}}) {
      BreakPending = 0;
      ParseRow({0x80, 3, static_cast<std::uint8_t>(info)});
      EXPECT_EQ(BreakRow, row) << info;
    }

    ParseRow({0x20, 0x40, 0x01});
    rig.card->log.clear();
    // High nibble 8 selects panning and the low nibble is the position. 0x91 has another high
    // nibble, so channel 1 stays at 3. Channel 0 has a voice from the note above, so its position
    // also reaches the card.
    ParseRow({0x80, 19, 0x84, 0x82, 19, 0x86, 0x81, 19, 0x91});
    EXPECT_EQ(Channels[0].Pan, 4);
    EXPECT_EQ(rig.card->writes(0, 0x0C), std::vector<std::uint16_t>{4});
    EXPECT_EQ(Channels[2].Pan, 6);  // no voice: only kept for the next note
    EXPECT_EQ(Channels[1].Pan, 3);

    Tempo = 125;
    ParseRow({0x80, 20, 0x20});
    EXPECT_EQ(Tempo, 32);  // no slot yet: the timer is left alone
    PlayerSlot = 3;
    TimerSlots[3].Period = 23863;
    ParseRow({0x80, 20, 0x20});
    // A tempo of 32 means 32 * 2 / 5 = 12.8 ticks a second, and the timer's 1193182 Hz clock
    // divided by that is 93217. A tempo of 0, next, changes neither the tempo nor the slot.
    EXPECT_EQ(TimerSlots[3].Period, 93217);
    ParseRow({0x80, 20, 0x00});
    EXPECT_EQ(Tempo, 32);
    EXPECT_EQ(TimerSlots[3].Period, 93217);
    // The slot was filled in by hand, so it goes back to 0, meaning no slot, before the body
    // returns.
    PlayerSlot = 0;
  });
}

TEST(PlayerRows, RetriggerOnTheFirstTickFollowsTheCount) {
  Rig rig(TwoInstruments());
  rig.Play([&] {
    ParseRow({0x60, 0x40, 0x01, 30});
    ASSERT_EQ(Notes.size(), 1u);
    struct Case {
      std::uint8_t count, info;
      bool fires;
      std::uint8_t volume;
    };
    // The cases fire when the count is a multiple of the low nibble, 0 included: 0 and 3 fire for
    // 3, 1 and 2 do not. A low nibble of 0 does not fire. The high nibble changes the volume on
    // firing: 2 takes off 2 (28), 7 halves it (15).
    for (Case c : {Case{0, 0x03, true, 30}, Case{1, 0x03, false, 30}, Case{2, 0x03, false, 30},
                   Case{3, 0x23, true, 28}, Case{0, 0xF0, false, 30}, Case{4, 0x72, true, 15}}) {
      // Count and volume are set anew for each case, because a case that fires changes the count
      // and may change the volume.
      Channels[0].RetrigCount = c.count;
      Channels[0].Volume = 30;
      std::size_t before = Notes.size();
      ParseRow({0x80, 17, c.info});
      EXPECT_EQ(Notes.size() - before, c.fires ? 1u : 0u) << int(c.count) << " " << int(c.info);
      EXPECT_EQ(Channels[0].RetrigCount, c.fires ? c.count + 1 : c.count);
      EXPECT_EQ(Channels[0].Volume, c.volume);
      if (c.fires) {
        EXPECT_EQ(Instruments[0].HitVolume, c.volume);
      }
    }
  });
}

// Calls the function directly, with no machine. By high nibble: 1 to 5 subtract 1, 2, 4, 8, 16; 6
// takes two thirds and 7 half; 9 to 13 add the same steps; 14 gives one and a half times, 15
// double; 0 and 8 change nothing. Fractions are dropped (20 becomes 13 for 6) and results stay
// within 0 to 64. The low nibble, 7, plays no part.
TEST(PlayerRows, RetrigVolumeTable) {
  const std::uint8_t from20[16] = {20, 19, 18, 16, 12, 4, 13, 10, 20, 21, 22, 24, 28, 36, 30, 40};
  const std::uint8_t from60[16] = {60, 59, 58, 56, 52, 44, 40, 30, 60, 61, 62, 64, 64, 64, 64, 64};
  const std::uint8_t from3[16] = {3, 2, 1, 0, 0, 0, 2, 1, 3, 4, 5, 7, 11, 19, 4, 6};
  for (int x = 0; x < 16; ++x) {
    auto info = static_cast<std::uint8_t>(x << 4 | 7);
    EXPECT_EQ(RetrigVolume(20, info), from20[x]) << x;
    EXPECT_EQ(RetrigVolume(60, info), from60[x]) << x;
    EXPECT_EQ(RetrigVolume(3, info), from3[x]) << x;
  }
}

TEST(PlayerRows, ChannelNamedTwiceIsUpdatedTwice) {
  Rig rig(TwoInstruments());
  rig.Play([&] {
    // Each event acts as it is read, so the first note really starts on voice 0. The second sets
    // that voice fading and has to take voice 1.
    ParseRow({0x20, 0x40, 0x01, 0x20, 0x40, 0x02});
    EXPECT_EQ(Notes.size(), 2u);
    EXPECT_EQ(Channels[0].Instrument, 2);
    EXPECT_EQ(Channels[0].Voice, 1);
    EXPECT_EQ(VoiceFading[0], 1);
  });
}

}  // namespace
