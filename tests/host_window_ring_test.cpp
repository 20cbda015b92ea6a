// The ring between the emulation and the window's audio callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "app/window/audio_ring.h"

namespace {

using window::AudioRing;

// Counts are in frames of two interleaved samples, so buffers hold twice as many values. Writes
// and reads move what fits or what is there and return that count, which the tests use to fill,
// empty and wrap the ring, first on one thread and then between two.
TEST(WindowRing, SizesForLatencyAndWrapsWithoutLoss) {
  AudioRing ring = AudioRing::forLatency(0.040);
  EXPECT_EQ(ring.capacity(), 2048u);  // 1,920 frames rounded up
  std::vector<std::int16_t> in(2 * 3000), out(2 * 3000);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::int16_t>(i);
  EXPECT_EQ(ring.write(in.data(), 3000), 2048u);  // full
  EXPECT_EQ(ring.space(), 0u);
  EXPECT_EQ(ring.read(out.data(), 3000), 2048u);  // empty
  EXPECT_TRUE(std::equal(in.begin(), in.begin() + 2 * 2048, out.begin()));
  // 700 frames at a time: the indices wrap round the ring again and again.
  std::int16_t next = 0, expected = 0;
  // 50 rounds of 700 frames go about 17 times round the 2,048. The 70,000 samples overflow 16
  // bits, but next and expected wrap alike.
  for (int round = 0; round < 50; ++round) {
    std::vector<std::int16_t> chunk(2 * 700);
    for (auto& s : chunk) s = next++;
    ASSERT_EQ(ring.write(chunk.data(), 700), 700u);
    ASSERT_EQ(ring.available(), 700u);
    ASSERT_EQ(ring.read(out.data(), 700), 700u);
    for (std::size_t i = 0; i < 2 * 700; ++i) ASSERT_EQ(out[i], expected++) << round;
  }
  EXPECT_EQ(ring.read(out.data(), 1), 0u);
}

// A producer and a consumer on two threads, in chunks of random sizes: every frame arrives
// once, in order.
TEST(WindowRing, PassesEveryFrameBetweenThreads) {
  AudioRing ring(1024);
  constexpr std::uint32_t kFrames = 1'000'000;
  std::thread producer([&] {
    std::mt19937 rng(1);
    std::vector<std::int16_t> chunk(2 * 600);
    for (std::uint32_t sent = 0; sent < kFrames;) {
      std::size_t n = std::min<std::size_t>(rng() % 600 + 1, kFrames - sent);
      // Each frame carries its own number, low half left and high half right: frame 70,000 is 4464
      // and 1.
      for (std::size_t i = 0; i < n; ++i) {
        chunk[2 * i] = static_cast<std::int16_t>(sent + i);
        chunk[2 * i + 1] = static_cast<std::int16_t>((sent + i) >> 16);
      }
      std::size_t done = 0;
      // A nearly full ring takes only part of a chunk, so the rest is offered again from done.
      while (done < n) {
        std::size_t w = ring.write(chunk.data() + 2 * done, n - done);
        if (w == 0) std::this_thread::yield();
        done += w;
      }
      sent += static_cast<std::uint32_t>(n);
    }
  });
  std::mt19937 rng(2);
  std::vector<std::int16_t> got(2 * 500);
  std::uint32_t received = 0;
  bool inOrder = true;
  while (received < kFrames) {
    std::size_t n = ring.read(got.data(), rng() % 500 + 1);
    if (n == 0) std::this_thread::yield();
    for (std::size_t i = 0; i < n; ++i, ++received) {
      // Unsigned first: a low half of 0x8000 or more would otherwise sign-extend over the high
      // half.
      auto low = static_cast<std::uint16_t>(got[2 * i]), high = static_cast<std::uint16_t>(got[2 * i + 1]);
      // Gathered rather than asserted, since returning here would destroy a thread not yet joined
      // and end the process.
      inOrder &= (static_cast<std::uint32_t>(high) << 16 | low) == received;
    }
  }
  producer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(ring.available(), 0u);
}

}  // namespace
