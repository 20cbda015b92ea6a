// The page's outlet on its stage, run natively with a speaker that plays in step with the waits: the show
// paces itself by what has been played, draws each frame once it is heard, takes keys from
// the page and stops when the page asks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "demo_fixtures.h"
#include "host/run/run_show.h"
#include "app/web/page_host.h"
#include "host/stage/stage.h"
#include "host/view/marks.h"
#include "host/view/viewer.h"

namespace {

constexpr double kRate = 48000;

// Plays as the waits go by: each wait a refresh of a 60 Hz display, its sound played, and
// heard 20 ms later. At each wait the page draws, as its frame loop would between turns.
class StepSpeaker final : public web::Speaker {
 public:
  void play(const float* samples, std::size_t frames) override {
    posted += static_cast<double>(frames);
    if (keep) heardSamples.insert(heardSamples.end(), samples, samples + 2 * frames);
  }
  // As the worklet does at a seek: what is queued goes unplayed, and the count starts again.
  void flush() override {
    before_ += played_;
    if (keep) heardSamples.resize(2 * static_cast<std::size_t>(before_));
    flushedAt.push_back(before_);
    posted = played_ = 0;
  }
  double played() const override { return played_; }
  double heard() const override { return std::max(0.0, played_ - 0.020 * kRate); }
  void wait() override {
    ++waits;
    if (!paused) played_ = std::min(posted, played_ + kRate / refreshHz);
    if (onWait) onWait();
  }

  double posted = 0;
  int waits = 0;
  bool paused = false;  // the page's sound stands still
  double refreshHz = 60;
  std::function<void()> onWait;
  bool keep = false;
  std::vector<float> heardSamples;  // what the worklet plays, when kept (flushes drop the rest)
  std::vector<double> flushedAt;    // where in it each flush came

 private:
  double played_ = 0;
  double before_ = 0;  // frames played before the last flush
};

struct PagedShow {
  StepSpeaker speaker;
  web::PageOutlet page{speaker, kRate};
  host::Stage stage{page};
  host::Show show{host::ShowSetup(SHOWGEN_SHOW_DIR), stage, page.time()};
  PagedShow() { stage.watch(show.machine()); }
};

TEST(PageOutlet, PacesByTheSoundPlayedAndDrawsEachFrameOnceHeard) {
  PagedShow s;
  std::vector<std::uint64_t> drawn;
  double worstLead = 0;
  s.speaker.onWait = [&] {
    // Loading runs ahead without waiting for a frame: from the first second on, steady.
    if (s.show.machine().now() > pc::secondsToTime(1)) worstLead = std::max(worstLead, s.speaker.posted - s.speaker.played());
    while (const web::ShownFrame* f = s.page.frameToDraw(0)) {
      ASSERT_LE(f->soundAt, s.speaker.heard());
      drawn.push_back(f->number);
    }
  };
  s.show.machine().setTimeLimit(pc::secondsToTime(10));
  const pc::RunResult result = s.show.run();
  s.page.finish();
  EXPECT_TRUE(result.timedOut);
  EXPECT_GT(s.speaker.waits, 100);
  // Never more than the lead and a frame ahead of what has been played.
  EXPECT_LT(worstLead, (web::PageOutlet::kLead + 0.02) * kRate) << worstLead / kRate;
  // Ten seconds of sound made, and the frames drawn in order, none twice, most of them.
  EXPECT_NEAR(s.speaker.posted, 10 * kRate, 0.05 * kRate);
  ASSERT_GT(drawn.size(), 500u);
  for (std::size_t i = 1; i < drawn.size(); ++i) EXPECT_LT(drawn[i - 1], drawn[i]);
}

#ifdef RETRACE_RECORD
// What the page gives its worklet is the recorder's WAV, sample for sample: the same machine
// in virtual time, the same sound path.
TEST(PageOutlet, ItsSoundIsTheRecordersSampleForSample) {
  fixture::ScratchDir dir;
  const std::filesystem::path wav = dir.path() / "page.wav";
  ASSERT_EQ(std::system((std::string(RETRACE_RECORD) + " " + SHOWGEN_SHOW_DIR + " --quiet --seconds 6 --wav " +
                         wav.string() + " >/dev/null 2>&1").c_str()), 0);
  std::ifstream f(wav, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 44u + 4 * 5 * 48000);
  PagedShow s;
  s.speaker.keep = true;
  s.show.machine().setTimeLimit(pc::secondsToTime(5.5));
  s.show.run();
  s.page.finish();
  const std::size_t frames = 5 * 48000;
  ASSERT_GE(s.speaker.heardSamples.size(), 2 * frames);
  std::size_t loud = 0;
  for (std::size_t i = 0; i < 2 * frames; ++i) {
    const auto recorded = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[44 + 2 * i]) | bytes[44 + 2 * i + 1] << 8);
    ASSERT_EQ(std::lrint(s.speaker.heardSamples[i] * 32768), recorded) << "frame " << i / 2;
    loud += std::abs(recorded) > 1000;
  }
  EXPECT_GT(loud, frames / 10) << "the show's music, not silence";
}
#endif

