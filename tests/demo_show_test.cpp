// Whole runs of the show on the emulated PC, in virtual time, with pictures made here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "demo_fixtures.h"
#include "host/run/run_show.h"
#include "pc/machine.h"
#include "player/player.h"
#include "player_fixture.h"
#include "timer/timer.h"

namespace {

using fixture::ScratchDir;

struct DrawSeen {
  std::uint32_t n;
  std::int16_t mode;
  Page picture;
  double time;
  std::int32_t stepX, stepY;
  bool screenMatches;  // against an independent zoom, for mode 2
};

// Copied out at the moment of the callback, since the globals behind these values move on. The
// picture is kept as a pointer and compared by address, not by content.
struct FrameSeen {
  std::uint32_t n;
  pc::Time at;
  std::uint8_t order;
  std::int16_t mode;
  Page picture;
  std::int16_t rotation;
};

// What one run saw of what the show reports. A watch may also act, as a test needs.
struct Watched final : pc::NullHost {
  std::vector<FrameSeen> frames;
  std::vector<DrawSeen> draws;
  std::function<void()> onFrame, onDraw;
  std::string text;  // on the console
  // Spark-and-smear draws are checked against a simulation from zero pages.
  fixture::ReferenceSmear smear;
  // The reference swaps the two pointers on each pass, as the show swaps its pages. They point
  // into this object, so a copied Watched would still draw into the pages of the one it came from.
  fixture::PageBytes smearA = fixture::MakePage(), smearB = fixture::MakePage();
  fixture::PageBytes* smearP = &smearA;
  fixture::PageBytes* smearQ = &smearB;

  void console(std::string_view t) override { text += t; }
  // A record holds one kind of event, and get_if gives null for the others, so records other than
  // frames and draws are ignored.
  void trace(const pc::TraceRecord& record, pc::Time) override {
    if (const auto* f = std::get_if<pc::TraceFrame>(&record)) watchFrame(*f);
    if (const auto* d = std::get_if<pc::TraceDraw>(&record)) watchDraw(*d);
  }

  // Picture numbers count from 1, with 0 for none: 2 gives Pictures[1].Pixels, 0 gives null.
  static Page PictureOf(std::uint8_t n) { return n ? Pictures[n - 1].Pixels : nullptr; }

  void watchFrame(const pc::TraceFrame& f) {
    // Recorded before onFrame runs, so what a test changes in its callback cannot alter the record
    // of that same frame.
    frames.push_back({f.count, pc::Machine::current().now(), f.order, f.mode, PictureOf(f.picture), f.rotation});
    if (onFrame) onFrame();
  }

