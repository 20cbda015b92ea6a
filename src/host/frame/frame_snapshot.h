// What every host keeps of a displayed frame once the machine has moved on (its mode,
// pixels and DAC), and the one table from the DAC's 6-bit values to 8-bit RGB that every
// picture the hosts put out is drawn with.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "pc/host.h"
#include "pc/vga.h"

namespace host {

using DacValues = std::array<std::uint8_t, 768>;

// Only the graphics mode has a picture; the text mode shows black.
inline bool ShowsPicture(std::uint8_t mode) { return mode == 0x13; }

// Red, green and blue at 8 bits for each colour index.
inline DacValues DacToRgb(const DacValues& dac) {
  DacValues rgb;
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = pc::dacTo8Bits(dac[i]);
  return rgb;
}

// Each colour index as one 32-bit pixel: red, green and blue at the given bit shifts, and
// an opaque alpha in the byte none of them takes.
inline std::array<std::uint32_t, 256> PackedColours(const DacValues& dac, int redShift, int greenShift, int blueShift) {
  const DacValues rgb = DacToRgb(dac);
  const std::uint32_t alpha = 0xFFFFFFFFu & ~(0xFFu << redShift | 0xFFu << greenShift | 0xFFu << blueShift);
  std::array<std::uint32_t, 256> packed;
  for (std::size_t i = 0; i < packed.size(); ++i)
    packed[i] = alpha | std::uint32_t{rgb[3 * i]} << redShift | std::uint32_t{rgb[3 * i + 1]} << greenShift |
                std::uint32_t{rgb[3 * i + 2]} << blueShift;
  return packed;
}

struct FrameSnapshot {
  std::uint8_t mode = 0;  // the video mode it was scanned in; 0 before any frame
  std::array<std::uint8_t, pc::kScreenBytes> pixels{};
  DacValues dac{};

  FrameSnapshot() = default;
  explicit FrameSnapshot(const pc::Frame& f) { take(f); }
  void take(const pc::Frame& f) {
    mode = f.mode;
    std::memcpy(pixels.data(), f.pixels, pc::kScreenBytes);
    dac = *f.dac;
  }
  bool graphics() const { return ShowsPicture(mode); }
  pc::Frame frame(std::uint64_t number) const { return pc::Frame{number, 0, mode, pixels.data(), &dac}; }
};

}  // namespace host
