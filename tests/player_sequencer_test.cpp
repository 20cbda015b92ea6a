// The sequencer: song position, row timing, breaks, voice clean-up, the timer slot, and
// order lists and patterns that would carry a careless player away.
#include "player_fixture.h"

namespace {

using namespace playertest;

std::vector<RowSeen> Segment(std::uint8_t order, std::uint8_t pattern, int from, int to) {  // rows [from, to]
  std::vector<RowSeen> out;
  for (int r = from; r <= to; ++r) out.push_back({order, static_cast<std::uint8_t>(r), pattern});
  return out;
}

std::vector<RowSeen> operator+(std::vector<RowSeen> a, const std::vector<RowSeen>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Song Patterns(int count, std::vector<std::uint8_t> orders, std::uint8_t speed = 1) {
  Song m;
  m.instruments = {Sample(), Sample()};
  for (int p = 0; p < count; ++p) m.patterns.push_back(PackRows({}));
  m.orders = std::move(orders);
  m.speed = speed;
  return m;
}

TEST(PlayerSequencer, MarkersAreSkippedAndTheEndCountsOn) {
  Song m = Patterns(4, {254, 3, 255});
  m.patterns[3] = PackRows({{0, {{0, 0x40, 1}}}});
  Rig rig(m);
  rig.Play([&] {
    Ticks(1);
    EXPECT_EQ(Notes.size(), 1u);  // row 0 of pattern 3 on the very first tick
    Ticks(64 * 16 - 1);
    auto expected = Segment(1, 3, 0, 63);
    for (std::uint8_t order = 2; order <= 16; ++order) expected = expected + Segment(order, NoPattern, 0, 63);
    expected.resize(64 * 16);
    EXPECT_EQ(Rows, expected);
  });
}

struct SpeedCase {
  std::uint8_t speed;
  int ticks;
  std::vector<int> rowTicks;  // the ticks that were row ticks
  int effectTicks;            // ticks that ran the later-tick effects of a row
};

TEST(PlayerSequencer, RowsLastSpeedTicks) {
  const SpeedCase cases[] = {
      {6, 13, {0, 6, 12}, 10},
      {1, 4, {0, 1, 2, 3}, 0},
      {0, 4, {0, 1, 2, 3}, 0},
      {100, 101, {0, 100}, 99},
      {200, 160, {27, 154}, 131},  // taken as 127; the first row waits for the count from 99
  };
  for (const SpeedCase& c : cases) {
    Song m = Patterns(1, {0, 255}, c.speed);
    std::map<int, std::vector<Event>> rows;
    for (int r = 0; r < 64; ++r) rows[r] = {Event{0, -1, 0, -1, 4, 0x10}};  // D10: +1 on later ticks
    m.patterns[0] = PackRows(rows);
    Rig rig(m);
    rig.Play([&] {
      std::vector<int> rowTicks;
      for (int t = 0; t < c.ticks; ++t) {
        std::size_t before = Rows.size();
        PlayerTick();
        if (Rows.size() != before) rowTicks.push_back(t);
      }
      EXPECT_EQ(rowTicks, c.rowTicks) << int(c.speed);
      EXPECT_EQ(Channels[0].Volume, std::min(c.effectTicks, 64)) << int(c.speed);
    });
  }
}

struct BreakCase {
  const char* name;
  int row;  // where pattern 0 breaks
  std::vector<Event> events;
  std::vector<RowSeen> expected;  // the first rows played
};

void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }

class PlayerBreak : public testing::TestWithParam<BreakCase> {};

TEST_P(PlayerBreak, TheNextPatternStartsAtItsFirstRowWithTheRowCountFromTheBreak) {
  const BreakCase& c = GetParam();
  Song m = Patterns(3, {0, 1, 2, 255});
  m.patterns[0] = PackRows({{c.row, c.events}});
  m.patterns[1] = PackRows({{0, {{5, 0x40, 2}}}});
  Rig rig(m);
  rig.Play([&] {
    Ticks(static_cast<int>(c.expected.size()));
    EXPECT_EQ(Rows, c.expected);
    ASSERT_EQ(Notes.size(), 1u);  // pattern 1's first stored row, whatever the row count says
    EXPECT_EQ(Notes[0].channel, 5);
  });
}

const Event C(std::uint8_t channel, int info) { return Event{channel, -1, 0, -1, 3, info}; }

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerBreak,
    testing::Values(
        BreakCase{"ToRow16", 5, {C(0, 0x10)}, Segment(0, 0, 0, 5) + Segment(1, 1, 16, 63) + Segment(2, 2, 0, 0)},
        BreakCase{"OnlyTheFirst", 5, {C(3, 0x10), C(1, 0x20)}, Segment(0, 0, 0, 5) + Segment(1, 1, 16, 63) + Segment(2, 2, 0, 0)},
        BreakCase{"InTheLastRow", 63, {C(0, 0x30)}, Segment(0, 0, 0, 63) + Segment(1, 1, 48, 63) + Segment(2, 2, 0, 0)},
        BreakCase{"ToRow63", 0, {C(0, 0x3F)}, Segment(0, 0, 0, 0) + Segment(1, 1, 63, 63) + Segment(2, 2, 0, 0)},
        BreakCase{"PastThePattern", 0, {C(0, 0x40)}, Segment(0, 0, 0, 0) + Segment(1, 1, 0, 63) + Segment(2, 2, 0, 0)},
        BreakCase{"PositionJumpIgnored", 2, {Event{0, -1, 0, -1, 2, 0}}, Segment(0, 0, 0, 63) + Segment(1, 1, 0, 0)}),
    [](const auto& param) { return std::string(param.param.name); });

