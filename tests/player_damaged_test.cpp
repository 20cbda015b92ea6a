// Damaged copies of a busy module: whatever the bytes say, the player neither crashes nor
// hangs, and its voice bookkeeping stays true tick after tick.
#include <random>

#include "player_fixture.h"

namespace {

using namespace playertest;

void CheckInvariants(int tick) {
  for (std::uint8_t c = 0; c < 32; ++c) {
    const ChannelState& ch = Channels[c];
    ASSERT_TRUE(ch.Voice == NoVoice || (ch.Voice < PlayerVoices && VoiceOwner[ch.Voice] == c))
        << "channel " << int(c) << " voice " << int(ch.Voice) << " tick " << tick;
    ASSERT_LE(ch.Volume, 64) << "channel " << int(c) << " tick " << tick;
  }
  for (std::uint8_t v = 0; v < PlayerVoices; ++v)
    ASSERT_TRUE(VoiceOwner[v] < 32 || VoiceOwner[v] == FreeVoice) << int(v);
}

TEST(PlayerDamaged, NeitherCrashesNorHangsAndKeepsItsVoicesStraight) {
  const std::vector<std::uint8_t> good = BusySong().bytes();
  std::mt19937 random(20240601);
  for (int variant = 0; variant < 120; ++variant) {
    std::vector<std::uint8_t> file = good;
    if (variant % 4 == 3) {
      file.resize(96 + random() % (file.size() - 96));
    } else {
      int changes = 1 + static_cast<int>(random() % 24);
      for (int i = 0; i < changes; ++i) {
        // Mostly past the tag, so that most copies are still taken for modules.
        std::size_t at = variant % 3 ? 48 + random() % (file.size() - 48) : random() % file.size();
        file[at] = static_cast<std::uint8_t>(random());
      }
    }
    Rig rig(file);
    rig.machine().setTimeLimit(pc::secondsToTime(120));
    pc::RunResult r = rig.Play([&] {
      for (int t = 0; t < 1500; ++t) {
        PlayerTick();
        CheckInvariants(t);
        if (HasFatalFailure()) return;
      }
      for (const pc::TraceNote& n : Notes) {
        ASSERT_LE(n.volume, 64);
        ASSERT_TRUE(n.voice < PlayerVoices || n.voice == NoVoice);
        if (n.voice == NoVoice) continue;
        ASSERT_LT(n.end, SoundMemorySize);
        ASSERT_LE(n.loopStart, n.end);
        ASSERT_LE(n.start, n.end);
      }
    });
    ASSERT_FALSE(r.timedOut) << "variant " << variant;
    EXPECT_EQ(r.exitCode, 0) << "variant " << variant;
  }
}

}  // namespace
