// A run paced by its output without any sound to hear (the window without a sound device):
// the frames' length in silence goes to the output, whose clock then paces the run as the
// sound would, each frame shown once its time has been played.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "host/run/run_show.h"
#include "host/stage/pacer.h"
#include "host/stage/stage.h"
#include "pc/vga.h"

namespace {

constexpr double kRate = 48000;

// A clock that plays what it is given, a 60 Hz refresh a wait.
class Clock final : public host::Speaker {
 public:
  void play(const float* samples, std::size_t frames) override {
    for (std::size_t i = 0; i < 2 * frames; ++i) loud |= samples[i] != 0.0f;
    given += static_cast<double>(frames);
  }
  double played() const override { return played_; }
  double heard() const override { return played_; }
  void wait() override {
    played_ = std::min(given, played_ + kRate / 60);
    if (onWait) onWait();
  }

  double given = 0;
  bool loud = false;
  std::function<void()> onWait;

 private:
  double played_ = 0;
};

class Silent final : public host::Outlet {
 public:
  explicit Silent(host::Speaker& speaker) : pacer(speaker, kRate, {0.05, 0, 0, true}) {}
  void picture(const pc::Frame& f) override {
    pacer.keep(f);
    pacer.post();
  }
  void console(std::string_view) override {}
  host::Pacer pacer;
};

TEST(Pacer, WithoutSoundTheFramesLengthInSilencePacesTheRun) {
  Clock clock;
  Silent outlet(clock);
  host::Stage stage(outlet);
  host::Show show(host::ShowSetup(SHOWGEN_SHOW_DIR), stage, std::make_unique<host::PacedTime>(outlet.pacer));
  stage.watch(show.machine());
  double worstLead = 0;
  std::vector<std::uint64_t> shown;
  clock.onWait = [&] {
    // Loading runs ahead without waiting for a frame: from the first second on, steady.
    if (show.machine().now() > pc::secondsToTime(1)) worstLead = std::max(worstLead, clock.given - clock.played());
    while (const host::PacedFrame* f = outlet.pacer.frameToDraw(0)) {
      EXPECT_LE(f->soundAt, clock.heard());
      shown.push_back(f->number);
    }
  };
  show.machine().setTimeLimit(pc::secondsToTime(5));
  const pc::RunResult result = show.run();
  EXPECT_TRUE(result.timedOut);
  EXPECT_FALSE(clock.loud) << "silence, and nothing else";
  // As long as the frames went, from the first: five seconds, less the one under way.
  EXPECT_NEAR(clock.given, 5 * kRate, kRate * pc::timeToSeconds(pc::Vga::frameStart(1)) + 1);
  EXPECT_LE(worstLead, 0.05 * kRate + kRate * pc::timeToSeconds(pc::Vga::frameStart(1)) + 1);
  ASSERT_GT(shown.size(), 250u);
  for (std::size_t i = 1; i < shown.size(); ++i) ASSERT_LT(shown[i - 1], shown[i]);
}

}  // namespace