// Orders and patterns that name nothing playable: the rows pass in silence and the song
// position counts on.
TEST(PlayerSequencer, NothingToPlayStillCountsOrders) {
  struct Case {
    const char* name;
    Song song;
    bool load;
  };
  std::vector<std::uint8_t> markers(256, 254), long_(300, 254);
  long_.back() = 0;
  Song absent = Patterns(2, {1, 255}, 6);
  absent.patterns[1] = std::nullopt;
  Song badTag = Patterns(1, {0}, 6);
  std::vector<Case> cases = {
      {"AllMarkers", Patterns(1, markers, 6), true},
      {"BeyondPosition255", Patterns(1, long_, 6), true},
      {"NoOrders", Patterns(1, {}, 6), true},
      {"PatternAbove99", Patterns(1, {150, 99, 255}, 6), true},
      {"AbsentPattern", absent, true},              {"NotAModule", badTag, false},
  };
  std::vector<std::uint8_t> bad = badTag.bytes();
  bad[44] = 'X';
  for (Case& c : cases) {
    Rig rig(c.load ? c.song.bytes() : bad);
    rig.Play([&] {
      Ticks(6 * 64 * 15 + 1);
      EXPECT_EQ(CurrentOrder, 15) << c.name;
      for (const RowSeen& r : Rows) ASSERT_EQ(r.pattern, NoPattern) << c.name << " order " << int(r.order);
      EXPECT_TRUE(Notes.empty()) << c.name;
      EXPECT_TRUE(rig.card->started().empty()) << c.name;
    });
  }
}

TEST(PlayerSequencer, AnOrderListOf256RunsRoundTo0) {
  std::vector<std::uint8_t> orders(256, 254);
  orders[255] = 0;
  Rig rig(Patterns(1, orders));
  rig.Play([&] {
    Ticks(64 * 2);
    EXPECT_EQ(Rows[0], (RowSeen{255, 0, 0}));
    EXPECT_EQ(Rows[64], (RowSeen{255, 0, 0}));  // from 0 round to the same entry again
  });
}

struct CleanupCase {
  const char* name;
  bool fading;
  std::uint16_t volume;
  bool stopped, reclaimed;
};

TEST(PlayerSequencer, QuietAndStoppedVoicesAreReclaimedBeforeTheRow) {
  const CleanupCase cases[] = {
      {"FadingAt8192", true, 8192, false, true},   {"FadingAt8193", true, 8193, false, false},
      {"FadingStopped", true, 60000, true, true},  {"Playing", false, 0, false, false},
      {"PlayingStopped", false, 60000, true, true},
  };
  for (const CleanupCase& c : cases) {
    Song m = Patterns(1, {0, 255});
    m.patterns[0] = PackRows({{0, {Event{0, -1, 0, 20}}}});  // a volume for channel 0's voice
    Rig rig(m);
    rig.Play([&] {
      ParseRow({0x20, 0x40, 0x01});
      if (c.fading) ParseRow({0x20, 0xFE, 0x00});
      rig.card->voice[0].volumeRead = c.volume;
      rig.card->voice[0].stopped = c.stopped;
      rig.card->log.clear();
      PlayerTick();
      EXPECT_EQ(VoiceOwner[0], c.reclaimed ? FreeVoice : 0) << c.name;
      EXPECT_EQ(VoiceFading[0], c.fading && !c.reclaimed ? 1 : 0) << c.name;
      EXPECT_EQ(rig.card->writes(0, 0x09), c.reclaimed ? std::vector<std::uint16_t>{0} : std::vector<std::uint16_t>{})
          << c.name;
      bool keeps = !c.fading && !c.reclaimed;
      EXPECT_EQ(Channels[0].Voice, keeps ? 0 : NoVoice) << c.name;
      EXPECT_EQ(rig.card->writes(0, 0x06).size(), keeps ? 1u : 0u) << c.name;  // the row's ramp
    });
  }
}

