// Writes a 320x200 picture with 256 colours in the one TGA shape the show's loader reads:
// image type 1 (uncompressed, colour-mapped), a 256-entry 24-bit colour map from entry 0,
// 8 bits per pixel, origin at the lower left (rows stored bottom-up).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace showgen {

constexpr int Width = 320;
constexpr int Height = 200;

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

struct Picture {
  std::array<uint8_t, Width * Height> pixels{};  // top row first
  std::array<Rgb, 256> palette{};
  uint8_t& at(int x, int y) { return pixels.at(size_t(y * Width + x)); }
  uint8_t at(int x, int y) const { return pixels.at(size_t(y * Width + x)); }
};

std::vector<uint8_t> writeTga(const Picture& picture);

}  // namespace showgen
