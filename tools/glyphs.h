// A 5x7 pixel font of this project's own design, with two rows for descenders.
#pragma once

namespace showgen {

constexpr int GlyphWidth = 5;
constexpr int GlyphHeight = 9;  // rows 0..6 above the baseline, 7..8 below

// Whether the glyph of `c` has its pixel (x, y) set; unknown characters are blank.
bool glyphPixel(char c, int x, int y);

}  // namespace showgen
