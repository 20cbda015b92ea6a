// The overlay, drawn by the host over the picture (the show's own screen stays as it is): the
// order and row, speed and tempo, each voice's level as a bar in its instrument's colour, the
// effects and when their instruments last struck, the time and the show's length, and the
// viewer's brief note. Drawn into a 320x200 layer of 0xAARRGGBB pixels (0 where the picture
// shows through), which a front end lays over the picture at its size, pixel for pixel.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "host/view/scope.h"
#include "pc/vga.h"

namespace view {

using Layer = std::array<std::uint32_t, pc::kScreenBytes>;

struct OverlayText {
  pc::Time now = 0, length = 0;
  bool paused = false;
  std::string_view note;  // the viewer's brief line, or empty
};

// The whole overlay (with `scope`), or only the note and the pause mark (without).
void DrawOverlay(Layer& layer, const Scope* scope, const OverlayText& text);

// Text in the overlay's font (3x5 pixels a character, 4x6 a cell), upper case.
void DrawText(Layer& layer, int x, int y, std::string_view text, std::uint32_t colour);

// The layer in 4 bits a pixel, an index into the overlay's few colours (0: clear), two
// pixels a byte, the first in the low half: what a recording keeps of it with each frame.
inline constexpr std::size_t kPackedLayerBytes = pc::kScreenBytes / 2;
void PackLayer(const Layer& layer, std::uint8_t* packed);
// The packed layer over a 320x200 picture of 3 bytes a pixel (RGB).
void BlendPacked(const std::uint8_t* packed, std::uint8_t* rgb);

// The layer over a picture's 0xFFRRGGBB pixels, both 320x200; or a row of each.
void Blend(const Layer& layer, std::uint32_t* rgb);
void BlendRow(const std::uint32_t* layer, std::uint32_t* rgb, std::size_t pixels);

}  // namespace view