  void watchDraw(const pc::TraceDraw& drawn) {
    Page picture = PictureOf(drawn.picture);
    // screenMatches starts true and is overwritten by the branches below, so a draw in a mode
    // without a branch counts as matching.
    DrawSeen d{drawn.count, drawn.mode, picture, drawn.time, drawn.stepX, drawn.stepY, true};
    if (drawn.mode == Zoom) {
      std::vector<std::uint8_t> want(64000);
      fixture::ReferenceDrawZoom(picture, drawn.stepX, drawn.stepY, want.data());
      d.screenMatches = std::memcmp(want.data(), drawn.screen, 64000) == 0;
    } else if (drawn.mode == SparkAndSmear) {
      // The simulation carries its seed and pages from one smear draw to the next. It has to run
      // once for each, in order: a skipped or repeated draw would make the later comparisons fail
      // too.
      smear.Frame(smearP, smearQ, drawn.time);
      d.screenMatches = std::memcmp(smear.screen.data(), drawn.screen, 64000) == 0;
    } else if (drawn.mode == StillPicture) {
      d.screenMatches = std::memcmp(picture, drawn.screen, 64000) == 0;
    }
    draws.push_back(d);
    if (onDraw) onDraw();
  }
};

// Read from the machine before Show returns, because the show and its machine are destroyed there.
struct Outcome {
  pc::RunResult result;
  std::string console;
  std::uint8_t mode;
  bool keyWaiting;
  bool clockGivenBack;
  int openFiles;
};

// The show without a card: the pictures and the clocks are what these runs look at.
Outcome Show(const ScratchDir& dir, Watched& run, double seconds, double keyAt = -1) {
  host::Show show({dir.path(), std::nullopt}, run);
  pc::Machine& m = show.machine();
  m.setTimeLimit(pc::secondsToTime(seconds));
  // Zero is a real time, a key pressed at the very start, so only a negative value means no key.
  if (keyAt >= 0) m.pressKeyAt(pc::secondsToTime(keyAt));
  Outcome o;
  o.result = show.run();
  o.console = run.text;
  o.mode = m.vga().mode();
  // The BIOS keyboard buffer is a ring: head equal to tail means empty. A key that the show
  // noticed but did not read still counts as waiting.
  o.keyWaiting = m.bios().word(pc::Bios::kKeyHead) != m.bios().word(pc::Bios::kKeyTail);
  // Vector 8 is the timer interrupt, so this tells whether the BIOS clock handler is back in place
  // after the run.
  o.clockGivenBack = m.vector(8) == &pc::Machine::biosClockHandler;
  o.openFiles = m.dos().openFiles();
  return o;
}

const char* const kSignOff =
    "Retrace: a real-time show for VGA and wavetable sound.\n"
    "Copyright (C) 2026 the Retrace authors. All rights reserved.\n";

TEST(Show, MissingPictureEndsInTextModeSilently) {
  ScratchDir dir;
  dir.WritePictures(2);  // no "e.tga"
  Watched run;
  Outcome o = Show(dir, run, 5);
  EXPECT_FALSE(o.result.timedOut);
  EXPECT_EQ(o.result.exitCode, 0);
  EXPECT_EQ(o.console, "");
  EXPECT_EQ(o.mode, 3);
  EXPECT_TRUE(o.clockGivenBack);
  EXPECT_EQ(o.openFiles, 0);
  EXPECT_TRUE(run.frames.empty());
}

TEST(Show, KeyDuringLoadingDrawsOneFrameThenQuitsWithoutSignOff) {
  ScratchDir dir;
  dir.WritePictures();
  Watched run;
  Outcome o = Show(dir, run, 5, 0);
  EXPECT_FALSE(o.result.timedOut);
  EXPECT_EQ(o.result.exitCode, 0);
  EXPECT_EQ(o.console, "");
  EXPECT_EQ(o.mode, 3);
  EXPECT_TRUE(o.keyWaiting);
  EXPECT_TRUE(o.clockGivenBack);
  ASSERT_EQ(run.draws.size(), 1u);
  // The clock has already moved one step of 0.7 when the first frame is drawn, so no draw happens
  // at time 0.
  EXPECT_GE(run.draws[0].time, 0.7);
}

TEST(Show, RunsFrameByFrameAndEndsWhenTheOrderPassesFourteen) {
  ScratchDir dir;
  dir.WritePictures();
  Watched run;
  // No player runs: the test moves the song position from the frame callback, as it would.
  run.onFrame = [&] {
    // Draw 300 still belongs to the old order. The change shows from draw 301 on, which is why the
    // checks below split at 300.
    if (FrameCount == 300) CurrentOrder = 14;
    if (FrameCount == 310) CurrentOrder = 15;
  };
  Outcome o = Show(dir, run, 60);
  EXPECT_FALSE(o.result.timedOut);
  EXPECT_EQ(o.result.exitCode, 0);
  EXPECT_EQ(o.console, kSignOff);
  EXPECT_EQ(o.mode, 3);
  EXPECT_FALSE(o.keyWaiting);
  EXPECT_TRUE(o.clockGivenBack);
  EXPECT_EQ(FrameSlot, 1);

  // One callback per displayed frame, each the same time after its retrace start.
  ASSERT_GT(run.frames.size(), 300u);
  const FrameSeen& first = run.frames.front();
  const FrameSeen& last = run.frames.back();
  const double seconds = pc::timeToSeconds(last.at - first.at);
  // N callbacks enclose N - 1 gaps: 301 of them at 70.086 Hz would span 300 gaps, about 4.28
  // seconds.
  EXPECT_NEAR((static_cast<double>(run.frames.size()) - 1) / seconds, 70.086, 0.01);
  for (std::size_t i = 1; i < run.frames.size(); ++i) {
    // The average above could hide uneven frames, so each gap is also measured in retrace periods.
    // The tolerance of 1e-4 is about 1.4 microseconds.
    const double gap = pc::timeToSeconds(run.frames[i].at - run.frames[i - 1].at) * 70.086;
    ASSERT_NEAR(gap, 1.0, 1e-4) << "callback " << run.frames[i].n;
  }

  // Every frame after start-up is drawn once, for its own count and clock.
  ASSERT_EQ(run.draws.back().n, last.n);
  // If the first draw had count 5, four callbacks fell in start-up, and that draw's clock must
  // read 0.7 * (5 - 4).
  const std::uint32_t before = run.draws.front().n - 1;  // callbacks during start-up
  ASSERT_EQ(run.draws.size(), last.n - before);
  for (std::size_t i = 0; i < run.draws.size(); ++i) {
    const DrawSeen& d = run.draws[i];
    ASSERT_EQ(d.n, before + 1 + i);
    ASSERT_NEAR(d.time, 0.7 * static_cast<double>(d.n - before), 1e-9);
    if (d.n <= 300) {
      ASSERT_EQ(d.mode, Zoom) << d.n;
      ASSERT_EQ(d.picture, Pictures[1].Pixels);
      const double u = d.time * d.time;
      // Steps are 16.16 fixed point, 65536 being one source pixel per screen pixel. At time 0.7, u
      // is 0.49 and stepX is 51472, about 0.79 of a pixel, so the picture appears enlarged.
      ASSERT_EQ(d.stepX, std::lround(35000 * std::sin(u) + 35000));
      ASSERT_EQ(d.stepY, std::lround(45000 * std::sin(u * 1.236156) + 45000));
      ASSERT_TRUE(d.screenMatches) << d.n;
    } else {
      ASSERT_EQ(d.mode, StillPicture) << d.n;  // order 14, and 15 as the show ends
      ASSERT_EQ(d.picture, Pictures[3].Pixels);
    }
  }
  EXPECT_EQ(run.draws.back().n, 310u);
}

// A module of 16 orders at a fast pace: every order but one empty, order 4 striking
// instruments 1 and then 10.
TEST(Show, PlaysAModuleToItsEndDrawingWhatTheDirectorChose) {
  ScratchDir dir;
  dir.WritePictures();
  playertest::Song song = playertest::FastSong(playertest::PackRows({}), 16, 10, playertest::Sample());
  song.patterns.push_back(playertest::PackRows(
      {{0, {playertest::Event{0, 0x40, 1}}}, {32, {playertest::Event{1, 0x40, 10}}}}));
  // The pattern just added is number 1, named by the fifth entry, order 4. The closing 255 marks
  // the end of the list.
  song.orders = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255};
  fixture::WriteFile(dir / "happo.s3m", song.bytes());
  Watched run;
  Outcome o = Show(dir, run, 60);
  EXPECT_FALSE(o.result.timedOut);
  EXPECT_EQ(o.result.exitCode, 0);
  EXPECT_EQ(o.console, kSignOff);
  EXPECT_EQ(o.mode, 3);
  EXPECT_TRUE(o.clockGivenBack);

