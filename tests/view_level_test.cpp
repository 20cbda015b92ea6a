// The viewer's level: a pause or a resume fades over 10 ms with no step larger than the
// glide's, the sound resumes at the frame where it stopped, and the volume only turns it down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/view/level.h"

namespace {

constexpr int kRate = 48000, kFade = kRate / 100;  // 10 ms

// A player pulling 256 frames at a time from a source of a loud steady tone, each frame's
// left sample its index (mod 8000) so that a lost or repeated frame shows, the right one full.
struct Player {
  view::Level level{kRate};
  std::size_t taken = 0;
  std::vector<std::int16_t> out;  // what was played

  void pull(int buffers) {
    for (int b = 0; b < buffers; ++b) {
      std::int16_t buf[2 * 256] = {};
      const std::size_t n = level.wanted(256);
      for (std::size_t i = 0; i < n; ++i) {
        buf[2 * i] = static_cast<std::int16_t>(20000 + (taken + i) % 8000);
        buf[2 * i + 1] = 30000;
      }
      taken += n;
      level.apply(buf, n);
      out.insert(out.end(), buf, buf + 2 * 256);
    }
  }
};

int LargestStep(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
  int step = 0;
  for (std::size_t i = from + 1; i < to; ++i) step = std::max(step, std::abs(s[2 * i + 1] - s[2 * i - 1]));
  return step;
}

TEST(ViewLevel, PauseAndResumeFadeOver10msAndResumeWhereTheSoundStopped) {
  Player p;
  p.pull(4);
  const std::size_t pausedAt = p.out.size() / 2, takenBefore = p.taken;
  p.level.setPaused(true);
  p.pull(8);
  // Faded out within 10 ms, then silence; only the frames the fade played were taken.
  EXPECT_EQ(p.taken - takenBefore, static_cast<std::size_t>(kFade));
  for (std::size_t i = pausedAt + kFade; i < p.out.size() / 2; ++i) ASSERT_EQ(p.out[2 * i + 1], 0) << i;
  EXPECT_GT(p.out[2 * (pausedAt + kFade / 2) + 1], 10000) << "a fade, not a cut";
  const std::size_t resumedAt = p.out.size() / 2;
  p.level.setPaused(false);
  p.pull(8);
  // The glide's step is 30000 / 480, a sixtieth of what a cut would be.
  EXPECT_LE(LargestStep(p.out, pausedAt - 1, p.out.size() / 2), 30000 / kFade + 1);
  EXPECT_EQ(p.out[2 * (resumedAt + kFade) + 1], 30000) << "full again after 10 ms";
  // The left channel counts frames: after the fade in, it goes on from where it stopped.
  const std::size_t at = resumedAt + kFade + 10;
  EXPECT_EQ(p.out[2 * at], static_cast<std::int16_t>(20000 + (takenBefore + kFade + kFade + 10) % 8000));
}

TEST(ViewLevel, VolumeAndMuteGlideAndNeverRaiseTheSound) {
  for (int volume : {10, 7, 3, 0}) {
    Player p;
    p.level.setVolume(volume);
    p.pull(4);
    const float v = static_cast<float>(volume) / view::Level::kSteps;
    EXPECT_NEAR(p.out.back(), 30000 * v * v, 1.0) << volume;
    EXPECT_LE(*std::max_element(p.out.begin(), p.out.end()), 30000);
    EXPECT_LE(LargestStep(p.out, 0, p.out.size() / 2), 30000 / kFade + 1) << volume;
  }
  Player p;
  p.pull(2);
  p.level.setMuted(true);
  p.pull(4);
  EXPECT_EQ(p.out.back(), 0);
  EXPECT_EQ(p.taken, p.out.size() / 2) << "muted, the sound goes on";
  p.level.setVolume(view::Level::kSteps + 5);
  EXPECT_EQ(p.level.volume(), view::Level::kSteps);
}

}  // namespace
