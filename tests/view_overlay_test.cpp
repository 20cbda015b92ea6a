// The overlay: what it follows of the show's reports, and its layer over a picture, kept
// packed with a recorded frame as it is drawn in the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "host/view/overlay.h"
#include "host/view/scope.h"
#include "pc/gf1.h"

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
  EXPECT_EQ(scope.level(3, t0), 0.0) << "no card to hear";
  EXPECT_EQ(scope.showing(), "picture 2, flash");
  int cutIns = 0;
  for (const auto& e : scope.effects()) cutIns += e.instrument == 7 && e.struck == t0;
  EXPECT_EQ(cutIns, 1) << "instrument 7 drives a cut-in";
}

// A voice's bar is its level on the card at the last frame before the moment shown: it
// follows a ramp down as the chip steps it, and falls to nothing when the voice stops.
TEST(ViewOverlay, VoiceLevelsFollowTheCard) {
  constexpr std::uint16_t base = pc::Gf1::kDefaultBase;
  pc::Gf1 card(base);
  pc::NullHost nobody;
  card.connect(nobody);
  pc::Time now = 0;
  auto byte = [&](unsigned offset, unsigned v) { card.write8(static_cast<std::uint16_t>(base + offset), static_cast<std::uint8_t>(v), now); };
  auto reg8 = [&](unsigned r, unsigned v) { byte(0x103, r), byte(0x105, v); };
  auto reg16 = [&](unsigned r, unsigned v) { byte(0x103, r), card.write16(base + 0x104, static_cast<std::uint16_t>(v), now); };
  reg8(0x4C, 0x07);  // out of reset
  byte(0x102, 5);
  reg16(0x01, 1024);                    // a sample a frame
  reg16(0x04, 100 >> 7), reg16(0x05, (100 & 0x7F) << 9);  // a loop of 100 samples from 0
  reg16(0x09, 3296 << 4);               // the player's loudest note
  reg8(0x00, 0x08);                     // playing, looped
  view::Scope scope;
  scope.listen(&card);
  auto frame = [&](double seconds) {
    now = pc::secondsToTime(seconds);
    card.catchUp(now);
    scope.record(pc::TraceFrame{}, now);
  };
  frame(0.01);
  EXPECT_NEAR(scope.level(5, now), 1.0, 1e-9);
  EXPECT_EQ(scope.level(4, now), 0.0) << "a voice never started";
  EXPECT_EQ(scope.level(5, now - 1), 0.0) << "before any frame was heard";
  reg8(0x06, 0x48), reg8(0x07, 0x10), reg8(0x08, 0xF0), reg8(0x0D, 0x40);  // a ramp down, 8 steps every 8 frames
  std::vector<double> levels;
  for (int f = 1; f <= 6; ++f) {
    frame(0.01 + f * 0.002);
    levels.push_back(scope.level(5, now));
  }
  for (std::size_t i = 1; i < levels.size(); ++i) EXPECT_LT(levels[i], levels[i - 1]) << i;
  EXPECT_LT(levels.back(), 0.5);
  EXPECT_GT(levels.back(), 0.0);
  EXPECT_DOUBLE_EQ(scope.level(5, pc::secondsToTime(0.0125)), levels[0]) << "the frame before the moment, not the newest";
  byte(0x102, 5);
  reg8(0x00, 0x03);  // stopped
  frame(0.03);
  EXPECT_EQ(scope.level(5, now), 0.0);
}

// Every voice the show plays on has its bar: the player's own 18 as they always were, and
// the 24 of a person's song (the card's count, or the voices notes took), narrower.
TEST(ViewOverlay, EveryVoiceThePlayerTakesHasItsBar) {
  auto barsEnd = [](const view::Scope& scope) {  // the bars' shade, its last column
    auto layer = std::make_unique<view::Layer>();
    view::DrawOverlay(*layer, &scope, {0, 0, false, ""});
    int right = -1;
    for (int x = 0; x < 320; ++x)
      if ((*layer)[197 * 320 + x] == view::kShade) right = x;
    return right;
  };
  const struct {
    int voice;  // the last a note took
    int shown;
  } cases[] = {{0, 18}, {17, 18}, {23, 24}, {31, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.voice);
    view::Scope scope;
    pc::TraceNote note{};
    note.instrument = 9, note.volume = 64, note.voice = static_cast<std::uint8_t>(c.voice);
    scope.record(note, 0);
    EXPECT_EQ(scope.shown(), c.shown);
    EXPECT_EQ(scope.voices()[c.voice].instrument, 9);
    const int end = barsEnd(scope);
    if (c.shown == 18) {
      EXPECT_EQ(end, 290) << "the show's own layout";
    } else if (c.shown == 24) {
      EXPECT_GT(end, 300) << "wider than the 18";
    }
    EXPECT_LT(end, 320) << "within the screen";
  }
  // The card says how many the player runs before any note takes them.
  constexpr std::uint16_t base = pc::Gf1::kDefaultBase;
  pc::Gf1 card(base);
  pc::NullHost nobody;
  card.connect(nobody);
  card.write8(base + 0x103, 0x4C, 0), card.write8(base + 0x105, 0x07, 0);  // out of reset
  card.write8(base + 0x103, 0x0E, 0), card.write8(base + 0x105, 0xC0 | 23, 0);  // 24 active voices
  view::Scope scope;
  scope.listen(&card);
  scope.record(pc::TraceFrame{}, 0);
  EXPECT_EQ(scope.shown(), 24);
}

// The recording's packed layer and the page's bytes take the overlay as the window does.
TEST(ViewOverlay, PackedLayerAndThePagesBytesBlendAsTheWindowsDoes) {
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
  std::vector<std::uint8_t> rgb(3 * pc::kScreenBytes), rgba(4 * pc::kScreenBytes);
  for (std::size_t i = 0; i < argb.size(); ++i) {
    argb[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u & 0xFFFFFF);
    for (int c = 0; c < 3; ++c) rgb[3 * i + c] = rgba[4 * i + c] = static_cast<std::uint8_t>(argb[i] >> (16 - 8 * c));
    rgba[4 * i + 3] = 0xFF;
  }
  std::vector<std::uint8_t> packed(view::kPackedLayerBytes);
  view::PackLayer(*layer, packed.data());
  view::Blend(*layer, argb.data());
  view::BlendPacked(packed.data(), rgb.data());
  view::BlendRgba(*layer, rgba.data());
  int changed = 0;
  for (std::size_t i = 0; i < argb.size(); ++i) {
    for (int c = 0; c < 3; ++c) {
      ASSERT_EQ(rgb[3 * i + c], static_cast<std::uint8_t>(argb[i] >> (16 - 8 * c))) << i;
      ASSERT_EQ(rgba[4 * i + c], rgb[3 * i + c]) << i;
      changed += (*layer)[i] != 0;
    }
    ASSERT_EQ(rgba[4 * i + 3], 0xFF) << i;
  }
  EXPECT_GT(changed, 0);
  view::Layer clear;
  clear.fill(0);
  view::DrawOverlay(clear, nullptr, {0, 0, false, ""});
  EXPECT_TRUE(std::all_of(clear.begin(), clear.end(), [](std::uint32_t c) { return c == 0; })) << "nothing to say, nothing drawn";
}

}  // namespace
