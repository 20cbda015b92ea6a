// The overlay's layer as the window lays it over each picture. It is taken apart once each
// time it is drawn: each of its colours becomes a table of the picture's 256 colours under
// it (opaque, the colour throughout; translucent, blended once a picture rather than at each
// pixel; clear, the picture's own), and each pixel of a row it covers names its table, so a
// pixel under it costs one look-up more than one beside it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pc/vga.h"

namespace window {

class OverlayTables {
 public:
  // A 320x200 layer of 0xAARRGGBB, 0 where the picture shows through. The overlay draws with
  // a handful of colours; past 255 of them, any more show as clear.
  void take(const std::uint32_t* layer);
  bool covers(int row) const { return covered_[row]; }
  // Before a picture's rows are laid: its 256 colours.
  void prepare(const std::uint32_t* lut);
  // For a row it covers: colours()[offsets(row)[x] + index] is the colour of index at x,
  // the layer over it, blended as view::BlendRow does.
  const std::uint16_t* offsets(int row) const { return &offsets_[static_cast<std::size_t>(row) * pc::kScreenWidth]; }
  const std::uint32_t* colours() const { return tables_.data(); }
  // A row of colour indexes with the layer over it: 320 pixels of 0xFFRRGGBB.
  void lay(int row, const std::uint8_t* indexes, const std::uint32_t* lut, std::uint32_t* out) const;

 private:
  std::array<bool, pc::kScreenHeight> covered_{};
  std::vector<std::uint16_t> offsets_ = std::vector<std::uint16_t>(pc::kScreenBytes);
  std::vector<std::uint32_t> layerColours_;  // the table after the picture's own is each one's
  std::vector<std::uint32_t> tables_;
};

}  // namespace window