TEST(PlayerSequencer, TheTimerSlotTicksAtTheTempo) {
  struct Case {
    std::uint8_t tempo;
    std::int32_t period;
  };
  for (Case c : {Case{125, 23863}, Case{32, 93217}, Case{255, 11697}, Case{0, 23863}}) {
    Song m = Patterns(1, {0, 255});
    m.tempo = c.tempo;
    m.patterns[0] = PackRows({{4, {Event{1, -1, 0, -1, 20, 0x20}}}});
    Rig rig(m);
    pc::RunResult r = rig.Run([&] {
      TimerInstall();
      StartMusic();
      EXPECT_EQ(PlayerSlot, 1);
      EXPECT_EQ(TimerSlots[1].Period, c.period);
      EXPECT_EQ(TimerSlots[1].Mode, Deferred);
      EXPECT_EQ(TimerSlots[1].Handler, PlayerTick);
      RowTicks.clear();
      while (RowTicks.size() < 10) IdleWait();
      // Row 4 sets tempo 32. The multiplexer reloads a slot one service ahead: the due
      // moments of rows 5 and 6 were set before the command, row 7's is the first after it.
      // The first row waits for the interrupt that the start-up count programmed.
      for (int i = 1; i < 6; ++i) EXPECT_NEAR(RowTicks[i + 1] - RowTicks[i], c.period, 400) << int(c.tempo) << " " << i;
      for (int i = 6; i < 9; ++i) EXPECT_NEAR(RowTicks[i + 1] - RowTicks[i], 93217, 400) << int(c.tempo) << " " << i;
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(TimerSlots[1].Handler, nullptr);  // StopMusic cleared the slot
    // Every voice turned down to the quiet floor, then the card reset.
    for (std::uint8_t v = 0; v < 32; ++v) {
      std::vector<std::uint16_t> w = rig.card->writes(v, 0x09);
      auto floor = std::find(w.begin(), w.end(), 4096);  // the table's volume 0
      ASSERT_NE(floor, w.end()) << int(v);
      EXPECT_NE(std::find(floor, w.end(), 0), w.end()) << int(v);
    }
  }
}

void Idle() {}

TEST(PlayerSequencer, WithoutAFreeSlotTheClockSlotIsLeftAlone) {
  Rig rig(Patterns(1, {0, 255}));
  rig.Run([&] {
    TimerInstall();
    for (std::uint8_t s = 1; s < TimerSlotCount; ++s) SetSlot(s, Deferred, 1 << 20, Idle);
    StartMusic();
    EXPECT_EQ(PlayerSlot, 0);
    EXPECT_EQ(TimerSlots[0].Mode, Chain);
    EXPECT_EQ(TimerSlots[0].Period, 65536);
  });
  EXPECT_EQ(TimerSlots[0].Period, 65536);  // StopMusic did not clear it
  EXPECT_EQ(TimerSlots[0].Mode, Chain);
}

// A pattern whose count word stops short: nothing past it is parsed, though the next
// pattern's bytes lie right behind it.
TEST(PlayerSequencer, APatternCutShortPlaysEmptyRows) {
  Song m = Patterns(2, {0, 1, 255});
  std::map<int, std::vector<Event>> busy;
  for (int r = 0; r < 64; ++r) busy[r] = {Event{7, 0x40, 2}};
  m.patterns[0] = PackRows({{0, {Event{0, 0x40, 1, 30, 4, 0x10}}}, {1, {Event{1, 0x40, 1, 30, 4, 0x10}}}});
  m.patterns[1] = PackRows(busy);
  m.patternLength[0] = 2 + 7 + 5;  // row 0, and row 1's event without its last byte
  Rig rig(m);
  rig.Play([&] {
    Ticks(64);
    EXPECT_EQ(Rows.back(), (RowSeen{0, 63, 0}));
    ASSERT_EQ(Notes.size(), 2u);
    EXPECT_EQ(Notes[1].channel, 1);
    EXPECT_EQ(Channels[1].Info, 0);  // the byte past the end reads as nothing
    Ticks(1);
    EXPECT_EQ(Notes.size(), 3u);
    EXPECT_EQ(Notes[2].channel, 7);
  });
}

TEST(PlayerSequencer, UnitStartLeavesNothingOfAnEarlierRun) {
  Song m = Patterns(1, {0, 255}, 3);
  m.patterns[0] = PackRows({{0, {Event{2, 0x40, 1, 30, 19, 0x84}}}});
  {
    Rig first(m);
    first.Play([&] { Ticks(100); });
  }
  Rig second(Song{});
  second.Run([&] {
    EXPECT_EQ(CurrentOrder, 0);
    EXPECT_EQ(Channels[2].Pan, 0);
    EXPECT_EQ(Channels[2].Volume, 0);
    EXPECT_EQ(VoiceOwner[0], 0);
    EXPECT_EQ(FreqNumerator, 332528u);
    EXPECT_EQ(PlayerSlot, 0);
  });
}

}  // namespace
