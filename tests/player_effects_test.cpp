// The later ticks of a row: slides, portamento, retrigger and note cut, tick by tick.
#include "player_fixture.h"

namespace {

using namespace playertest;

// Expected results of one slide command. The test sets volume and period after striking a note,
// then parses rows without running ticks between them, so an earlier row serves only to leave
// state behind for the last one.
struct SlideCase {
  // Becomes the suffix of the test's name, so it must be unique within the suite and hold only
  // letters, digits and underscores.
  const char* name;
  std::uint8_t volume;
  std::uint16_t period;
  std::vector<std::vector<std::uint8_t>> rows;  // after a note on channel 0; the last one ticks
  std::vector<int> volumes;          // after ticks 1..5
  std::vector<int> periods;
  bool rampEachTick;
  bool freqEachTick;
  std::size_t perTick = 1;  // events of the row that slide
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace;
// failures then show the case's name instead of raw bytes.
void PrintTo(const SlideCase& c, std::ostream* os) { *os << c.name; }

class PlayerLaterTicks : public testing::TestWithParam<SlideCase> {};

TEST_P(PlayerLaterTicks, SlideTickByTick) {
  const SlideCase& c = GetParam();
  Rig rig(OnePattern({}));
  rig.Play([&] {
    // 0x20 marks a note field for channel 0: note 0x40, instrument 1. The start values must follow
    // this row, since striking the note sets its own.
    ParseRow({0x20, 0x40, 0x01});
    Channels[0].Volume = c.volume;
    Channels[0].NotePeriod = c.period;
    for (const auto& row : c.rows) ParseRow(row);
    for (std::uint8_t t = 1; t <= 5; ++t) {
      // Cleared each tick, so that the counts below cover this tick's register writes and not
      // those of parsing or earlier ticks.
      rig.card->log.clear();
      EffectTick(t);
      EXPECT_EQ(Channels[0].Volume, c.volumes[t - 1]) << "tick " << int(t);
      EXPECT_EQ(Channels[0].NotePeriod, c.periods[t - 1]) << "tick " << int(t);
      // A ramp, or a frequency, for each sliding event; the last to where the slide ended.
      std::vector<std::uint16_t> ramps = rig.card->writes(0, 0x08), freqs = rig.card->writes(0, 0x01);
      EXPECT_EQ(ramps.size(), c.rampEachTick ? c.perTick : 0) << "tick " << int(t);
      EXPECT_EQ(freqs.size(), c.freqEachTick ? c.perTick : 0) << "tick " << int(t);
      if (!ramps.empty()) {
        EXPECT_EQ(ramps.back(), Bound(c.volumes[t - 1])) << "tick " << int(t);
      }
      if (!freqs.empty()) {
        EXPECT_EQ(freqs.back(), FrequencyValue(static_cast<std::uint16_t>(c.periods[t - 1]))) << "tick " << int(t);
      }
    }
  });
}

const std::vector<int> k1712(5, 1712);

// Period slides move four units per step: E02 adds 8 a tick, while EF2 adds its 8 once, during
// parsing, and EE2 just 2. E00 after D05 adds 20, so volume and period slides share one remembered
// value. F7F takes off 508 a tick: 1016, 508, 0, then 65028, as the 16-bit period wraps. Volume
// instead stops at 0 and 64.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerLaterTicks,
    testing::Values(
        SlideCase{"D30", 20, 1712, {{0x80, 4, 0x30}}, {23, 26, 29, 32, 35}, k1712, true, false},
        SlideCase{"D04FromThree", 3, 1712, {{0x80, 4, 0x04}}, {0, 0, 0, 0, 0}, k1712, true, false},
        SlideCase{"D40From62", 62, 1712, {{0x80, 4, 0x40}}, {64, 64, 64, 64, 64}, k1712, true, false},
        SlideCase{"DF2RampsOnly", 30, 1712, {{0x80, 4, 0xF2}}, {28, 28, 28, 28, 28}, k1712, true, false},
        SlideCase{"D44RampsOnly", 30, 1712, {{0x80, 4, 0x44}}, {30, 30, 30, 30, 30}, k1712, true, false},
        SlideCase{"D00Remembers", 30, 1712, {{0x80, 4, 0x05}, {0x80, 4, 0x00}}, {25, 20, 15, 10, 5}, k1712, true, false},
        SlideCase{"TwiceInARow", 20, 1712, {{0x80, 4, 0x30, 0x80, 4, 0x30}}, {26, 32, 38, 44, 50}, k1712, true, false, 2},
        SlideCase{"E02", 30, 1712, {{0x80, 5, 0x02}}, {30, 30, 30, 30, 30}, {1720, 1728, 1736, 1744, 1752}, false, true},
        SlideCase{"F02", 30, 1712, {{0x80, 6, 0x02}}, {30, 30, 30, 30, 30}, {1704, 1696, 1688, 1680, 1672}, false, true},
        SlideCase{"E00AfterD05", 30, 1712, {{0x80, 4, 0x05}, {0x80, 5, 0x00}}, {30, 30, 30, 30, 30},
                  {1732, 1752, 1772, 1792, 1812}, false, true},
        SlideCase{"EF2WaitsForTheNextRow", 30, 1712, {{0x80, 5, 0xF2}}, {30, 30, 30, 30, 30}, std::vector<int>(5, 1720),
                  false, false},
        SlideCase{"EE2", 30, 1712, {{0x80, 5, 0xE2}}, {30, 30, 30, 30, 30}, std::vector<int>(5, 1714), false, false},
        SlideCase{"F7FToZeroAndWraps", 30, 1016, {{0x80, 6, 0x7F}}, {30, 30, 30, 30, 30}, {508, 0, 65028, 64520, 64012},
                  false, true}),
    [](const auto& param) { return std::string(param.param.name); });

// The notes struck, as (row, tick), over rows played at speed 6.
struct StrikeCase {
  // Rows missing from the map are played empty; strikes lists every expected note start, the plain
  // note's included.
  const char* name;
  std::map<int, std::vector<Event>> rows;
  std::vector<std::pair<int, int>> strikes;
};

void PrintTo(const StrikeCase& c, std::ostream* os) { *os << c.name; }


class PlayerRetrigger : public testing::TestWithParam<StrikeCase> {};

TEST_P(PlayerRetrigger, StrikesFollowTheCount) {
  const StrikeCase& c = GetParam();
  Rig rig(OnePattern(c.rows));
  rig.Play([&] {
    // Each note start, as the row and tick it came on.
    std::vector<std::pair<int, int>> strikes;
    // Four rows of six ticks, so a case can use rows 0 to 3 only.
    for (int t = 0; t < 6 * 4; ++t) {
      std::size_t before = Notes.size();
      Ticks(1);
      for (std::size_t n = before; n < Notes.size(); ++n) strikes.emplace_back(CurrentRow, TickCounter);
    }
    EXPECT_EQ(strikes, c.strikes);
  });
}

const Event kNote{0, 0x40, 1};
// Command 17 on channel 0. Without a note the event carries no note field; with one it also names
// instrument 1.
Event Q(int info, int note = -1) { return Event{0, note, note >= 0 ? 1 : 0, -1, 17, info}; }

// The count does not simply restart with each row: Q01 strikes on ticks 0 and 1 of row 1 but only
// on tick 0 of row 2, and the second Q02 in a row adds no strike.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerRetrigger,
    testing::Values(
        StrikeCase{"Q01AfterANote", {{0, {kNote}}, {1, {Q(0x01)}}, {2, {Q(0x01)}}}, {{0, 0}, {1, 0}, {1, 1}, {2, 0}}},
        StrikeCase{"Q03AfterANote", {{0, {kNote}}, {1, {Q(0x03)}}, {2, {Q(0x00)}}}, {{0, 0}, {1, 0}}},
        StrikeCase{"Q00OnANote", {{0, {Q(0x00, 0x40)}}}, {{0, 0}, {0, 1}}},
        StrikeCase{"Q02OnANote", {{0, {Q(0x02, 0x40)}}}, {{0, 0}}},
        StrikeCase{"Q02RowsLater", {{0, {kNote}}, {2, {Q(0x02)}}, {3, {Q(0x02)}}}, {{0, 0}, {2, 0}}}),
    [](const auto& param) { return std::string(param.param.name); });

