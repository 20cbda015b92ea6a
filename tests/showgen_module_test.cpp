// The default module, read back the way the show's loader and row parser read it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "composition.h"
#include "demo_fixtures.h"
#include "s3m_writer.h"

namespace {

uint32_t u16(const std::vector<uint8_t>& f, size_t at) { return f.at(at) | f.at(at + 1) << 8; }
uint32_t u32(const std::vector<uint8_t>& f, size_t at) { return u16(f, at) | u16(f, at + 2) << 16; }

struct Note {
  int order, row, channel, instrument, volume;
};

struct Decoded {
  std::vector<Note> notes;
  double seconds = 0;
  std::array<int, 32> loudest{};         // highest volume a channel can reach
  std::array<std::set<int>, 32> pans;    // S8x values per channel
  std::array<std::set<int>, 32> instruments;
  std::set<char> commands;  // effect letters; S8x is 'p' (pan), SCx 'c' (cut)
};

class DefaultModule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { file_ = new std::vector<uint8_t>(showgen::writeS3m(showgen::composeModule())); }
  static void TearDownTestSuite() { delete file_; }
  const std::vector<uint8_t>& file() const { return *file_; }

  size_t orderCount() const { return u16(file(), 32); }
  size_t instrumentCount() const { return u16(file(), 34); }
  size_t patternCount() const { return u16(file(), 36); }
  size_t record(size_t instrument) const { return u16(file(), 96 + orderCount() + 2 * (instrument - 1)) * 16; }
  int defaultVolume(size_t instrument) const { return file().at(record(instrument) + 28); }

  // Walks the song as the sequencer does: orders until the end marker, rows until 64 or a
  // break, tracking speed and tempo for the running time.
  Decoded decode() const {
    Decoded d;
    int speed = file()[49], tempo = file()[50];
    std::array<int, 32> volumes{};
    const size_t patternTable = 96 + orderCount() + 2 * instrumentCount();
    for (size_t order = 0; order < orderCount() && file()[96 + order] != 255; ++order) {
      const size_t pattern = file()[96 + order];
      const size_t start = u16(file(), patternTable + 2 * pattern) * 16;
      const size_t length = u16(file(), start);
      size_t at = start + 2;
      bool broken = false;
      for (int row = 0; row < 64; ++row) {
        for (uint8_t e; (e = file().at(at++)) != 0;) {
          const int channel = e & 31;
          int noteByte = 255, instrument = 0, volume = -1, command = 0, info = 0;
          if (e & 32) noteByte = file().at(at), instrument = file().at(at + 1), at += 2;
          if (e & 64) volume = file().at(at++);
          if (e & 128) command = file().at(at), info = file().at(at + 1), at += 2;
          if (instrument) d.instruments[size_t(channel)].insert(instrument);
          if (noteByte < 254) {
            const int v = volume >= 0 ? volume : defaultVolume(size_t(instrument));
            d.notes.push_back({int(order), row, channel, instrument, v});
          }
          // The channel's volume as the player moves it: notes, the volume column, slides
          // (fine ones on the first tick, the others on each later tick) and retriggers.
          int& v = volumes[size_t(channel)];
          if (instrument) v = defaultVolume(size_t(instrument));
          if (volume >= 0) v = volume;
          const int x = info >> 4, y = info & 15;
          if (command == 'D' - 64) {
            if ((x == 15 || y == 15) && info != 0xF0 && info != 0x0F) {
              v += (y == 15 ? x : 0) - (x == 15 ? y : 0);
            } else {
              for (int tick = 1; tick < speed; ++tick) v = std::clamp(v + (y == 0 ? x : 0) - (x == 0 ? y : 0), 0, 64);
            }
          }
          if (command == 'Q' - 64 && x >= 9) v = x >= 14 ? 64 : v + 2 * (1 << (x - 9));  // up to two a row
          v = std::clamp(v, 0, 64);
          d.loudest[size_t(channel)] = std::max(d.loudest[size_t(channel)], v);
          if (command) d.commands.insert(command == 'S' - 64 ? (x == 8 ? 'p' : x == 12 ? 'c' : 's') : char('A' + command - 1));
          if (command == 'S' - 64 && x == 8) d.pans[size_t(channel)].insert(info & 15);
          if (command == 'A' - 64) speed = info;
          if (command == 'T' - 64) tempo = info;
          if (command == 'C' - 64) broken = true;
        }
        EXPECT_LE(at, start + length) << "pattern " << pattern << " overruns its count at row " << row;
        d.seconds += speed * 2.5 / tempo;
        if (broken) break;
      }
      if (!broken) {
        EXPECT_EQ(at, start + length) << "pattern " << pattern << " is not 64 rows";
      }
    }
    return d;
  }

