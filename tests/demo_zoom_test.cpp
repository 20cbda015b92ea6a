// The zoom renderer against the described two-halves loop, and the places it must read.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "demo/demo.h"
#include "demo_fixtures.h"
#include "run_on_machine.h"

namespace {

using fixture::MakePage;
using fixture::PageBytes;

PageBytes NoisePage(unsigned seed) {
  PageBytes p = MakePage();
  std::mt19937 rng(seed);
  for (auto& b : p) b = static_cast<std::uint8_t>(rng());
  return p;
}

// Every byte tells where it came from: the low byte of its offset, mixed with its high byte.
PageBytes AddressPage() {
  PageBytes p = MakePage();
  for (int o = 0; o < 65536; ++o) p[o] = static_cast<std::uint8_t>(o ^ (o >> 8) * 37);
  return p;
}

std::vector<std::uint8_t> Screen() { return {ScreenSegment(), ScreenSegment() + 64000}; }

TEST(Zoom, MatchesTheReferenceAcrossItsRangeOfSteps) {
  pc::Machine m;
  RunOnMachine(m, [&] {
    PageBytes page = NoisePage(1);
    // The show's range, steps where sixteen or eight pixels just fit a 16-byte window, and
    // shrinks beyond it.
    std::vector<std::pair<std::int32_t, std::int32_t>> steps = {
        {65536, 65536}, {0, 0},         {70000, 90000},  {0, 90000},      {70000, 0},      {1, 1},
        {65535, 65537}, {35000, 45000}, {65537, 65536},  {61166, 30000},  {61167, 30000},  {131072, 65536},
        {131073, 65536}, {200000, 1000}};
    std::mt19937 rng(7);
    for (int n = 0; n < 40; ++n)
      steps.emplace_back(static_cast<std::int32_t>(rng() % 70001), static_cast<std::int32_t>(rng() % 90001));
    for (int n = 0; n < 20; ++n)
      steps.emplace_back(static_cast<std::int32_t>(rng() % 140001), static_cast<std::int32_t>(rng() % 140001));
    // Origins and steps far outside the show's range, negative ones included; origins whose
    // rows run over the end of the page.
    std::vector<std::array<std::int32_t, 4>> blits = {{-5'000'000, 3'000'000, -70000, 90000},
                                                      {123456789, -987654321, 200000, -3}};
    for (int n = 0; n < 30; ++n)
      blits.push_back({static_cast<std::int32_t>(rng()), static_cast<std::int32_t>(rng()),
                       static_cast<std::int32_t>(rng() % 140001), static_cast<std::int32_t>(rng() % 140001)});
    std::vector<std::uint8_t> want(64000);
    fixture::WithEachRowLoop([&] {
      for (auto [sx, sy] : steps) {
        std::memset(ScreenSegment(), 0xEE, 65536);
        DrawZoom(page.data(), sx, sy);
        fixture::ReferenceDrawZoom(page.data(), sx, sy, want.data());
        ASSERT_EQ(Screen(), want) << "steps " << sx << ", " << sy << (VectorLoops ? " vector" : " plain");
      }
      for (auto [ox, oy, sx, sy] : blits) {
        ZoomBlit(page.data(), ox, oy, sx, sy);
        fixture::ReferenceZoomBlit(page.data(), ox, oy, sx, sy, want.data());
        ASSERT_EQ(Screen(), want) << "origin " << ox << ", " << oy << " steps " << sx << ", " << sy;
      }
    });
  });
}

TEST(Zoom, ReadsTheDescribedPlacesOfThePage) {
  pc::Machine m;
  RunOnMachine(m, [&] {
    PageBytes page = AddressPage();
    const std::uint8_t* s = ScreenSegment();
    auto at = [&](int offset) { return page[static_cast<std::uint16_t>(offset)]; };

    DrawZoom(page.data(), 65536, 65536);  // a plain copy
    EXPECT_EQ(0, std::memcmp(s, page.data(), 64000));

    DrawZoom(page.data(), 0, 65536);  // each row one colour: pixel (160, row)
    for (int i = 0; i < 200; ++i)
      for (int k = 0; k < 320; ++k) ASSERT_EQ(s[i * 320 + k], at(i * 320 + 160)) << i << "," << k;

    DrawZoom(page.data(), 65536, 0);  // every row is picture row 100
    for (int i = 0; i < 200; ++i) ASSERT_EQ(0, std::memcmp(s + 320 * i, page.data() + 32000, 320)) << i;

    DrawZoom(page.data(), 70000, 65536);  // C runs from -11 to 329
    for (int i = 0; i < 200; ++i) {
      for (int k = 0; k <= 10; ++k) ASSERT_EQ(s[i * 320 + k], at(i * 320 - 11 + k)) << i << "," << k;
      for (int k = 310; k < 320; ++k) ASSERT_EQ(s[i * 320 + k], at((i + 1) * 320 + k - 310)) << i << "," << k;
    }

    DrawZoom(page.data(), 65536, 90000);  // R runs from -38 to 235, wrapping inside the page
    auto sourceRow = [](int i) {
      std::int64_t v = static_cast<std::int64_t>(i - 100) * 90000;
      return 100 + static_cast<int>(v >= 0 ? v / 65536 : -((-v + 65535) / 65536));
    };
    EXPECT_EQ(sourceRow(0), -38);
    EXPECT_EQ(sourceRow(199), 235);
    for (int k = 0; k < 320; ++k) ASSERT_EQ(s[k], at(53376 + k)) << k;
    for (int i = 0; i < 200; ++i) {
      int r = sourceRow(i);
      int start = r == 205 ? 64 : r == 235 ? 9664 : -1;
      if (start >= 0) {
        EXPECT_EQ(0, std::memcmp(s + 320 * i, page.data() + start, 320)) << "row " << r;
      }
    }
  });
}

TEST(Zoom, ShowsBlackBandsBeyondALoadedPicture) {
  pc::Machine m;
  RunOnMachine(m, [&] {
    PageBytes page = MakePage();
    for (int o = 0; o < 64000; ++o) page[o] = static_cast<std::uint8_t>(1 + o % 255);  // never 0 inside
    DrawZoom(page.data(), 65536, 90000);
    const std::uint8_t* s = ScreenSegment();
    int black = 0;
    for (int i = 0; i < 200; ++i) {
      std::int64_t v = static_cast<std::int64_t>(i - 100) * 90000;
      int r = 100 + static_cast<int>(v >= 0 ? v / 65536 : -((-v + 65535) / 65536));
      bool band = r == -1 || (r >= 200 && r <= 203);
      if (!band) continue;
      ++black;
      for (int k = 0; k < 320; ++k) ASSERT_EQ(s[i * 320 + k], 0) << "row " << r;
    }
    EXPECT_GT(black, 0);
  });
}

}  // namespace
