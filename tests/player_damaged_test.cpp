// Damaged copies of a busy module: whatever the bytes say, the player neither crashes nor
// hangs, and its voice bookkeeping stays true tick after tick.
#include <random>

#include "player_fixture.h"

namespace {

using namespace playertest;

Song Busy() {
  Song m;
  for (int i = 0; i < 6; ++i) {
    Instrument s = Sample(300 + 97 * i, static_cast<std::uint8_t>(20 + 7 * i));
    s.flags = i & 1;
    s.loopBegin = 40;
    s.loopEnd = 250;
    s.rate = 8363 + 1000 * i;
    m.instruments.push_back(s);
  }
  const int commands[][2] = {{4, 0x31}, {4, 0xF2}, {5, 0x03}, {6, 0xE4}, {17, 0x42}, {19, 0xC2},
                             {19, 0x85}, {15, 0x01}, {1, 0x03}, {20, 0x60}, {3, 0x20}, {17, 0x00}};
  for (int p = 0; p < 3; ++p) {
    std::map<int, std::vector<Event>> rows;
    for (int r = 0; r < 64; r += 1 + p) {
      for (int c = 0; c < 32; c += 3 + p) {
        const int* fx = commands[(r + c + p) % 12];
        int note = (r + c) % 9 == 0 ? 254 : 0x30 + (r * 7 + c) % 0x40;
        rows[r].push_back(Event{static_cast<std::uint8_t>(c), note, 1 + (r + c) % 6, (r % 5) * 16, fx[0], fx[1]});
      }
    }
    m.patterns.push_back(PackRows(rows));
  }
  m.orders = {0, 1, 254, 2, 1, 0, 2, 2, 1, 254, 254, 0, 1, 2, 0, 1, 2, 255};
  m.speed = 3;
  return m;
}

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
  const std::vector<std::uint8_t> good = Busy().bytes();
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
      for (const NoteWatchInfo& n : Notes) {
        ASSERT_LE(n.Volume, 64);
        ASSERT_TRUE(n.Voice < PlayerVoices || n.Voice == NoVoice);
        if (n.Voice == NoVoice) continue;
        ASSERT_LT(n.End, SoundMemorySize);
        ASSERT_LE(n.LoopStart, n.End);
        ASSERT_LE(n.Start, n.End);
      }
    });
    ASSERT_FALSE(r.timedOut) << "variant " << variant;
    EXPECT_EQ(r.exitCode, 0) << "variant " << variant;
  }
}

}  // namespace
