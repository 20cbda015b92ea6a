// The mixer's vector kernels against the portable loop, over runs of every shape the chip
// hands them: both directions, steps that fit the shuffle window and steps that need the
// gather, ramps at each update interval, every pan attenuation, lengths that end mid-vector,
// positions at the top and bottom of memory.
#include "pc/gf1_mixer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(Gf1Mixer, FastKernelsMatchThePortableLoop) {
  constexpr std::uint32_t kMemory = 1u << 20;
  std::vector<std::uint8_t> memory(kMemory + 16);
  std::mt19937 rng(7);
  for (std::uint32_t a = 0; a < kMemory; ++a) memory[a] = static_cast<std::uint8_t>(rng());
  memory[kMemory] = memory[0];
  const int attenuations[] = {0, 32, 224, 256, 1024, 4096};
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

  for (int trial = 0; trial < 4000; ++trial) {
    int frames = pick(1, 70);
    std::int32_t step = pick(0, 3) == 0 ? pick(2389, 32767) : pick(1, 2388);  // gather or window
    bool down = pick(0, 1) == 1;
    if (down) step = -step;
    // Keep the run inside memory, sometimes hard against either end.
    auto span = static_cast<std::uint32_t>(std::abs(step)) * static_cast<std::uint32_t>(frames);
    std::uint32_t lowest = span, highest = (kMemory << 9) - 1 - span;
    std::uint32_t position;
    switch (pick(0, 2)) {
      case 0: position = down ? lowest : highest; break;
      case 1: position = down ? highest : lowest; break;
      default: position = std::uniform_int_distribution<std::uint32_t>(lowest, highest)(rng); break;
    }
    pc::gf1mix::Levels levels{pick(0, 4095), 0, 0, 0, {attenuations[pick(0, 5)], attenuations[pick(0, 5)]}};
    if (pick(0, 1)) {
      levels.intervalLog2 = 3 * pick(0, 3);
      levels.firstUpdate = pick(0, (1 << levels.intervalLog2) - 1);
      levels.increment = pick(1, 63) * (pick(0, 1) ? 1 : -1);
      int last = levels.at(frames - 1);  // ramps stay inside 12 bits within a run
      if (last < 0 || last > 4095) levels.increment = 0;
    }
    std::vector<std::int32_t> fastL(frames + 8, 11), fastR(frames + 8, -5), slowL = fastL, slowR = fastR;
    std::uint32_t fastEnd = pc::gf1mix::Mix8(memory.data(), fastL.data(), fastR.data(), frames, position, step, levels);
    std::uint32_t slowEnd = pc::gf1mix::Mix8Portable(memory.data(), slowL.data(), slowR.data(), frames, position, step, levels);
    ASSERT_EQ(fastEnd, slowEnd) << trial;
    ASSERT_EQ(fastL, slowL) << trial;  // including the untouched accumulators past the run
    ASSERT_EQ(fastR, slowR) << trial;
  }
}

TEST(Gf1Mixer, ClipSaturatesAndInterleaves) {
  std::vector<std::int32_t> left = {0, 40000, -40000, 32767, -32768, 5, 6}, right = {1, -1, 70000, -70000, 2, 3, 4};
  std::vector<std::int16_t> out(14);
  pc::gf1mix::Clip(left.data(), right.data(), out.data(), 7);
  EXPECT_EQ(out, (std::vector<std::int16_t>{0, 1, 32767, -1, -32768, 32767, 32767, -32768, -32768, 2, 5, 3, 6, 4}));
}

}  // namespace