TEST(PageOutlet, AKeyEndsTheShowAndAStopEndsTheRun) {
  {
    PagedShow s;
    s.speaker.onWait = [&] {
      if (s.show.machine().now() > pc::secondsToTime(3)) s.stage.press(0x3920);  // Space
    };
    s.show.machine().setTimeLimit(pc::secondsToTime(30));
    const pc::RunResult result = s.show.run();
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_LT(pc::timeToSeconds(result.endTime), 4);
  }
  {
    PagedShow s;
    s.speaker.onWait = [&] {
      if (s.show.machine().now() > pc::secondsToTime(2)) s.page.stop();
    };
    s.show.machine().setTimeLimit(pc::secondsToTime(30));
    const pc::RunResult result = s.show.run();
    EXPECT_TRUE(result.stopped);
    EXPECT_LT(pc::timeToSeconds(result.endTime), 3);
  }
}

// Frames given to the page by hand, each after a tenth of a second of the card's sound, to
// a speaker that has heard what the test says.
struct HandFed {
  struct Ear final : web::Speaker {
    void play(const float*, std::size_t) override {}
    double played() const override { return heard_; }
    double heard() const override { return heard_; }
    void wait() override {}
    void flush() override { heard_ = 0; }
    double heard_ = 0;
  } ear;
  web::PageOutlet page{ear, kRate};
  std::array<std::uint8_t, 768> dac{};
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(pc::kScreenBytes);
  std::vector<std::int16_t> quiet = std::vector<std::int16_t>(2 * 4410);
  HandFed() { page.soundRate(44100); }
  void display(std::uint64_t number) {
    page.sound(quiet.data(), quiet.size() / 2);
    page.picture(pc::Frame{number, 0, 0x13, pixels.data(), &dac});
  }
  std::uint64_t drawn() {
    const web::ShownFrame* f = page.frameToDraw(0);
    return f ? f->number : 0;
  }
};

TEST(PageOutlet, APausedSeekDrawsTheFrameItLandsOnAndARestartForgetsTheFramesBefore) {
  HandFed h;
  h.display(1);
  h.display(2);
  EXPECT_EQ(h.drawn(), 0u) << "nothing heard yet";
  h.page.drawAtOnce(5);
  h.display(4);
  EXPECT_EQ(h.drawn(), 0u) << "a frame before the one sought";
  h.display(5);
  h.display(6);
  EXPECT_EQ(h.drawn(), 5u);
  EXPECT_EQ(h.drawn(), 0u) << "after it, the sound leads again";
  h.ear.heard_ = 60 * kRate;
  EXPECT_EQ(h.drawn(), 6u);
  h.display(7);
  h.page.resume();
  EXPECT_EQ(h.drawn(), 0u) << "a frame of the run before";
  h.display(8);
  EXPECT_EQ(h.drawn(), 8u);
}

