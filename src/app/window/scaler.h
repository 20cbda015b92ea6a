// The 320x200 picture at any size of 320x200 or more, area-weighted: each output pixel takes
// the share of each VGA pixel it covers, so pixels keep their colour inside and blend only
// along their edges. Sharp at any size, with every pixel the same size to within one
// output pixel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/frame/frame_snapshot.h"
#include "app/window/overlay_tables.h"
#include "pc/vga.h"

namespace window {

// What the window shows of a displayed frame, later.
using Picture = host::FrameSnapshot;

// 0xFFRRGGBB for each colour index, from the picture's DAC; all black where the screen is
// not in graphics (its pixels are not the picture).
inline std::array<std::uint32_t, 256> Colours(const Picture& p) {
  if (p.graphics()) return host::PackedColours(p.dac, 16, 8, 0);
  std::array<std::uint32_t, 256> black;
  black.fill(0xFF000000u);
  return black;
}

class SharpScaler {
 public:
  void resize(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  // Writes width x height 0xFFRRGGBB pixels; pitch in pixels. An overlay, when given, is
  // laid over the picture before it is scaled.
  void scale(const Picture& picture, std::uint32_t* out, std::ptrdiff_t pitch, OverlayTables* overlay = nullptr);

 private:
  // How one VGA column (or row) spreads over the output: `whole` pixels from `first` on
  // take it alone, then, when `shared` is not 0, one pixel takes `shared` 256ths of it and
  // the rest of the next column. Smaller than the VGA, each output pixel takes its nearest.
  struct Run {
    int first;
    std::uint16_t whole;
    std::uint16_t shared;
  };
  static std::vector<Run> runs(int source, int size);
  // One row widened; colour(x) gives the VGA row's colour at x.
  template <class Colour>
  void wideRow(Colour colour, std::uint32_t* dst) const;
  void sourceRow(const Picture& picture, const std::uint32_t* lut, const OverlayTables* overlay, int row, std::uint32_t* dst);

  int width_ = 0, height_ = 0;
  std::vector<Run> columns_, rows_;
  std::vector<int> nearestColumns_, nearestRows_;  // when smaller than the VGA
  std::array<std::vector<std::uint32_t>, 2> wide_;  // VGA rows no output row takes whole
};

}  // namespace window
