// The page's host, run natively with a speaker that plays in step with the waits: the show
// paces itself by what has been played, draws each frame once it is heard, takes keys from
// the page and stops when the page asks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "host/run/run_show.h"
#include "host/web/page_host.h"

namespace {

constexpr double kRate = 48000;

// Plays as the waits go by: each wait a refresh of a 60 Hz display, its sound played, and
// heard 20 ms later. At each wait the page draws, as its frame loop would between turns.
class StepSpeaker final : public web::Speaker {
 public:
  void play(const float*, std::size_t frames) override { posted += static_cast<double>(frames); }
  double played() const override { return played_; }
  double heard() const override { return std::max(0.0, played_ - 0.020 * kRate); }
  void wait() override {
    ++waits;
    played_ = std::min(posted, played_ + kRate / 60);
    if (onWait) onWait();
  }

  double posted = 0;
  int waits = 0;
  std::function<void()> onWait;

 private:
  double played_ = 0;
};

struct PagedShow {
  StepSpeaker speaker;
  web::PageHost page{speaker, kRate};
  host::Show show{host::ShowSetup(SHOWGEN_SHOW_DIR), page, std::make_unique<web::PacedTime>(page)};
  PagedShow() { page.watch(show.machine()); }
};

TEST(PageHost, PacesByTheSoundPlayedAndDrawsEachFrameOnceHeard) {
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
  EXPECT_LT(worstLead, (web::PageHost::kLead + 0.02) * kRate) << worstLead / kRate;
  // Ten seconds of sound made, and the frames drawn in order, none twice, most of them.
  EXPECT_NEAR(s.speaker.posted, 10 * kRate, 0.05 * kRate);
  ASSERT_GT(drawn.size(), 500u);
  for (std::size_t i = 1; i < drawn.size(); ++i) EXPECT_LT(drawn[i - 1], drawn[i]);
}

TEST(PageHost, AKeyEndsTheShowAndAStopEndsTheRun) {
  {
    PagedShow s;
    s.speaker.onWait = [&] {
      if (s.show.machine().now() > pc::secondsToTime(3)) s.page.press(0x3920);  // Space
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

}  // namespace
