#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <thread>

#include "app/window/sound.h"
#include "app/window/window.h"
#include "device_sound.h"
#include "host_tools.h"

namespace {

std::vector<std::int16_t> Tone(double hz, double rate, std::size_t frames, double amplitude = 12000) {
  std::vector<std::int16_t> s(2 * frames);
  for (std::size_t i = 0; i < frames; ++i)
    s[2 * i] = s[2 * i + 1] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate)));
  return s;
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

// What is played reaches the device as it is, in order, and what the device has taken is
// counted as it goes; a cut fades out what is queued and lets the rest go, counted as taken.
TEST_F(WindowSoundTest, WhatIsPlayedReachesTheDeviceAsItIsAndACutLetsTheQueueGo) {
  const auto tone = Tone(441, 48000, 48000);
  std::size_t given = 0;
  {
    window::Sound sound;
    EXPECT_EQ(sound.deviceRate(), 48000);
    sound.start();
    EXPECT_EQ(sound.played(), 0.0) << "nothing taken before anything is played";
    // A displayed frame's worth at a time while less than the window's lead is queued, as
    // the window's run keeps it.
    const double lead = window::kWindowLead * 48000;
    for (std::size_t at = 0; at + 686 <= tone.size() / 2;) {
      if (static_cast<double>(given) - sound.played() > lead) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      EXPECT_LE(sound.heard(), sound.played());
      sound.play(tone.data() + 2 * at, 686);
      given += 686;
      at += 686;
    }
    sound.drain();
    EXPECT_EQ(sound.played(), static_cast<double>(given));
    EXPECT_EQ(sound.dropped(), 0u);
    // More than the device's buffer queued at once, then cut: what is left of it goes, and
    // counts as taken.
    sound.play(tone.data(), 4096);
    sound.cut();
    EXPECT_EQ(sound.queued(), 0u);
    EXPECT_EQ(sound.played(), static_cast<double>(given + 4096));
  }
  const std::vector<std::int16_t> device = Samples16(ReadBytes(tmp_ / "device.raw"));
  const Played p = PlayedFrom(device, 0, tone.data(), given);
  EXPECT_EQ(p.matched, given) << "the device played otherwise from frame " << p.matched << " on";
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