// The page's viewer as its script drives it, natively: the page's entry points seek as
// SeekTo does (a run ended for a seek back, a frame drawn at once while paused), and a
// refresh draws what frameToDraw gives.
struct PagedViewer {
  StepSpeaker speaker;
  web::PageOutlet page{speaker, kRate};
  host::ShowSetup setup{SHOWGEN_SHOW_DIR};
  view::Viewer viewer{view::MapShow(setup)};
  host::Stage stage{page, &viewer};
  std::uint64_t shown = 0;
  std::vector<std::uint64_t> drawn;
  // At each refresh, after the frame is drawn: what the page does then.
  std::function<void(int refresh)> script;
  int refresh = 0;

  PagedViewer() {
    speaker.onWait = [this] {
      if (const web::ShownFrame* f = page.frameToDraw(0)) {
        shown = f->number;
        drawn.push_back(f->number);
      }
      if (stage.replay() && stage.replay()->show() && !stage.replay()->restarting()) script(refresh++);
    };
  }
  void command(view::Command c) {
    stage.act({c});
    page.setPaused(viewer.paused());
  }
  pc::RunResult run() {
    const pc::RunResult r = stage.run(setup, [this] { return page.time(); });
    page.finish();
    return r;
  }
};

TEST(PageViewer, FrameStepsWhilePausedEachMoveOneFrameAheadOrBack) {
  PagedViewer v;
  // Paused after two seconds, then . . . , , , one every 20 refreshes, and two , pressed
  // before the first has landed: the frame shown after each.
  using C = view::Command;
  const std::vector<C> steps[] = {{C::StepForward}, {C::StepForward}, {C::StepForward}, {C::StepBack},
                                  {C::StepBack},    {C::StepBack},    {C::StepBack, C::StepBack}};
  std::uint64_t pausedAt = 0;
  std::vector<std::uint64_t> after;
  int pausedRefresh = -1;
  std::uint64_t resumedAt = 0, playedOn = 0;
  v.script = [&](int refresh) {
    if (pausedRefresh < 0) {
      if (v.shown < 140) return;
      v.command(view::Command::Pause);
      v.speaker.paused = true;
      pausedRefresh = refresh;
      return;
    }
    const int since = refresh - pausedRefresh;
    if (since == 20) pausedAt = v.shown;
    if (since % 20 == 19 && since > 20 && after.size() < std::size(steps)) after.push_back(v.shown);  // the frame shown before the next step
    const int step = since / 20 - 1;
    if (since % 20 == 0 && step >= 0 && step < static_cast<int>(std::size(steps)))
      for (C c : steps[step]) v.command(c);
    // Then it plays on from there.
    if (step == static_cast<int>(std::size(steps)) && since % 20 == 0) {
      v.command(view::Command::Pause);
      v.speaker.paused = false;
      resumedAt = v.shown;
    }
    if (step == static_cast<int>(std::size(steps)) + 3) {
      playedOn = v.shown;
      v.page.stop();
    }
  };
  const pc::RunResult r = v.run();
  EXPECT_TRUE(r.stopped);
  ASSERT_GT(pausedAt, 0u);
  const std::vector<std::uint64_t> want = {pausedAt + 1, pausedAt + 2, pausedAt + 3, pausedAt + 2,
                                           pausedAt + 1, pausedAt,     pausedAt - 2};
  EXPECT_EQ(after, want) << "paused at frame " << pausedAt;
  // 60 refreshes at 60 Hz: a second of the show, 70 frames, less the lead of sound queued
  // before the pause, heard first.
  EXPECT_GE(playedOn - resumedAt, 55u) << "resumed at " << resumedAt;
  EXPECT_LE(playedOn - resumedAt, 72u) << "resumed at " << resumedAt;
}

