// The one picture file the show's loader reads (picture.cpp): an uncompressed colour-mapped
// TGA, 320x200, a colour map of 256 entries of 24 bits (blue first) from entry 0, rows
// bottom-up, exactly PictureFileBytes long; and the writer of it for those that make them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr std::uint32_t PictureColourMapAt = 18;  // past the TGA header
inline constexpr std::uint32_t PicturePixelsAt = PictureColourMapAt + 768;
inline constexpr std::size_t PictureFileBytes = PicturePixelsAt + 320 * 200;  // 64,786

// The file of 320x200 colour indices (top row first) and 256 colours of 8-bit red, green
// and blue.
inline std::vector<std::uint8_t> PictureFile(const std::uint8_t* pixels, const std::uint8_t* rgb) {
  std::vector<std::uint8_t> out(PictureFileBytes, 0);
  out[1] = 1;   // a colour map follows
  out[2] = 1;   // uncompressed, colour-mapped
  out[5] = 0;   // colour map length 256, low byte
  out[6] = 1;   //   high byte
  out[7] = 24;  // bits per colour map entry
  out[12] = 320 & 0xFF;
  out[13] = 320 >> 8;
  out[14] = 200;
  out[15] = 0;
  out[16] = 8;  // bits per pixel
  out[17] = 0;  // origin at the lower left, no alpha
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) out[PictureColourMapAt + 3 * i + c] = rgb[3 * i + 2 - c];
  for (int y = 0; y < 200; ++y) std::copy_n(pixels + (199 - y) * 320, 320, &out[PicturePixelsAt + 320 * y]);
  return out;
}
