/*
 * Keeps a 256-entry table for each overlay colour and lays the overlay by looking up overlay
 * colour and picture index together. Opaque tables are filled once on construction, while
 * prepare() rewrites the others from each picture's palette, so it must run before that picture's
 * rows are laid.
 */
#include "app/window/overlay_tables.h"

#include <algorithm>

namespace window {

OverlayTables::OverlayTables() {
  for (int c = 0; c < view::kLayerColourCount; ++c)
    if (view::kLayerColours[c] >> 24 == 0xFF) std::fill_n(&tables_[256 * c], 256, view::kLayerColours[c]);
}

void OverlayTables::take(const view::Layer& layer) {
  // Only the address is kept, so the layer must outlive its use here.
  layer_ = &layer;
  for (int y = 0; y < pc::kScreenHeight; ++y) {
    const std::uint8_t* row = layer.data() + static_cast<std::size_t>(y) * pc::kScreenWidth;
    std::uint8_t any = 0;  // most rows are clear: a pass that vectorises says so
    for (int x = 0; x < pc::kScreenWidth; ++x) any |= row[x];
    covered_[y] = any != 0;
  }
}

void OverlayTables::prepare(const std::uint32_t* lut) {
  std::array<std::uint32_t, 256> top;
  for (int c = 0; c < view::kLayerColourCount; ++c) {
    const std::uint32_t colour = view::kLayerColours[c];
    if (colour >> 24 == 0xFF) continue;
    std::uint32_t* table = &tables_[256 * c];
    std::copy_n(lut, 256, table);
    if (colour >> 24 == 0) continue;
    top.fill(colour);
    view::BlendRow(top.data(), table, 256);
  }
}

void OverlayTables::lay(int row, const std::uint8_t* indexes, const std::uint32_t* lut, std::uint32_t* out) const {
  if (!layer_ || !covers(row)) {
    for (int x = 0; x < pc::kScreenWidth; ++x) out[x] = lut[indexes[x]];
    return;
  }
  const std::uint8_t* over = this->indexes(row);
  // The remainder keeps the overlay byte inside the tables; overlay colour 1 over picture index 5
  // reads entry 261.
  for (int x = 0; x < pc::kScreenWidth; ++x) out[x] = tables_[(over[x] % view::kLayerColourCount) << 8 | indexes[x]];
}

}  // namespace window
