#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <thread>

#include "host/view/view_clock.h"
#include "app/window/sound.h"
#include "app/window/window.h"
#include "host_tools.h"

namespace {

std::vector<std::int16_t> Tone(double hz, double rate, std::size_t frames, double amplitude = 12000) {
  std::vector<std::int16_t> s(2 * frames);
  for (std::size_t i = 0; i < frames; ++i)
    s[2 * i] = s[2 * i + 1] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate)));
  return s;
}

TEST(WindowFineRate, AtAStepOfOneEveryFramePassesUnchangedWhateverTheChunks) {
  window::FineRate f;
  auto in = Tone(1000, 48000, 5000);
  std::vector<std::int16_t> out;
  for (std::size_t at = 0, n = 1; at < 5000; at += n, n = n * 3 % 997 + 1)
    f.process(in.data() + 2 * at, std::min(n, 5000 - at), out);
  ASSERT_GE(out.size(), in.size() - 4);  // the last two frames wait for what follows them
  EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin()));
}

// A step off one changes how many frames come out, and what comes out is the same sound
// read at the new spacing: a clean tone stays clean.
TEST(WindowFineRate, OtherStepsResampleCleanly) {
  for (double step : {0.98, 0.995, 1.003, 1.02}) {
    window::FineRate f;
    f.setStep(step);
    auto in = Tone(1000, 48000, 48000);
    std::vector<std::int16_t> out;
    for (std::size_t at = 0; at < 48000; at += 480) f.process(in.data() + 2 * at, 480, out);
    EXPECT_NEAR(double(out.size() / 2), 48000 / step, 3) << step;
    double worst = 0;
    for (std::size_t k = 0; k < out.size() / 2; ++k) {
      double want = 12000 * std::sin(2 * std::numbers::pi * 1000 * (double(k) * step) / 48000);
      worst = std::max(worst, std::abs(out[2 * k] - want));
    }
    EXPECT_LT(worst, 12000 * 1e-3) << "step " << step;  // 60 dB below the tone
  }
}

class WindowSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", (tmp_ / "device.raw").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("SDL_AUDIODRIVER");
    ::unsetenv("SDL_DISKAUDIOFILE");
  }
  TempDir tmp_;
};

// The whole path to a device: a tone at the card's rate comes out of SDL's disk driver at
// the device's rate, the same tone at the same level.
TEST_F(WindowSoundTest, TheCardsToneReachesTheDevice) {
  constexpr double kCardRate = 44100, kHz = 441;
  auto tone = Tone(kHz, kCardRate, std::size_t(kCardRate * 1.5));
  {
    window::Sound sound(0.0);  // at the card's own level
    EXPECT_EQ(sound.deviceRate(), 48000);
    EXPECT_NEAR(sound.latency(), double(sound.targetFill() + std::size_t(sound.deviceFrames())) / 48000, 1e-9);
    sound.rate(kCardRate);
    sound.start();
    // A frame's worth at a time whenever the queue is below its target, as the machine
    // keeps it.
    for (std::size_t at = 0; at + 630 <= tone.size() / 2;) {
      if (sound.queued() > sound.targetFill()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      sound.frames(tone.data() + 2 * at, 630);
      sound.steer();
      at += 630;
    }
    sound.drain();
  }
  auto bytes = ReadBytes(tmp_ / "device.raw");
  std::vector<std::int16_t> left;
  for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) left.push_back(std::int16_t(bytes[i] | bytes[i + 1] << 8));
  // The longest stretch of tone: a busy test machine may starve the queue now and then,
  // and the device plays silence for what is missing.
  std::size_t best = 0, bestFrom = 0;
  for (std::size_t i = 0, from = 0, quiet = 0; i < left.size(); ++i) {
    quiet = std::abs(left[i]) < 100 ? quiet + 1 : 0;
    if (quiet >= 8) from = i + 1;
    if (i + 1 - from > best) best = i + 1 - from, bestFrom = from;
  }
  ASSERT_GE(best, 9600u) << "no fifth of a second of tone reached the device";
  int crossings = 0, peak = 0;
  for (std::size_t i = bestFrom + 1; i < bestFrom + best; ++i) {
    crossings += (left[i - 1] < 0) != (left[i] < 0);
    peak = std::max(peak, std::abs(int(left[i])));
  }
  // The disk driver keeps no clock, so the steer may have bent the pitch by up to 2 %.
  EXPECT_NEAR(crossings / 2.0 / (double(best) / 48000), kHz, kHz * 0.03);
  EXPECT_NEAR(peak, 12000, 400);
}

TEST(WindowSoundUnavailable, SaysWhatFailed) {
  ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  try {
    window::Sound sound;
    ADD_FAILURE() << "opened a sound device that does not exist";
  } catch (const window::Unavailable& e) {
    EXPECT_NE(std::string(e.what()).find("sound device"), std::string::npos) << e.what();
  }
  ::unsetenv("SDL_AUDIODRIVER");
}

}  // namespace

namespace {

// The window's clock, the viewer's once live.
TEST(ViewClock, LiveItReadsTheHostClockEverySixtyFourthAccessAndCatchesUpInIdle) {
  view::ViewClock clock;
  clock.goLive(0);
  pc::Time t = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (unsigned i = 1; i < view::ViewClock::kAccessesPerReading; ++i) {
    t = clock.afterAccess(t, pc::kBusAccessCost);
    ASSERT_EQ(t, i * pc::kBusAccessCost) << "access " << i << " should only cost its time";
  }
  t = clock.afterAccess(t, pc::kBusAccessCost);
  EXPECT_GE(t, pc::secondsToTime(0.005)) << "the 64th access brings the host's clock in";
  pc::Time woke = clock.idleUntil(t, t + pc::secondsToTime(0.002));
  EXPECT_GE(woke, t + pc::secondsToTime(0.002));
}

}  // namespace