  static inline std::vector<uint8_t>* file_ = nullptr;
};

TEST_F(DefaultModule, HeaderAndTablesHaveTheLoadersLayout) {
  ASSERT_GE(file().size(), 96u);
  EXPECT_EQ(file()[29], 16);
  EXPECT_EQ(std::string(file().begin() + 44, file().begin() + 48), "SCRM");
  EXPECT_TRUE(file()[51] & 0x80) << "stereo";
  EXPECT_EQ(file()[49], 6);
  EXPECT_EQ(file()[50], 125);

  std::vector<uint8_t> orders(file().begin() + 96, file().begin() + 96 + long(orderCount()));
  std::vector<uint8_t> expected;
  for (uint8_t o = 0; o <= 14; ++o) expected.push_back(o);
  expected.push_back(255);
  EXPECT_EQ(orders, expected);

  ASSERT_GE(instrumentCount(), 10u);
  ASSERT_LE(patternCount(), 100u);
  for (size_t p = 0; p < patternCount(); ++p) {
    const size_t at = u16(file(), 96 + orderCount() + 2 * instrumentCount() + 2 * p) * 16;
    ASSERT_GT(at, 0u);
    ASSERT_LE(at + u16(file(), at), file().size()) << "pattern " << p;
  }
}

TEST_F(DefaultModule, SamplesAreUnsigned8BitBlocksInsideTheFile) {
  for (size_t i = 1; i <= instrumentCount(); ++i) {
    SCOPED_TRACE(i);
    const size_t r = record(i);
    ASSERT_LE(r + 80, file().size());
    EXPECT_EQ(file()[r], 1) << "sampled instrument";
    const size_t data = (file()[r + 13] << 16 | u16(file(), r + 14)) * 16;
    const uint32_t length = u32(file(), r + 16);
    EXPECT_GT(length, 0u);
    EXPECT_LE(length, 64000u);
    EXPECT_LE(data + length, file().size());
    if (file()[r + 31] & 1) {
      EXPECT_LT(u32(file(), r + 20), u32(file(), r + 24));
      EXPECT_LE(u32(file(), r + 24), length);
      EXPECT_GE(u32(file(), r + 20), 4u) << "the loop also holds four bytes earlier";
    }
    EXPECT_LE(file()[r + 28], 64);
    EXPECT_GT(int32_t(u32(file(), r + 32)), 0) << "base rate";
    EXPECT_EQ(file()[r + 42], 0) << "a stored hit would fire an effect at the start";
  }
}

TEST_F(DefaultModule, EveryPatternDecodesToItsRowsAndTheSongLastsAboutTwoMinutes) {
  const Decoded d = decode();
  EXPECT_GT(d.seconds, 110);
  EXPECT_LT(d.seconds, 130);
  // Every command the player supports has its place in the music.
  for (char c : {'A', 'C', 'D', 'E', 'F', 'O', 'Q', 'T', 'p', 'c'}) EXPECT_TRUE(d.commands.count(c)) << c;
}