  // Without this check a run that drew nothing would pass the loop below.
  ASSERT_FALSE(run.draws.empty());
  for (const DrawSeen& d : run.draws) ASSERT_TRUE(d.screenMatches) << "draw " << d.n << " mode " << d.mode;
  int previousOrder = 0, flashesOfPicture1 = 0, zoomsOfPicture3 = 0;
  std::int16_t previousRotation = 0;
  for (const FrameSeen& f : run.frames) {
    ASSERT_GE(f.order, previousOrder);
    // Turns the pointer back into a picture number. A null pointer also comes out as 4, which does
    // no harm in smear frames, where the number is not looked at.
    const int picture = f.picture == Pictures[0].Pixels ? 1 : f.picture == Pictures[1].Pixels ? 2
                        : f.picture == Pictures[2].Pixels ? 3 : 4;
    // The two special cases of order 4 must come first: the branch for orders up to 13 would
    // otherwise demand the smear for them.
    if (f.order == 4 && f.mode == StillPicture && picture == 1) {
      ++flashesOfPicture1;
    } else if (f.order == 4 && f.mode == Zoom && picture == 3) {
      ++zoomsOfPicture3;
    } else if (f.order <= 2) {
      ASSERT_EQ(f.mode, Zoom) << f.n;
      ASSERT_EQ(picture, 2) << f.n;
    } else if (f.order <= 13) {
      ASSERT_EQ(f.mode, SparkAndSmear) << f.n;
    } else {
      ASSERT_EQ(f.mode, StillPicture) << f.n;
      ASSERT_EQ(picture, 4) << f.n;
      ASSERT_EQ(f.rotation, 0);
    }
    if (f.order == 7 || f.order == 8) {
      // The rotation goes 0, 1, 2, 0 by one step per frame. previousRotation is kept for all
      // orders, so the first frame of order 7 is checked against the last one before it.
      ASSERT_EQ(f.rotation, (previousRotation + 1) % 3) << f.n;
    }
    previousOrder = f.order;
    previousRotation = f.rotation;
  }
  EXPECT_EQ(previousOrder, 15);
  // Exact counts over the whole run: one still frame of picture 1 and six zoom frames of picture
  // 3. An effect that is absent or lasts a frame too long fails here.
  EXPECT_EQ(flashesOfPicture1, 1);
  EXPECT_EQ(zoomsOfPicture3, 6);
}