TEST(PageViewer, AStartAtAMomentDrawsTheFrameThereFirst) {
  PagedViewer v;
  v.speaker.refreshHz = 20;  // a slow display: several frames heard by each refresh
  const pc::Time at = pc::secondsToTime(30);
  v.viewer.seekTo(at);
  v.script = [&](int) {
    if (v.drawn.size() > 20) v.page.stop();
  };
  v.run();
  ASSERT_FALSE(v.drawn.empty());
  EXPECT_EQ(v.drawn.front(), view::FrameAtOrAfter(at));
}

#ifdef RETRACE_RECORD
// The recorder's WAV of the whole default show, as 16-bit samples.
const std::vector<std::int16_t>& RecordedShow() {
  static const std::vector<std::int16_t> samples = [] {
    fixture::ScratchDir dir;
    const std::filesystem::path wav = dir.path() / "show.wav";
    EXPECT_EQ(std::system((std::string(RETRACE_RECORD) + " " + SHOWGEN_SHOW_DIR + " --quiet --wav " + wav.string() +
                           " >/dev/null 2>&1").c_str()), 0);
    std::ifstream f(wav, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> out;
    for (std::size_t i = 44; i + 1 < bytes.size(); i += 2)
      out.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) | bytes[i + 1] << 8));
    return out;
  }();
  return samples;
}

// A seek while the show plays, ahead, back, to the start, a hop shorter than the warm-up:
// what the worklet plays after it is the recorder's sound of the moment on, with none of
// the old place's queued before it; compared from 0.1 s after the moment to the show's end.
TEST(PageViewer, AfterASeekTheWorkletPlaysTheRecordersSoundOfTheMoment) {
  const std::vector<std::int16_t>& wav = RecordedShow();
  ASSERT_GT(wav.size(), 2u * 100 * 48000);
  struct Case {
    double at, to;
  };
  for (const Case c : {Case{2.0, 47.0}, Case{30.0, 10.0}, Case{20.0, 0.0}, Case{60.0, 60.6}, Case{90.0, 111.5}}) {
    SCOPED_TRACE(testing::Message() << "at " << c.at << " s to " << c.to << " s");
    PagedViewer v;
    v.speaker.keep = true;
    bool sought = false;
    v.script = [&](int) {
      if (sought || v.shown < view::FrameAtOrAfter(pc::secondsToTime(c.at))) return;
      sought = true;
      v.stage.act({view::Command::SeekTo, 0, pc::secondsToTime(c.to)});
    };
    const pc::RunResult r = v.run();
    EXPECT_FALSE(r.stopped);
    ASSERT_TRUE(sought);
    ASSERT_EQ(v.speaker.flushedAt.size(), 1u);
    // The sound played from the flush on runs to the show's end: the recording's tail, give
    // or take the last frame the two ends round to. Where it matches is where it begins.
    const auto& heard = v.speaker.heardSamples;
    const std::size_t from = 2 * static_cast<std::size_t>(v.speaker.flushedAt.back());
    const std::size_t skip = 2 * static_cast<std::size_t>(0.1 * kRate);
    const std::size_t after = heard.size() - from;
    ASSERT_GT(after, skip + 2 * 48000u);
    ASSERT_LE(after, wav.size() + 8);
    const auto differing = [&](std::size_t start) {
      std::size_t n = 0;
      for (std::size_t i = skip; i < after && start + i < wav.size(); ++i) n += std::lrint(heard[from + i] * 32768) != wav[start + i];
      return n;
    };
    std::optional<std::size_t> start;
    for (std::size_t d = 0; d <= 16 && !start; d += 2)
      if (wav.size() + 8 >= after + d && differing(wav.size() + 8 - after - d) == 0) start = wav.size() + 8 - after - d;
    ASSERT_TRUE(start) << "the sound after the seek is nowhere the recording's tail; " << differing(wav.size() - after)
                       << " samples differ from it";
    const double landing = pc::timeToSeconds(pc::Vga::frameStart(view::FrameAtOrAfter(pc::secondsToTime(c.to))));
    EXPECT_NEAR(static_cast<double>(*start / 2) / kRate, landing, 0.001) << "the sound after the seek starts at the moment";
  }
}
#endif

}  // namespace
