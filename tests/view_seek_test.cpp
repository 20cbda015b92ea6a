// Seeking by replaying the show in virtual time: from the moment sought, frames and the
// card's sound are those of an unbroken run, forwards within a run and from the start
// again (as a seek backwards does), with and without sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <map>
#include <optional>
#include <vector>

#include "host/audio/audio.h"
#include "host/check/check.h"
#include "host/run/run_show.h"
#include "host/view/marks.h"
#include "host/stage/stage.h"
#include "host/view/replay.h"
#include "host/view/viewer.h"
#include "pc/vga.h"

namespace {

std::uint64_t Fnv(const std::uint8_t* p, std::size_t n, std::uint64_t h = 1469598103934665603ull) {
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Every displayed frame's screen and colours as one hash, by number, and the card's sound;
// also that sound past the resampler and the level stage, as a front end's path makes it
// (warmed up ahead of a moment sought, and made anew at a seek within the run).
class Tape final : public host::Outlet {
 public:
  explicit Tape(bool listening = true, double gainDb = host::audio::kDefaultGainDb) : listening_(listening), gainDb_(gainDb) {
    newPath();
  }
  void newPath() {
    path = std::make_unique<host::audio::SoundPath>(host::audio::kOutputRate, 0, [out = levelled](const std::int16_t* s, std::size_t n) {
      out->insert(out->end(), s, s + 2 * n);
    }, gainDb_);
    if (rate > 0) path->rate(rate);
  }
  void picture(const pc::Frame& f) override {
    frames[f.number] = Fnv(f.dac->data(), f.dac->size(), Fnv(f.pixels, pc::kScreenBytes));
    if (onFrame) onFrame(f);
  }
  bool hears() const override { return listening_; }
  void soundRate(double hz) override {
    rate = hz;
    path->rate(hz);
  }
  void sound(const std::int16_t* s, std::size_t n) override {
    path->frames(s, n);
    if (!path->warming()) samples.insert(samples.end(), s, s + 2 * n);
  }
  void console(std::string_view) override {}
  void warm(std::uint64_t framesAtRate) override { path->warm(framesAtRate); }
  void warmed() override { path->live(); }

  std::map<std::uint64_t, std::uint64_t> frames;
  std::vector<std::int16_t> samples;  // the card's, from the moment on
  std::function<void(const pc::Frame&)> onFrame;
  std::function<void(bool again)> onBegin;
  void begin(host::Show&, bool again) override {
    if (onBegin) onBegin(again);
  }
  double rate = 0;
  std::shared_ptr<std::vector<std::int16_t>> levelled = std::make_shared<std::vector<std::int16_t>>();
  std::unique_ptr<host::audio::SoundPath> path;

  double gainDb() const { return gainDb_; }

 private:
  bool listening_;
  double gainDb_;
};

const host::ShowSetup& DefaultShow() {
  static const host::ShowSetup setup(SHOWGEN_SHOW_DIR);
  return setup;
}

// The unbroken run at the default level, and at one loud enough that the limiter works on
// every peak.
constexpr double kLoudDb = 24;

const Tape& Unbroken(double gainDb = host::audio::kDefaultGainDb) {
  static const auto run = [](double db) {
    Tape t(true, db);
    host::Stage(t).run(DefaultShow());
    t.path->finish();
    return t;
  };
  static const Tape tape = run(host::audio::kDefaultGainDb), loud = run(kLoudDb);
  return gainDb == kLoudDb ? loud : tape;
}

// A run that catches up with `target` from the start; `then`, when given, is a seek made at
// the frame shown at `at`: ahead within the run, or back, which ends the run for another
// from the start. What a seek back leaves behind it is dropped, so that the tape holds the
// run that went on.
struct Seek {
  double target, at = -1, then = -1;
  bool listening = true;
  double gainDb = host::audio::kDefaultGainDb;
  bool back() const { return then >= 0 && then < at; }
};

Tape RunSeeking(const Seek& s, const view::ShowMap& map) {
  Tape tape(s.listening, s.gainDb);
  view::Viewer viewer(map);
  host::Stage stage(tape, &viewer);
  viewer.seekTo(pc::secondsToTime(s.target));
  bool sought = false;
  tape.onFrame = [&](const pc::Frame& f) {
    if (s.then >= 0 && !sought && f.time >= pc::secondsToTime(s.at)) {
      sought = true;
      stage.act({view::Command::SeekTo, 0, pc::secondsToTime(s.then)});
      const bool ends = stage.replay()->restarting();
      EXPECT_EQ(ends, s.back()) << "a seek ends the run only when it goes back";
      tape.newPath();
      tape.levelled->clear();
      if (!ends) return;
      tape.frames.clear();
      tape.samples.clear();
    }
  };
  int runs = 0;
  tape.onBegin = [&](bool again) {
    EXPECT_EQ(again, runs > 0);
    ++runs;
  };
  const pc::RunResult result = stage.run(DefaultShow());
  EXPECT_EQ(runs, s.back() ? 2 : 1);
  EXPECT_FALSE(result.stopped) << "the result is the last run's, not the one the seek back ended";
  EXPECT_FALSE(stage.replay()->restarting());
  tape.path->finish();
  return tape;
}

// The frames a run shows from `from` on are the unbroken run's, every one of them.
void ExpectFramesFrom(const Tape& got, std::uint64_t first, std::uint64_t last = ~0ull) {
  const Tape& all = Unbroken();
  ASSERT_FALSE(got.frames.empty());
  std::uint64_t n = 0;
  for (auto [number, hash] : all.frames) {
    if (number < first || number > last) continue;
    auto it = got.frames.find(number);
    ASSERT_NE(it, got.frames.end()) << "frame " << number << " missing";
    ASSERT_EQ(it->second, hash) << "frame " << number;
    ++n;
  }
  EXPECT_GT(n, 0u);
}

// Past the resampler and the level stage, the sound from the moment on is the unbroken
// run's, sample for sample (a path started afresh there is up to about a thousand apart
// for a fraction of a second).
void ExpectLevelledTail(const std::vector<std::int16_t>& got, double gainDb = host::audio::kDefaultGainDb) {
  const auto& all = *Unbroken(gainDb).levelled;
  ASSERT_GT(got.size(), 2u * host::audio::kOutputRate);
  ASSERT_LE(got.size(), all.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(got[i], all[all.size() - got.size() + i]) << "frame " << i / 2 << " after the moment";
}

// The sound ends as the unbroken run's does: its last `count` samples.
void ExpectSoundTail(const std::vector<std::int16_t>& got, std::size_t count) {
  const auto& all = Unbroken().samples;
  ASSERT_GE(got.size(), count);
  ASSERT_LE(count, all.size());
  ASSERT_GT(count, 0u);
  for (std::size_t i = 0; i < count; ++i)
    ASSERT_EQ(got[got.size() - count + i], all[all.size() - count + i]) << "sample " << i << " of the last " << count;
}

TEST(Seek, FramesAndSoundAfterItAreAnUnbrokenRunsForwardsAndFromTheStart) {
  const view::ShowMap map = view::MapShow(DefaultShow());
  ASSERT_GT(map.end, pc::secondsToTime(100));
  for (const Seek& s : {Seek{3.25}, Seek{47.0}, Seek{111.5}, Seek{0.5, 20.0, 75.3}, Seek{60.0, 61.0, 61.02},
                        Seek{80.0, 90.0, 20.0}, Seek{0, 30.0, 29.9}}) {
    SCOPED_TRACE(testing::Message() << "seek to " << s.target << " then at " << s.at << " to " << s.then);
    const Tape got = RunSeeking(s, map);
    // (A hop ahead shorter than the warm-up leaves the path only the hop to warm on.)
    if (s.then < 0 || s.back() || s.then - s.at >= pc::timeToSeconds(view::Replay::kWarmUp)) ExpectLevelledTail(*got.levelled);
    const std::uint64_t first = view::FrameAtOrAfter(pc::secondsToTime(s.back() ? s.then : s.target));
    ASSERT_FALSE(got.frames.empty());
    EXPECT_EQ(got.frames.begin()->first, first) << "nothing is shown before the moment sought";
    if (s.then < 0 || s.back()) {
      ExpectFramesFrom(got, first);
      // Nothing was mixed before the moment, so all of the sound is the unbroken run's end.
      const double seconds = pc::timeToSeconds(map.end) - (s.back() ? s.then : s.target);
      EXPECT_NEAR(static_cast<double>(got.samples.size()) / 2, seconds * 617400.0 / 18, 34300 * 0.05);
      ExpectSoundTail(got.samples, got.samples.size());
    } else {
      const std::uint64_t jumpFrom = view::FrameAtOrAfter(pc::secondsToTime(s.at));
      const std::uint64_t jumpTo = view::FrameAtOrAfter(pc::secondsToTime(s.then));
      ExpectFramesFrom(got, first, jumpFrom);
      ExpectFramesFrom(got, jumpTo);
      for (std::uint64_t n = jumpFrom + 1; n < jumpTo; ++n) ASSERT_EQ(got.frames.count(n), 0u) << n;
      const double seconds = pc::timeToSeconds(map.end) - s.then;
      // (The sound before the jump is followed by the sound after it, give or take a frame.)
      ExpectSoundTail(got.samples, static_cast<std::size_t>((seconds - 0.05) * 34300) * 2);
    }
  }
}

// Loud enough that the limiter works on the peaks around every moment: its gain too is an
// unbroken run's from the moment on.
TEST(Seek, TheLimitersGainAfterItIsAnUnbrokenRuns) {
  const view::ShowMap map = view::MapShow(DefaultShow());
  ASSERT_GT(Unbroken(kLoudDb).path->level()->framesLimited(), 48000u * 10) << "the limiter is to work";
  for (const Seek& s : {Seek{47.0, -1, -1, true, kLoudDb}, Seek{96.4, -1, -1, true, kLoudDb}, Seek{10.0, 30.0, 75.3, true, kLoudDb}}) {
    SCOPED_TRACE(testing::Message() << "seek to " << s.target << " then at " << s.at << " to " << s.then);
    ExpectLevelledTail(*RunSeeking(s, map).levelled, kLoudDb);
  }
}

TEST(Seek, WithoutSoundTheFramesAreTheSame) {
  const view::ShowMap map = view::MapShow(DefaultShow());
  const Tape got = RunSeeking({30.0, 31.0, 90.0, false}, map);
  EXPECT_TRUE(got.samples.empty());
  ExpectFramesFrom(got, view::FrameAtOrAfter(pc::secondsToTime(30.0)), view::FrameAtOrAfter(pc::secondsToTime(31.0)));
  ExpectFramesFrom(got, view::FrameAtOrAfter(pc::secondsToTime(90.0)));
}

TEST(Seek, OrdersStartWhereTheirFirstRowIsPlayed) {
  const view::ShowMap map = view::MapShow(DefaultShow());
  ASSERT_GE(map.orderStart.size(), 15u);
  for (std::size_t n = 1; n < 15; ++n) {
    ASSERT_NE(map.orderStart[n], pc::kNever) << n;
    EXPECT_GT(map.orderStart[n], map.orderStart[n - 1]) << n;
    EXPECT_EQ(map.orderAt(map.orderStart[n]), static_cast<int>(n));
    EXPECT_EQ(map.orderAt(map.orderStart[n] - 1), static_cast<int>(n - 1));
  }
  EXPECT_EQ(map.timeOf({0, 9}), map.orderStart[9]);
  EXPECT_EQ(map.nextOrder(map.orderStart[3]), map.orderStart[4]);
  // Well into an order, back is its start; just after the start, the order before.
  EXPECT_EQ(map.previousOrder(map.orderStart[5] + pc::secondsToTime(3)), map.orderStart[5]);
  EXPECT_EQ(map.previousOrder(map.orderStart[5] + pc::secondsToTime(0.2)), map.orderStart[4]);
}

// The window maps the orders from the run its checks make, not from a second one.
TEST(Seek, TheChecksRunMapsTheOrdersAsARunOfItsOwnDoes) {
  view::OrderMapper orders;
  host::CheckShow(DefaultShow(), true, nullptr, &orders);
  const view::ShowMap map = view::MapShow(DefaultShow());
  EXPECT_GT(map.end, pc::secondsToTime(100));
  EXPECT_EQ(orders.map().orderStart, map.orderStart);
  EXPECT_EQ(orders.map().end, map.end);
}

// P seeks to the next moment a still picture comes on: the frame landed on shows it.
TEST(Seek, PGoesToTheNextStillPicture) {
  const view::ShowMap map = view::MapShow(DefaultShow());
  ASSERT_GE(map.pictures.size(), 2u);
  view::Viewer viewer(map);
  const auto p = view::ActionForKey(0x13, false);
  ASSERT_TRUE(p);
  EXPECT_EQ(viewer.apply(*p, 0).seek, map.pictures[0]);
  EXPECT_EQ(viewer.apply(*p, view::FrameAtOrAfter(map.pictures[0])).seek, map.pictures[1]) << "from a picture, the next";
  EXPECT_FALSE(viewer.apply(*p, view::FrameAtOrAfter(map.pictures.back())).seek) << "none after the last";
  for (pc::Time cue : {map.pictures[0], map.pictures[1]}) {
    Tape tape(false);
    view::Viewer seeking(map);
    host::Stage stage(tape, &seeking);
    std::string showing;
    tape.onFrame = [&](const pc::Frame&) {
      if (showing.empty()) showing = stage.scope().showing();
    };
    seeking.seekTo(cue);
    stage.run(DefaultShow());
    EXPECT_EQ(showing.rfind("picture ", 0), 0u) << showing << " at " << pc::timeToSeconds(cue);
  }
}

// While a seek catches up, the outlet hears nothing of the run, not its records nor its
// console text; the scope follows it all, so that the overlay is right from the first frame.
TEST(Seek, NothingReachesTheOutletBeforeTheMomentButTheScopeFollowsAll) {
  struct Counting final : host::Outlet {
    void picture(const pc::Frame& f) override {
      if (!first) first = f.time;
      if (firstOrder < -1) firstOrder = stage->scope().order();
    }
    void console(std::string_view) override { ++texts; }
    void record(const pc::TraceRecord&, pc::Time at) override { earliest = std::min(earliest, at); }
    host::Stage* stage = nullptr;
    std::optional<pc::Time> first;
    pc::Time earliest = pc::kNever;
    int texts = 0, firstOrder = -2;
  } outlet;
  const view::ShowMap map = view::MapShow(DefaultShow());
  view::Viewer viewer(map);
  host::Stage stage(outlet, &viewer);
  outlet.stage = &stage;
  const pc::Time target = map.orderStart[6] + pc::secondsToTime(0.5);
  viewer.seekTo(target);
  stage.run(DefaultShow());
  ASSERT_TRUE(outlet.first);
  EXPECT_GE(*outlet.first, target);
  EXPECT_GE(outlet.earliest, target) << "a record from before the moment";
  EXPECT_EQ(outlet.firstOrder, 6) << "the scope at the first frame shown";
  EXPECT_GT(outlet.texts, 0) << "the sign-off, after the moment";
}

}  // namespace
