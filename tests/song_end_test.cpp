// Where the show ends for a person's song: a song that ends early ends the show once its
// notes have died, one that would repeat ends where it comes back, one that the show cuts
// fades out over two seconds; a song that ends with the show, and any song under the show's
// own rules, ends where the song passes order 14.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "demo_fixtures.h"
#include "host/run/run_show.h"
#include "player_fixture.h"

namespace {

using fixture::ScratchDir;
using playertest::Event;
using playertest::PackRows;
using playertest::Song;

// Hears the whole run: its sound, and when each row came.
class Listener final : public pc::NullHost {
 public:
  bool listens() const override { return true; }
  void soundRate(double hz) override { rate = hz; }
  // The card's rate changes with its active voices: the sound is kept as its energy in
  // bins of 10 ms.
  void sound(const std::int16_t* samples, std::size_t count) override {
    for (std::size_t i = 0; i < count; ++i, clock += 1 / rate) {
      const auto bin = static_cast<std::size_t>(clock * 100);
      if (bin >= energy.size()) energy.resize(bin + 1), frames.resize(bin + 1);
      energy[bin] += double(samples[2 * i]) * samples[2 * i] + double(samples[2 * i + 1]) * samples[2 * i + 1];
      ++frames[bin];
    }
  }
  void trace(const pc::TraceRecord& record, pc::Time at) override {
    if (const auto* r = std::get_if<pc::TraceRow>(&record))
      rows.push_back({r->order, r->row, pc::timeToSeconds(at)});
  }
  // The level of the sound from t to t + 0.1 s.
  double Level(double t) const {
    const auto from = static_cast<std::size_t>(std::max(0.0, t) * 100 + 0.5);
    double sum = 0, n = 0;
    for (std::size_t b = from; b < from + 10 && b < energy.size(); ++b) sum += energy[b], n += 2.0 * frames[b];
    return n > 0 ? std::sqrt(sum / n) : 0;
  }
  // When the song first reached the order.
  double ReachedOrder(int order) const {
    for (const Row& r : rows)
      if (r.order == order) return r.at;
    return -1;
  }
  struct Row {
    int order, row;
    double at;
  };
  double rate = 44100, clock = 0;
  std::vector<double> energy;
  std::vector<int> frames;
  std::vector<Row> rows;
};

// Orders of 0.63 s (speed 1, tempo 255), a note in each at its row 0, on a square wave that
// loops or lasts 0.24 s.
Song Tune(std::vector<std::uint8_t> orders, bool loops, std::map<int, std::vector<Event>> rows = {{0, {Event{0, 0x40, 1}}}}) {
  Song s;
  s.speed = 1;
  s.tempo = 255;
  playertest::Instrument square = playertest::Sample(2000, 48);
  for (std::size_t i = 0; i < square.data.size(); ++i) square.data[i] = (i / 16) % 2 ? 0x50 : 0xB0;
  if (loops) {
    square.flags = 1;
    square.loopBegin = 0;
    square.loopEnd = 2000;
  }
  s.instruments.push_back(square);
  s.patterns.push_back(PackRows(rows));
  s.orders = std::move(orders);
  return s;
}

struct Ran {
  pc::RunResult result;
  Listener heard;
  double end() const { return pc::timeToSeconds(result.endTime); }
};

Ran Play(const Song& song, bool strict) {
  ScratchDir dir;
  dir.WritePictures();
  fixture::WriteFile(dir / "happo.s3m", song.bytes());
  host::ShowSetup setup(dir.path());
  setup.strict = strict;
  Ran ran;
  ran.result = host::RunShow(setup, ran.heard);
  return ran;
}

std::vector<std::uint8_t> Orders(int count) {
  std::vector<std::uint8_t> o(static_cast<std::size_t>(count), 0);
  o.push_back(255);
  return o;
}

TEST(SongEnd, AShortSongEndsOnceItsNotesHaveDied) {
  // A note that dies by itself ends the show with it; a looped one is faded out over two
  // seconds, down to nothing at the end.
  for (bool loops : {false, true}) {
    Ran ran = Play(Tune(Orders(3), loops), false);
    ASSERT_EQ(ran.result.exitCode, 0);
    const double songEnd = ran.heard.ReachedOrder(3);
    ASSERT_GT(songEnd, 1.8) << loops;
    EXPECT_GT(ran.end(), songEnd) << loops;
    if (loops) {
      EXPECT_NEAR(ran.end(), songEnd + 2, 0.1);
      const double start = ran.heard.Level(songEnd - 0.1);
      EXPECT_GT(start, 500);
      EXPECT_LT(ran.heard.Level(songEnd + 1.2), 0.5 * start);
      EXPECT_LT(ran.heard.Level(ran.end() - 0.1), 0.05 * start);
    } else {
      EXPECT_LT(ran.end(), songEnd + 0.3);
    }
    EXPECT_EQ(ran.heard.ReachedOrder(4), -1) << "no order after the song's end";
  }
}

TEST(SongEnd, ACutSongFadesOutOverTwoSeconds) {
  Ran ran = Play(Tune(Orders(20), true), false);
  const double cut = ran.heard.ReachedOrder(15);
  ASSERT_GT(cut, 0);
  EXPECT_NEAR(ran.end(), cut + 2, 0.1);
  EXPECT_GT(ran.heard.ReachedOrder(17), cut) << "the song plays on while it fades";
  const double start = ran.heard.Level(cut - 0.1);
  EXPECT_GT(start, 500);
  EXPECT_GT(ran.heard.Level(cut + 0.4), ran.heard.Level(cut + 1.2));
  EXPECT_LT(ran.heard.Level(ran.end() - 0.1), 0.05 * start);
}

TEST(SongEnd, ASongThatComesBackEndsWhereItWouldRepeat) {
  // Order 1 jumps back to order 0: the song's second time round is not played.
  Song song = Tune({0, 1, 255}, false);
  song.patterns.push_back(PackRows({{0, {Event{0, 0x40, 1}}}, {10, {Event{0, -1, 0, -1, 2, 0}}}}));
  Ran ran = Play(song, false);
  const double back = ran.heard.rows.back().at;
  EXPECT_EQ(ran.heard.rows.back().order, 0);
  EXPECT_EQ(ran.heard.rows.back().row, 0);
  EXPECT_GT(back, 0.6);
  EXPECT_LT(ran.end(), back + 2.1);
  // By the show's own rules the jump is not taken, and the show ends as the song passes 14.
  Ran strict = Play(song, true);
  EXPECT_GT(strict.heard.ReachedOrder(15), 0);
  EXPECT_GT(strict.end(), 9);
}

TEST(SongEnd, ASongThatEndsWithTheShowEndsAsUnderTheShowsRules) {
  // Its notes still sound at order 15 and it is not faded: it ends there, to the same moment
  // and the same sound under either rules.
  Ran song = Play(Tune(Orders(15), true), false), strict = Play(Tune(Orders(15), true), true);
  EXPECT_EQ(song.result.endTime, strict.result.endTime);
  EXPECT_EQ(song.heard.energy, strict.heard.energy);
  // A shorter song runs on to order 15 by the show's rules, its last note sounding.
  Ran shortStrict = Play(Tune(Orders(3), true), true);
  EXPECT_NEAR(shortStrict.end(), shortStrict.heard.ReachedOrder(15), 0.05);
  EXPECT_GT(shortStrict.heard.Level(shortStrict.end() - 0.2), 500);
}

}  // namespace
