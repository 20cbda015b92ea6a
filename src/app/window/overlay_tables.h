// The overlay's layer as the window lays it over each picture: each of the overlay's colours
// has a table of the picture's 256 colours under it (opaque, the colour throughout;
// translucent, blended once a picture rather than at each pixel; clear, the picture's own),
// so a pixel under the layer costs one look-up more than one beside it.
#pragma once

#include <array>
#include <cstdint>

#include "host/view/overlay.h"
#include "pc/vga.h"

namespace window {

class OverlayTables {
 public:
  OverlayTables();
  // The layer, drawn afresh; it is read from there as each picture is laid.
  void take(const view::Layer& layer);
  bool covers(int row) const { return covered_[row]; }
  // Before a picture's rows are laid: its 256 colours.
  void prepare(const std::uint32_t* lut);
  // For a row it covers: colours()[indexes(row)[x] << 8 | index] is the colour of a
  // picture's colour index at x with the layer over it, blended as view::Blend does.
  const std::uint8_t* indexes(int row) const { return layer_->data() + static_cast<std::size_t>(row) * pc::kScreenWidth; }
  const std::uint32_t* colours() const { return tables_.data(); }
  // A row of colour indexes with the layer over it: 320 pixels of 0xFFRRGGBB.
  void lay(int row, const std::uint8_t* indexes, const std::uint32_t* lut, std::uint32_t* out) const;

 private:
  const view::Layer* layer_ = nullptr;
  std::array<bool, pc::kScreenHeight> covered_{};
  std::array<std::uint32_t, 256 * view::kLayerColourCount> tables_{};
};

}  // namespace window
