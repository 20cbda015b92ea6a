// The overlay: what it follows of the show's reports, and its layer over a picture, kept
// packed with a recorded frame as it is drawn in the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "host/view/overlay.h"
#include "host/view/scope.h"

namespace {

TEST(ViewOverlay, ScopeFollowsRowsNotesAndFrames) {
  view::Scope scope;
  const pc::Time t0 = pc::secondsToTime(10);
  scope.record(pc::TraceRow{9, 12, 3, 6, 125}, t0);
  pc::TraceNote note{};
  note.channel = 2, note.instrument = 7, note.volume = 64, note.voice = 3;
  scope.record(note, t0);
  scope.record(pc::TraceFrame{0, 9, 1, 2, 2, 0, true, 0, nullptr, 0}, t0);
  EXPECT_EQ(scope.order(), 9);
  EXPECT_EQ(scope.row(), 12);
  EXPECT_EQ(scope.speed(), 6);
  EXPECT_EQ(scope.tempo(), 125);
  EXPECT_EQ(scope.voices()[3].instrument, 7);
  EXPECT_DOUBLE_EQ(scope.level(3, t0), 1.0);
  EXPECT_LT(scope.level(3, t0 + pc::secondsToTime(2)), 0.3);
  EXPECT_EQ(scope.level(4, t0), 0.0) << "a voice never struck";
  EXPECT_EQ(scope.showing(), "picture 2, flash");
  int cutIns = 0;
  for (const auto& e : scope.effects()) cutIns += e.instrument == 7 && e.struck == t0;
  EXPECT_EQ(cutIns, 1) << "instrument 7 drives a cut-in";
}

TEST(ViewOverlay, PackedLayerBlendsAsTheWindowsDoes) {
  view::Scope scope;
  pc::TraceNote note{};
  note.instrument = 4, note.volume = 50, note.voice = 0;
  scope.record(pc::TraceRow{5, 34, 0, 6, 125}, 0);
  scope.record(note, 0);
  auto layer = std::make_unique<view::Layer>();
  view::DrawOverlay(*layer, &scope, {pc::secondsToTime(0.1), pc::secondsToTime(120), true, "volume 70 %"});
  const auto drawn = std::count_if(layer->begin(), layer->end(), [](std::uint32_t c) { return c != 0; });
  EXPECT_GT(drawn, 5000);
  EXPECT_LT(drawn, pc::kScreenBytes / 2) << "the picture shows through most of it";
  // A picture of every colour, under the layer both ways.
  std::vector<std::uint32_t> argb(pc::kScreenBytes);
  std::vector<std::uint8_t> rgb(3 * pc::kScreenBytes);
  for (std::size_t i = 0; i < argb.size(); ++i) {
    argb[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u & 0xFFFFFF);
    for (int c = 0; c < 3; ++c) rgb[3 * i + c] = static_cast<std::uint8_t>(argb[i] >> (16 - 8 * c));
  }
  std::vector<std::uint8_t> packed(view::kPackedLayerBytes);
  view::PackLayer(*layer, packed.data());
  view::Blend(*layer, argb.data());
  view::BlendPacked(packed.data(), rgb.data());
  int changed = 0;
  for (std::size_t i = 0; i < argb.size(); ++i)
    for (int c = 0; c < 3; ++c) {
      ASSERT_EQ(rgb[3 * i + c], static_cast<std::uint8_t>(argb[i] >> (16 - 8 * c))) << i;
      changed += (*layer)[i] != 0;
    }
  EXPECT_GT(changed, 0);
  view::Layer clear;
  clear.fill(0);
  view::DrawOverlay(clear, nullptr, {0, 0, false, ""});
  EXPECT_TRUE(std::all_of(clear.begin(), clear.end(), [](std::uint32_t c) { return c == 0; })) << "nothing to say, nothing drawn";
}

}  // namespace
