/*
 * Splits an overlay layer into a 16-bit table offset for each pixel and a run of 256-entry colour
 * tables, so that laying it is one indexed read. take sizes tables_ and fills the opaque tables,
 * so it comes first; prepare fills the picture's own table and the translucent ones, and has to
 * run again when the picture's colours change; lay only reads.
 */
#include "host/window/overlay_tables.h"

#include <algorithm>

#include "host/view/overlay.h"

namespace window {

namespace {

constexpr std::size_t kTables = 256;  // offsets are 16 bits: the picture's and 255 colours'

}  // namespace

void OverlayTables::take(const std::uint32_t* layer) {
  layerColours_.clear();
  std::uint32_t last = 0;
  std::uint16_t offset = 0;
  auto offsetOf = [&](std::uint32_t c) -> std::uint16_t {
    if (c == last) return offset;
    last = c;
    offset = 0;
    if (c >> 24 == 0) return offset;
    auto at = std::find(layerColours_.begin(), layerColours_.end(), c);
    // At most 255 colours get in, so the highest offset is 256 * 255 = 65280 and fits 16 bits; a
    // 256th leaves at on end() and takes offset 0.
    if (at == layerColours_.end() && layerColours_.size() + 1 < kTables) at = layerColours_.insert(at, c);
    if (at != layerColours_.end()) offset = static_cast<std::uint16_t>(256 * (1 + (at - layerColours_.begin())));
    return offset;
  };
  for (int y = 0; y < pc::kScreenHeight; ++y) {
    const std::uint32_t* row = layer + static_cast<std::size_t>(y) * pc::kScreenWidth;
    std::uint16_t* out = &offsets_[static_cast<std::size_t>(y) * pc::kScreenWidth];
    std::uint32_t alpha = 0;  // most rows are clear: a pass that vectorises says so
    for (int x = 0; x < pc::kScreenWidth; ++x) alpha |= row[x];
    covered_[y] = alpha >> 24 != 0;
    // A clear row keeps its old offsets, so ask covers before using them.
    if (!covered_[y]) continue;
    for (int x = 0; x < pc::kScreenWidth;) {
      const std::uint32_t c = row[x];
      int end = x + 1;
      while (end < pc::kScreenWidth && row[end] == c) ++end;
      std::fill(out + x, out + end, offsetOf(c));
      x = end;
    }
  }
  tables_.resize(256 * (1 + layerColours_.size()));
  for (std::size_t t = 0; t < layerColours_.size(); ++t)
    if (layerColours_[t] >> 24 == 0xFF) std::fill_n(&tables_[256 * (1 + t)], 256, layerColours_[t]);
}

void OverlayTables::prepare(const std::uint32_t* lut) {
  std::copy_n(lut, 256, tables_.begin());
  std::array<std::uint32_t, 256> top;
  for (std::size_t t = 0; t < layerColours_.size(); ++t) {
    if (layerColours_[t] >> 24 == 0xFF) continue;
    top.fill(layerColours_[t]);
    std::uint32_t* table = &tables_[256 * (1 + t)];
    std::copy_n(lut, 256, table);
    view::BlendRow(top.data(), table, 256);
  }
}

void OverlayTables::lay(int row, const std::uint8_t* indexes, const std::uint32_t* lut, std::uint32_t* out) const {
  // A clear row reads lut itself; a covered one uses the colours last given to prepare.
  if (!covers(row)) {
    for (int x = 0; x < pc::kScreenWidth; ++x) out[x] = lut[indexes[x]];
    return;
  }
  const std::uint16_t* at = offsets(row);
  const std::uint32_t* c = colours();
  for (int x = 0; x < pc::kScreenWidth; ++x) out[x] = c[at[x] + indexes[x]];
}

}  // namespace window
