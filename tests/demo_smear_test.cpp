// The spark-and-smear effect against a plain simulation of the described steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "demo/demo.h"
#include "demo_fixtures.h"
#include "run_on_machine.h"

namespace {

using fixture::MakePage;
using fixture::PageBytes;
using Reference = fixture::ReferenceSmear;

PageBytes NoisePage(unsigned seed) {
  PageBytes p = MakePage();
  std::mt19937 rng(seed);
  for (auto& b : p) b = static_cast<std::uint8_t>(rng());
  return p;
}

TEST(Smear, RandomSequenceFromSeedZero) {
  pc::Machine m;
  RunOnMachine(m, [&] {
    RandomSeed = 0;
    std::vector<int> got;
    for (int i = 0; i < 12; ++i) got.push_back(RandomBelow(32));
    EXPECT_EQ(got, (std::vector<int>{0, 1, 27, 6, 8, 21, 10, 5, 11, 13, 2, 15}));
    Reference ref;
    ref.seed = RandomSeed = 0xDEADBEEF;
    for (std::uint16_t n : std::initializer_list<std::uint16_t>{1, 2, 7, 320, 65535})
      for (int i = 0; i < 100; ++i) ASSERT_EQ(RandomBelow(n), ref.Random(n)) << n;
  });
}

TEST(Smear, BlendAveragesRoundingUpAndCarriesBetweenTheBytes) {
  pc::Machine m;
  RunOnMachine(m, [&] {
    // Row 0 with no shift reads destination pair 0, 1 and source pair 8020, 8021.
    struct Case {
      std::uint8_t here[2], source[2], want[2];
    } cases[] = {
        {{63, 10}, {63, 11}, {0, 12}},     // 64 wraps to 0; (10 + 11 + 3) / 2
        {{10, 10}, {11, 10}, {12, 11}},    // no carry into the odd pixel
        {{200, 10}, {100, 10}, {23, 12}},  // 200 + 100 + 3 passes 255: the odd sum gains 1
        {{255, 0}, {255, 0}, {0, 2}},     // 513: the word addition carries two
    };
    for (const Case& c : cases) {
      PageBytes q = MakePage(), p = MakePage();
      q[0] = c.here[0], q[1] = c.here[1], q[8020] = c.source[0], q[8021] = c.source[1];
      Page a = q.data(), b = p.data();
      SmearPass(a, b, 0, 0);
      ASSERT_EQ(a, p.data());
      EXPECT_EQ(p[0], c.want[0]) << int(c.here[0]) << "+" << int(c.source[0]);
      EXPECT_EQ(p[1], c.want[1]) << int(c.here[1]) << "+" << int(c.source[1]);
      EXPECT_EQ(p[4], 1);  // zero plus zero plus the constant
    }
  });
}

TEST(Smear, PassMatchesTheReferenceForEveryShiftAndWrappingSources) {
  pc::Machine m;
  RunOnMachine(m, [&] {
    std::vector<std::pair<int, int>> shifts;
    for (int dy = -8; dy <= 8; dy += 4)
      for (int dx = -8; dx <= 8; dx += 2) shifts.emplace_back(dx, dy);
    shifts.insert(shifts.end(), {{0, 30}, {0, -40}, {300, 120}, {-32768, 32767}});
    // Rows 0 and 1 read from 65,254, 65,255 and 65,256: the last bytes of the page, then wrapping.
    shifts.insert(shifts.end(), {{274, 178}, {275, 178}, {276, 178}});
    fixture::WithEachRowLoop([&] {
      unsigned seed = 1;
      for (auto [dx, dy] : shifts) {
        PageBytes p = NoisePage(seed++), q = NoisePage(seed++);
        PageBytes rp = p, rq = q;
        std::memset(ScreenSegment(), 0xEE, 65536);
        Page a = p.data(), b = q.data();
        SmearPass(a, b, static_cast<std::int16_t>(dx), static_cast<std::int16_t>(dy));
        Reference ref;
        PageBytes *ra = &rp, *rb = &rq;
        ref.Pass(ra, rb, dx, dy);
        ASSERT_EQ(a, q.data());
        ASSERT_EQ(b, p.data());
        ASSERT_EQ(q, rq) << dx << "," << dy;
        ASSERT_EQ(p, rp) << dx << "," << dy << (VectorLoops ? " vector" : " plain");
        ASSERT_EQ(0, std::memcmp(ScreenSegment(), ref.screen.data(), 64000)) << dx << "," << dy;
        EXPECT_TRUE(m.interruptsEnabled());
      }
    });
  });
}

TEST(Smear, FirstFrameAtTimeZeroFromBlankPages) {
  pc::Machine m;
  RunOnMachine(m, [&] {
    PageBytes pa = MakePage(), pb = MakePage();
    Page a = pa.data(), b = pb.data();
    RandomSeed = 0;
    SparkSmear(a, b, 0.0);
    ASSERT_EQ(a, pb.data());  // the pages changed places
    ASSERT_EQ(b, pa.data());
    // r = 20.83: the square covers rows 115..125, columns 155..165.
    const std::uint8_t firstRow[11] = {0, 1, 27, 6, 8, 21, 10, 5, 11, 13, 2};
    EXPECT_EQ(0, std::memcmp(pa.data() + 115 * 320 + 155, firstRow, 11));
    for (int o = 0; o < 65536; ++o) {
      int row = o / 320, col = o % 320;
      bool spark = o < 64000 && row >= 115 && row <= 125 && col >= 155 && col <= 165;
      if (!spark) {
        ASSERT_EQ(pa[o], 0) << o;
      }
    }
    Reference ref;  // one generator step per spark
    for (int n = 0; n < 121; ++n) ref.Random(32);
    EXPECT_EQ(RandomSeed, ref.seed);
    // A blank page blends to 1 everywhere the sparks do not reach (dy = 8: rows 33.. read).
    EXPECT_EQ(pb[0], 1);
    EXPECT_EQ(pb[63999], 1);
  });
}

TEST(Smear, FramesMatchASimulationFromZeroPages) {
  pc::Machine m;
  RunOnMachine(m, [&] {
    fixture::WithEachRowLoop([&] {
      PageBytes pa = MakePage(), pb = MakePage(), ra = pa, rb = pb;
      Page a = pa.data(), b = pb.data();
      PageBytes *refA = &ra, *refB = &rb;
      Reference ref;
      RandomSeed = 0;
      // The show's clock, then moments where the spark square runs off the top and the bottom.
      std::vector<double> times;
      for (int k = 1; k <= 120; ++k) times.push_back(0.7 * k);
      auto sparkRow = [](double t) {
        double r = 25 / (std::sin(0.1 * t) + 1.2);
        return static_cast<int>(std::trunc(std::cos(0.153452 * t) * r));
      };
      for (double t = 0, found = 0; found < 2 && t < 2000; t += 0.05) {
        if (found == 0 && sparkRow(t) < -96) times.push_back(t), found = 1;
        if (found == 1 && sparkRow(t) > 100) times.push_back(t), found = 2;
      }
      ASSERT_EQ(times.size(), 122u);
      for (double t : times) {
        SparkSmear(a, b, t);
        ref.Frame(refA, refB, t);
        ASSERT_EQ(0, std::memcmp(ScreenSegment(), ref.screen.data(), 64000)) << "t " << t;
        ASSERT_EQ(pa, ra) << "t " << t;
        ASSERT_EQ(pb, rb) << "t " << t;
      }
      EXPECT_EQ(RandomSeed, ref.seed);
    });
  });
}

}  // namespace
