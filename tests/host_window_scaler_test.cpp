#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/view/overlay.h"
#include "app/window/overlay_tables.h"
#include "app/window/scaler.h"

namespace {

window::Picture Busy() {
  window::Picture p;
  p.mode = 0x13;
  for (int i = 0; i < pc::kScreenBytes; ++i) p.pixels[i] = static_cast<std::uint8_t>((i % 320) * 7 + (i / 320) * 13);
  for (int i = 0; i < 768; ++i) p.dac[i] = static_cast<std::uint8_t>((i * 37) % 64);
  return p;
}

// What share of source pixel s (of n) output pixel o (of size) covers, as a fraction of o.
double Share(int o, int size, int s, int n) {
  double from = double(o) * n / size, to = double(o + 1) * n / size;
  return std::max(0.0, std::min(to, s + 1.0) - std::max(from, double(s))) / (to - from);
}

// Every output pixel against the area-weighted average of the VGA pixels under it.
TEST(WindowScaler, EachOutputPixelIsTheAreaWeightedColourOfTheVgaPixelsItCovers) {
  const window::Picture p = Busy();
  const auto lut = window::Colours(p);
  for (auto [w, h] : {std::pair{320, 200}, {960, 720}, {1100, 825}, {1440, 1080}, {333, 241}, {1920, 1440}}) {
    window::SharpScaler s;
    s.resize(w, h);
    std::vector<std::uint32_t> out(std::size_t(w + 3) * h, 0);  // a pitch wider than the picture
    s.scale(p, out.data(), w + 3);
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int sx = int(std::floor(double(x) * 320 / w)), sy = int(std::floor(double(y) * 200 / h));
        for (int c = 0; c < 3; ++c) {
          double want = 0;
          for (int yy = sy; yy <= std::min(sy + 1, 199); ++yy)
            for (int xx = sx; xx <= std::min(sx + 1, 319); ++xx)
              want += Share(x, w, xx, 320) * Share(y, h, yy, 200) * double(lut[p.pixels[yy * 320 + xx]] >> (8 * c) & 0xFF);
          int got = int(out[std::size_t(y) * (w + 3) + x] >> (8 * c) & 0xFF);
          worst = std::max(worst, std::abs(got - int(std::lround(want))));
        }
        ASSERT_EQ(out[std::size_t(y) * (w + 3) + x] >> 24, 0xFFu);
      }
    EXPECT_LE(worst, 2) << w << "x" << h;
    for (int y = 0; y < h; ++y) EXPECT_EQ(out[std::size_t(y) * (w + 3) + w], 0u) << "wrote past the row at " << w << "x" << h;
  }
}

TEST(WindowScaler, SmallerThanTheVgaTakesTheNearestPixelAndTextModeIsBlack) {
  window::Picture p = Busy();
  const auto lut = window::Colours(p);
  window::SharpScaler s;
  s.resize(160, 100);
  std::vector<std::uint32_t> out(160 * 100);
  s.scale(p, out.data(), 160);
  EXPECT_EQ(out[0], lut[p.pixels[320 + 1]]);
  EXPECT_EQ(out[99 * 160 + 159], lut[p.pixels[199 * 320 + 319]]);
  p.mode = 0x03;
  s.scale(p, out.data(), 160);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0xFF000000u), 160 * 100);
}

// The overlay laid over a picture as it is scaled: at a whole multiple each output pixel is
// the picture's colour with the layer blended over it, as the recorder blends it; and a
// layer drawn afresh replaces the last one whole.
TEST(WindowScaler, TheOverlayIsBlendedOverThePictureAsTheRecordersIs) {
  window::Picture p = Busy();
  view::Layer layer{};
  view::DrawText(layer, 10, 10, "ORDER 12", view::kWhite);
  for (int y = 150; y < 190; ++y)
    for (int x = 3; x < 300; ++x) layer[y * 320 + x] = x % 50 < 10 ? view::kFirstHue + 3 : view::kShade;
  layer[5] = view::kYellow;  // a pixel on the first row
  window::OverlayTables tables;
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {  // a new layer: nothing of the last one stays
      for (int y = 150; y < 190; ++y) std::fill_n(&layer[y * 320], 320, view::kClear);
      view::DrawText(layer, 100, 170, "PAUSED", view::kYellow);
      p.mode = 0x03;  // the text screen: black under the layer
    }
    tables.take(layer);
    std::vector<std::uint32_t> want(pc::kScreenBytes);
    const auto lut = p.graphics() ? window::Colours(p) : std::array<std::uint32_t, 256>{};
    for (int i = 0; i < pc::kScreenBytes; ++i) want[i] = p.graphics() ? lut[p.pixels[i]] : 0xFF000000u;
    view::Blend(layer, want.data());
    for (auto [w, h] : {std::pair{640, 400}, {320, 200}, {960, 720}}) {
      window::SharpScaler s;
      s.resize(w, h);
      std::vector<std::uint32_t> out(std::size_t(w) * h);
      s.scale(p, out.data(), w, &tables);
      if (w == 960) {  // not a whole multiple down the rows: only sharpness is asked
        EXPECT_EQ(out[std::size_t(175 * 720 / 200) * w + 20 * 3], want[175 * 320 + 20]) << "inside a pixel";
        continue;
      }
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(out[std::size_t(y) * w + x], want[(y * 200 / h) * 320 + x * 320 / w]) << w << "x" << h << " at " << x << "," << y << " round " << round;
    }
  }
}

}  // namespace
