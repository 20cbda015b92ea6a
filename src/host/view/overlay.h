// The overlay, drawn by the host over the picture (the show's own screen stays as it is): the
// order and row, speed and tempo, each voice's level as a bar in its instrument's colour, the
// effects and when their instruments last struck, the time and the show's length, and the
// viewer's brief note. Drawn into a 320x200 layer of indexes into the overlay's few colours
// (0 where the picture shows through), which a front end lays over the picture at its size,
// pixel for pixel.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "host/view/scope.h"
#include "pc/vga.h"

namespace view {

using Layer = std::array<std::uint8_t, pc::kScreenBytes>;

// Every colour the overlay draws with, as 0xAARRGGBB, by the index a layer holds: clear, the
// translucent shade behind text, white, grey, yellow, then the instruments' eight hues.
inline constexpr int kLayerColourCount = 16;
inline constexpr std::array<std::uint32_t, kLayerColourCount> kLayerColours = {
    0,          0xB0000000, 0xFFFFFFFF, 0xFFA0A0A0, 0xFFFFD040, 0xFFFF5050, 0xFFFFA030, 0xFFF0F040,
    0xFF60E060, 0xFF40D0F0, 0xFF6080FF, 0xFFC070FF, 0xFFFF70C0, 0,          0,          0};
inline constexpr std::uint8_t kClear = 0, kShade = 1, kWhite = 2, kGrey = 3, kYellow = 4, kFirstHue = 5;

struct OverlayText {
  pc::Time now = 0, length = 0;
  bool paused = false;
  std::string_view note;  // the viewer's brief line, or empty
};

// The whole overlay (with `scope`), or only the note and the pause mark (without).
void DrawOverlay(Layer& layer, const Scope* scope, const OverlayText& text);

// Text in the overlay's font (3x5 pixels a character, 4x6 a cell), upper case, in one of its
// colours.
void DrawText(Layer& layer, int x, int y, std::string_view text, std::uint8_t colour);

// The layer in 4 bits a pixel, two pixels a byte, the first in the low half: what a
// recording keeps of it with each frame.
inline constexpr std::size_t kPackedLayerBytes = pc::kScreenBytes / 2;
void PackLayer(const Layer& layer, std::uint8_t* packed);
// The packed layer over a 320x200 picture of 3 bytes a pixel (RGB).
void BlendPacked(const std::uint8_t* packed, std::uint8_t* rgb);
// The layer over a 320x200 picture of 4 bytes a pixel (RGBA, the alpha left as it is).
void BlendRgba(const Layer& layer, std::uint8_t* rgba);

// The layer over a picture's 0xFFRRGGBB pixels, both 320x200.
void Blend(const Layer& layer, std::uint32_t* rgb);
// Pixels of 0xAARRGGBB over a picture's, as the layer's colours blend.
void BlendRow(const std::uint32_t* layer, std::uint32_t* rgb, std::size_t pixels);

}  // namespace view