TEST_F(DefaultModule, EffectInstrumentsStrikeWhereTheShowFollowsThem) {
  const Decoded d = decode();
  std::map<int, std::set<int>> orders;  // instrument -> orders it strikes in
  std::map<int, int> perOrder[15];
  for (const Note& n : d.notes) {
    orders[n.instrument].insert(n.order);
    ++perOrder[n.order][n.instrument];
    // Volumes long enough for the full effect: 11 frames of 7, 6 of 10, 2 of 3.
    const int needed = n.instrument == 7 ? 11 : n.instrument == 10 ? 6 : n.instrument == 3 ? 2 : 0;
    EXPECT_GE(n.volume, needed) << "instrument " << n.instrument << ", order " << n.order << " row " << n.row;
  }
  EXPECT_EQ(orders[4], (std::set<int>{5, 6, 9, 10, 11, 12, 13})) << "open hat steps the rotation only there";
  for (int o : orders[7]) EXPECT_TRUE(o >= 3 && o <= 13) << "tom in order " << o << " would wait";
  EXPECT_GE(orders[7].size(), 4u);
  for (int o : {0, 1, 2}) EXPECT_TRUE(orders[10].count(o)) << "stab cut-ins during the opening, order " << o;
  for (int o : {0, 14}) EXPECT_TRUE(orders[1].count(o)) << "crash flash in order " << o;
  EXPECT_FALSE(orders[3].empty());
  for (int o = 0; o < 15; ++o) EXPECT_LE(perOrder[o][3], 4) << "inversions are sparing, order " << o;
}

TEST_F(DefaultModule, NothingCanClipOnTheCard) {
  // The card's gain at volume 64 is 480/4096, falling about linearly with the volume; the
  // louder side of a pan p loses as the card's attenuation table says. All channels summed at
  // their peaks and loudest must stay below full scale. (A released note fades out within
  // milliseconds while its successor's attack ramps up, so the two hardly overlap.)
  static constexpr double PanGain[8] = {0.998, 0.936, 0.873, 0.811, 0.748, 0.717, 0.623, 0.561};
  const Decoded d = decode();
  std::vector<double> peak(instrumentCount() + 1);
  for (size_t i = 1; i <= instrumentCount(); ++i) {
    const size_t r = record(i), data = (file()[r + 13] << 16 | u16(file(), r + 14)) * 16;
    for (size_t k = 0; k < u32(file(), r + 16); ++k)
      peak[i] = std::max(peak[i], std::fabs(file()[data + k] - 128.0) / 128);
  }
  double sum = 0;
  for (size_t c = 0; c < 32; ++c) {
    double p = 0, pan = d.pans[c].empty() ? PanGain[3] : 0;
    for (int i : d.instruments[c]) p = std::max(p, peak[size_t(i)]);
    for (int s : d.pans[c]) pan = std::max(pan, PanGain[std::min(s, 15 - s)]);
    sum += d.loudest[c] / 64.0 * 480 / 4096 * p * pan;
  }
  EXPECT_LT(sum, 1.0);
}

// Made again by a process of its own, the show is the build's byte for byte: nothing in it
// depends on addresses, time or the state of the process that makes it.
TEST(ShowModule, SameBytesInEveryProcess) {
  fixture::ScratchDir dir;
  const std::string command = std::string(SHOWGEN_TOOL) + " " + dir.path().string() + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const char* name : {"happo.s3m", "fistass.tga", "e.tga", "l\xc3\xb6yt\xc3\xb6.tga", "eludomi.tga"}) {
    auto read = [](const std::filesystem::path& p) {
      std::ifstream in(p, std::ios::binary);
      return std::vector<char>(std::istreambuf_iterator<char>(in), {});
    };
    std::vector<char> made = read(dir / name), built = read(std::filesystem::path(SHOWGEN_SHOW_DIR) / name);
    EXPECT_FALSE(made.empty()) << name;
    EXPECT_TRUE(made == built) << name;
  }
}

}  // namespace