TEST(Show, GradientPaletteHoldsTheListedValues) {
  MakeGradientPalette();
  const Palette& g = GradientPalette;
  auto rgb = [&](int i) { return std::array<int, 3>{g.Entry[i].Red, g.Entry[i].Green, g.Entry[i].Blue}; };
  EXPECT_EQ(rgb(0), (std::array<int, 3>{0, 0, 0}));
  // Exact arithmetic would give 35 * 9 / 63 = 5, but the listed red is 4, so the loop below leaves
  // this entry out.
  EXPECT_EQ(rgb(9), (std::array<int, 3>{4, 0, 0}));
  EXPECT_EQ(rgb(63), (std::array<int, 3>{35, 25, 25}));
  for (int i = 64; i < 256; ++i) ASSERT_EQ(rgb(i), (std::array<int, 3>{31, 31, 31})) << i;
  // Every other entry is the exact truncation of 35x and 25x^2, x = i/63.
  for (int i = 1; i < 64; ++i) {
    if (i == 9) continue;
    // Multiplying before the integer division keeps the truncation exact: entry 32 has red 1120 /
    // 63 = 17 and green and blue 25600 / 3969 = 6.
    ASSERT_EQ(rgb(i), (std::array<int, 3>{35 * i / 63, 25 * i * i / 3969, 25 * i * i / 3969})) << i;
  }
}

// The show keeps its state in globals, so a second run repeats the first only if whatever affects
// the steps is set up afresh.
TEST(Show, SeveralRunsInOneProcessBehaveAlike) {
  ScratchDir dir;
  dir.WritePictures();
  std::vector<std::vector<std::int32_t>> steps;
  for (int n = 0; n < 2; ++n) {
    Watched run;
    Outcome o = Show(dir, run, 10, 1.5);
    EXPECT_EQ(o.result.exitCode, 0);
    EXPECT_FALSE(o.result.timedOut);
    std::vector<std::int32_t> s;
    for (const DrawSeen& d : run.draws) s.push_back(d.stepX);
    steps.push_back(s);
  }
  // The key at 1.5 seconds leaves room for about 105 retraces, some of which pass during start-up.
  EXPECT_GT(steps[0].size(), 90u);
  EXPECT_EQ(steps[0], steps[1]);
}

}  // namespace