// A cut silences the note but leaves channel 0 owning voice 0, which is not marked as fading.
TEST(PlayerLaterTicks, NoteCutFadesOnItsTickAndKeepsTheVoice) {
  struct Case {
    std::uint8_t info;
    int cutTick;  // 0: none
  };
  // At speed 6 the later ticks are 1 to 5, so C7 is never reached, and C0 cuts nothing either.
  for (Case c : {Case{0xC3, 3}, Case{0xC1, 1}, Case{0xC0, 0}, Case{0xC7, 0}}) {
    Rig rig(OnePattern({{0, {Event{0, 0x40, 1, 40, 19, c.info}}}}));
    rig.Play([&] {
      Ticks(1);
      for (int t = 1; t < 6; ++t) {
        rig.card->log.clear();
        Ticks(1);
        std::vector<std::uint16_t> fade;
        // The exact writes to register 0x0D, in order, on the cut tick; every other tick must
        // write none.
        if (t == c.cutTick) fade = {0x02, 0x40, 0x40};
        EXPECT_EQ(Channels[0].Volume, t >= c.cutTick && c.cutTick ? 0 : 40) << std::hex << int(c.info) << " " << t;
        EXPECT_EQ(rig.card->writes(0, 0x0D), fade) << std::hex << int(c.info) << " " << t;
        EXPECT_EQ(Channels[0].Voice, 0);
        EXPECT_EQ(VoiceOwner[0], 0);
        EXPECT_EQ(VoiceFading[0], 0);
      }
    });
  }
}

}  // namespace
