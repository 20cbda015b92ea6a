// The commands songs use beyond the show's own set, as a person's song plays them: pitch and
// volume tick by tick, and the song's flow (jumps, breaks, loops, delays); under the show's
// own rules they do nothing.
#include "player_fixture.h"

namespace {

using namespace playertest;

// The heard value of voice 0 after each tick: the last write of a register so far.
std::vector<std::uint16_t> HeardAfterTicks(Rig& rig, std::uint8_t reg, int ticks) {
  std::vector<std::uint16_t> out;
  std::uint16_t heard = rig.card->voice[0].reg[reg];
  for (int t = 0; t < ticks; ++t) {
    rig.card->log.clear();
    Ticks(1);
    if (auto w = rig.card->writes(0, reg); !w.empty()) heard = w.back();
    out.push_back(heard);
  }
  return out;
}

struct TickCase {
  const char* name;
  std::map<int, std::vector<Event>> rows;  // a note on channel 0 in row 0 comes first
  int row;                                 // the row watched, ticks 0 to 5
  std::vector<int> heard;                  // periods, or volumes
};

void PrintTo(const TickCase& c, std::ostream* os) { *os << c.name; }

std::map<int, std::vector<Event>> WithNote(std::map<int, std::vector<Event>> rows, int note = 0x40, int volume = -1) {
  rows[0].insert(rows[0].begin(), Event{0, note, 1, volume});
  return rows;
}

// Ticks of a row at speed 6, as the periods the card is given.
class SongPitch : public testing::TestWithParam<TickCase> {};

TEST_P(SongPitch, TickByTick) {
  const TickCase& c = GetParam();
  Rig rig(OnePattern(c.rows));
  rig.strict = false;
  rig.Play([&] {
    Ticks(6 * c.row);
    std::vector<std::uint16_t> got = HeardAfterTicks(rig, 0x01, 6), want;
    for (int p : c.heard) want.push_back(FrequencyValue(static_cast<std::uint16_t>(p)));
    EXPECT_EQ(got, want);
    EXPECT_EQ(Notes.size(), 1u) << "one note struck";
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SongPitch,
    testing::Values(
        // D-4 is 1524: four periods a unit of speed each tick, never past the note.
        TickCase{"GSlidesToTheNote", WithNote({{1, {Event{0, 0x42, 1, -1, 7, 0x10}}}}), 1, {1712, 1648, 1584, 1524, 1524, 1524}},
        TickCase{"GSlidesDown", WithNote({{1, {Event{0, 0x40, 1, -1, 7, 0x20}}}}, 0x42), 1, {1524, 1652, 1712, 1712, 1712, 1712}},
        TickCase{"G00TakesGsOwnSpeed",
                 WithNote({{1, {Event{0, 0x42, 1, -1, 7, 0x08}}}, {2, {Event{0, -1, 0, -1, 4, 0x01}}}, {3, {Event{0, -1, 0, -1, 7, 0}}}}), 3,
                 {1552, 1524, 1524, 1524, 1524, 1524}},
        // H48: speed 4 along the 64 steps of the sine, depth 8 of four periods each.
        TickCase{"HVibrato", WithNote({{1, {Event{0, -1, 0, -1, 8, 0x48}}}}), 1, {1712, 1712, 1736, 1757, 1771, 1775}},
        // An instrument with no note sets the volume; the note sounding keeps its pitch.
        TickCase{"AnInstrumentAloneKeepsThePitch", WithNote({{1, {Event{0, 255, 1, -1, 8, 0x48}}}}), 1, {1712, 1712, 1736, 1757, 1771, 1775}},
        TickCase{"UFineVibrato", WithNote({{1, {Event{0, -1, 0, -1, 21, 0x48}}}}), 1, {1712, 1712, 1718, 1723, 1726, 1727}},
        TickCase{"H00GoesOnAndTheRowStartsAtThePitch", WithNote({{1, {Event{0, -1, 0, -1, 8, 0x48}}}, {2, {Event{0, -1, 0, -1, 8, 0}}}}), 2,
                 {1712, 1771, 1757, 1736, 1712, 1688}},
        TickCase{"S32SquareWave", WithNote({{1, {Event{0, -1, 0, -1, 19, 0x32}}}, {2, {Event{0, -1, 0, -1, 8, 0x48}}}}), 2,
                 {1712, 1775, 1775, 1775, 1775, 1775}},
        // 3 and 7 semitones up from 1712: 1712 / 2^(3/12) and 1712 / 2^(7/12).
        TickCase{"JArpeggio", WithNote({{1, {Event{0, -1, 0, -1, 10, 0x37}}}}), 1, {1712, 1439, 1142, 1712, 1439, 1142}},
        // Slid by 32 a tick, heard at the semitone nearest: C 1712, C# 1616, D 1524.
        TickCase{"S11Glissando", WithNote({{1, {Event{0, -1, 0, -1, 19, 0x11}}}, {2, {Event{0, 0x42, 1, -1, 7, 0x08}}}}), 2,
                 {1712, 1712, 1616, 1616, 1616, 1524}}),
    [](const auto& param) { return std::string(param.param.name); });

// Ticks of a row at speed 6, as the volumes the card ramps to.
class SongVolume : public testing::TestWithParam<TickCase> {};

TEST_P(SongVolume, TickByTick) {
  const TickCase& c = GetParam();
  Rig rig(OnePattern(c.rows));
  rig.strict = false;
  rig.Play([&] {
    Ticks(6 * c.row);
    std::vector<std::uint16_t> got = HeardAfterTicks(rig, 0x08, 6), want;
    for (int v : c.heard) want.push_back(Bound(v));
    EXPECT_EQ(got, want);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SongVolume,
    testing::Values(
        // The ramp of the note's start, then on two ticks, off one.
        TickCase{"ITremor", WithNote({{0, {Event{0, -1, 0, -1, 9, 0x21}}}}, 0x40, 40), 0, {40, 40, 40, 0, 40, 40}},
        // R84: speed 8 along the sine, depth 4 (a full wave is 4 volumes up and down, 255 / 64).
        TickCase{"RTremolo", WithNote({{1, {Event{0, -1, 0, -1, 18, 0x84}}}}, 0x40, 32), 1, {32, 32, 43, 47, 43, 32}},
        TickCase{"KSlidesOnLaterTicksOnly", WithNote({{1, {Event{0, -1, 0, -1, 11, 0x04}}}}, 0x40, 40), 1, {40, 36, 32, 28, 24, 20}},
        TickCase{"LSlidesOnLaterTicksOnly", WithNote({{1, {Event{0, -1, 0, -1, 12, 0x20}}}}, 0x40, 40), 1, {40, 42, 44, 46, 48, 50}},
        // Half the global volume: a note at 40 is heard at 20, at once and on.
        TickCase{"VGlobalVolume", WithNote({{0, {Event{1, -1, 0, -1, 22, 0x20}}}}, 0x40, 40), 0, {20, 20, 20, 20, 20, 20}}),
    [](const auto& param) { return std::string(param.param.name); });

// Under the show's own rules the same rows neither bend the pitch nor move the volume, and a
// tone portamento strikes its note as any note.
TEST(SongCommands, UnderTheShowsRulesTheyDoNothing) {
  for (int command : {7, 8, 9, 10, 18, 21}) {
    Rig rig(OnePattern(WithNote({{1, {Event{0, -1, 0, -1, command, 0x48}}}}, 0x40, 40)));
    rig.Play([&] {
      Ticks(6);
      EXPECT_EQ(HeardAfterTicks(rig, 0x01, 6), std::vector<std::uint16_t>(6, FrequencyValue(1712))) << command;
      EXPECT_EQ(HeardAfterTicks(rig, 0x08, 6), std::vector<std::uint16_t>(6, Bound(40))) << command;
    });
  }
  Rig rig(OnePattern(WithNote({{1, {Event{0, 0x42, 1, -1, 7, 0x10}}}})));
  rig.Play([&] {
    Ticks(12);
    EXPECT_EQ(Notes.size(), 2u);
  });
}

// ---- the song's flow ----

Song Patterns(int count, std::map<int, std::map<int, std::vector<Event>>> rows, std::vector<std::uint8_t> orders) {
  Song m;
  m.speed = 1;
  for (int i = 0; i < 2; ++i) m.instruments.push_back(Sample());
  for (int p = 0; p < count; ++p) m.patterns.push_back(PackRows(rows[p]));
  m.orders = std::move(orders);
  return m;
}

struct FlowCase {
  const char* name;
  Song song;
  std::vector<RowSeen> rows;  // the rows played, from the `from`th on
  int from = 0;
};

void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

class SongFlow : public testing::TestWithParam<FlowCase> {};

TEST_P(SongFlow, RowsPlayed) {
  const FlowCase& c = GetParam();
  Rig rig(c.song);
  rig.strict = false;
  rig.Play([&] {
    Ticks(c.from + static_cast<int>(c.rows.size()));
    ASSERT_GE(Rows.size(), c.from + c.rows.size());
    EXPECT_EQ(std::vector<RowSeen>(Rows.begin() + c.from, Rows.begin() + c.from + static_cast<long>(c.rows.size())), c.rows);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SongFlow,
    testing::Values(
        FlowCase{"BWithCAfterIt", Patterns(3, {{0, {{2, {Event{0, -1, 0, -1, 2, 2}, Event{1, -1, 0, -1, 3, 0x05}}}}}}, {0, 1, 2, 255}),
                 {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {2, 5, 2}, {2, 6, 2}}},
        FlowCase{"BWithCBeforeIt", Patterns(3, {{0, {{2, {Event{0, -1, 0, -1, 3, 0x05}, Event{1, -1, 0, -1, 2, 2}}}}}}, {0, 1, 2, 255}),
                 {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {2, 5, 2}, {2, 6, 2}}},
        FlowCase{"CInDecimal", Patterns(2, {{0, {{1, {Event{0, -1, 0, -1, 3, 0x12}}}}}}, {0, 1, 255}),
                 {{0, 0, 0}, {0, 1, 0}, {1, 12, 1}, {1, 13, 1}}},
        FlowCase{"CWithAHexDigitDoesNothing", Patterns(2, {{0, {{1, {Event{0, -1, 0, -1, 3, 0x1A}}}}}}, {0, 1, 255}),
                 {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}}},
        FlowCase{"SBLoopsTwiceMore", Patterns(1, {{0, {{1, {Event{0, -1, 0, -1, 19, 0xB0}}}, {3, {Event{0, -1, 0, -1, 19, 0xB2}}}}}}, {0, 255}),
                 {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 4, 0}}},
        FlowCase{"BToAnEarlierOrder", Patterns(2, {{1, {{1, {Event{0, -1, 0, -1, 2, 0}}}}}}, {0, 1, 255}),
                 {{0, 62, 0}, {0, 63, 0}, {1, 0, 1}, {1, 1, 1}, {0, 0, 0}}, 62}),
    [](const auto& param) { return std::string(param.param.name); });

// The break lands on the row it names, and plays that row's notes.
TEST(SongCommands, ABreakPlaysTheRowItLandsOn) {
  Rig rig(Patterns(2, {{0, {{0, {Event{0, -1, 0, -1, 3, 0x10}}}}}, {1, {{0, {Event{0, 0x40, 1}}}, {10, {Event{0, 0x40, 2}}}}}}, {0, 1, 255}));
  rig.strict = false;
  rig.Play([&] {
    Ticks(3);
    ASSERT_EQ(Notes.size(), 1u);
    EXPECT_EQ(Notes[0].instrument, 2);
  });
}

// SEx plays the row x more times before the next; SDx strikes its note x ticks into the row.
TEST(SongCommands, DelaysOfTheRowAndTheNote) {
  Rig rows(OnePattern({{1, {Event{0, -1, 0, -1, 19, 0xE2}}}}));
  rows.strict = false;
  rows.Play([&] {
    std::vector<int> rowAt;  // the tick each row came on
    for (int t = 0; t < 6 * 5; ++t) {
      std::size_t before = Rows.size();
      Ticks(1);
      if (Rows.size() > before) rowAt.push_back(t);
    }
    EXPECT_EQ(rowAt, (std::vector<int>{0, 6, 24}));
  });
  Rig note(OnePattern({{1, {Event{0, 0x40, 1, -1, 19, 0xD3}}}}));
  note.strict = false;
  note.Play([&] {
    std::vector<int> struckAt;
    for (int t = 0; t < 12; ++t) {
      std::size_t before = Notes.size();
      Ticks(1);
      if (Notes.size() > before) struckAt.push_back(CurrentRow * 6 + TickCounter);
    }
    EXPECT_EQ(struckAt, std::vector<int>{6 + 3});
  });
}

}  // namespace
