/*
 * Enlarges the picture by widening each VGA row, then repeating or blending whole rows downwards.
 * For each axis resize() works out either runs (at VGA size or larger) or nearest indexes
 * (smaller), and scale() reads them, so resize() must come first. Whether the nearest table is
 * empty decides the path taken. The overlay is mixed in at VGA resolution, before any widening, so
 * it is scaled just like the picture.
 */
#include "app/window/scaler.h"

#include <algorithm>
#include <cstring>

#include "pc/vga.h"

namespace window {

namespace {

// Takes wa 256ths of a and the rest of b, with wa from 0 to 256. Red and blue share one word
// because each product needs only 16 bits. A channel of 200 against 100 with wa 64 gives (200 * 64
// + 100 * 192) >> 8 = 125.
inline std::uint32_t Mix(std::uint32_t a, std::uint32_t b, std::uint32_t wa) {
  std::uint32_t wb = 256 - wa;
  std::uint32_t rb = ((a & 0xFF00FFu) * wa + (b & 0xFF00FFu) * wb) >> 8 & 0xFF00FFu;
  std::uint32_t g = ((a & 0xFF00u) * wa + (b & 0xFF00u) * wb) >> 8 & 0xFF00u;
  return 0xFF000000u | rb | g;
}

// Two rows, byte by byte in 16-bit lanes, which vectorises on every x86-64 (and twice as
// wide where the processor has AVX2).
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("avx2", "default")))
#endif
void BlendRows(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* out, std::size_t pixels, std::uint32_t wa) {
  const auto* pa = reinterpret_cast<const std::uint8_t*>(a);
  const auto* pb = reinterpret_cast<const std::uint8_t*>(b);
  auto* po = reinterpret_cast<std::uint8_t*>(out);
  // The weights add up to 256, so the sum is at most 255 * 256 = 65280 and fits its 16-bit lane.
  const auto ua = static_cast<std::uint16_t>(wa), ub = static_cast<std::uint16_t>(256 - wa);
  for (std::size_t i = 0; i < pixels * 4; ++i)
    po[i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(pa[i] * ua + pb[i] * ub) >> 8);
}

}  // namespace

// Output pixel i covers source [i * source / size, (i + 1) * source / size): in units of
// 1/size of a source pixel, [i * source, (i + 1) * source).
std::vector<SharpScaler::Run> SharpScaler::runs(int source, int size) {
  // From 320 to 800, source pixel 0 becomes {0, 2, 128}: outputs 0 and 1 lie inside it and output
  // 2 is half its own. Source pixel 1 becomes {3, 2, 0}, starting after the shared output.
  std::vector<Run> r(static_cast<std::size_t>(source), Run{-1, 0, 0});
  for (int i = 0; i < size; ++i) {
    std::int64_t from = std::int64_t{i} * source, to = from + source;
    auto index = static_cast<std::size_t>(from / size);
    Run& run = r[index];
    if (run.first < 0) run.first = i;
    std::int64_t edge = static_cast<std::int64_t>(index + 1) * size;
    // The last source pixel never shares, which lets wideRow() read colour(x + 1) without passing
    // the end. Elsewhere a share is at least 1, since 0 means no shared output and would shift the
    // rest of the row.
    if (to <= edge || index + 1 == r.size())
      ++run.whole;
    else
      run.shared = static_cast<std::uint16_t>(std::max<std::int64_t>(1, ((edge - from) * 256 + source / 2) / source));
  }
  return r;
}

void SharpScaler::resize(int width, int height) {
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  auto nearest = [](int source, int size) {
    std::vector<int> n(static_cast<std::size_t>(size));
    // The source pixel under the output pixel's centre: at width 160, output 0 takes 1 * 320 /
    // 320, column 1.
    for (int i = 0; i < size; ++i) n[i] = static_cast<int>((2 * std::int64_t{i} + 1) * source / (2 * size));
    return n;
  };
  // Both kinds are emptied first, since a leftover nearest table would still be chosen by scale()
  // and wideRow().
  columns_.clear();
  rows_.clear();
  nearestColumns_.clear();
  nearestRows_.clear();
  if (width < pc::kScreenWidth)
    nearestColumns_ = nearest(pc::kScreenWidth, width);
  else
    columns_ = runs(pc::kScreenWidth, width);
  if (height < pc::kScreenHeight)
    nearestRows_ = nearest(pc::kScreenHeight, height);
  else
    rows_ = runs(pc::kScreenHeight, height);
  for (auto& s : wide_) s.assign(static_cast<std::size_t>(width), 0);
}

namespace {

template <int K, class Colour>
void WidenBy(Colour colour, std::uint32_t* dst) {
  for (int x = 0; x < pc::kScreenWidth; ++x, dst += K) {
    std::uint32_t c = colour(x);
    for (int n = 0; n < K; ++n) dst[n] = c;
  }
}

}  // namespace

template <class Colour>
void SharpScaler::wideRow(Colour colour, std::uint32_t* dst) const {
  if (!nearestColumns_.empty()) {
    for (int x = 0; x < width_; ++x) dst[x] = colour(nearestColumns_[x]);
    return;
  }
  switch (width_) {  // whole multiples, the window's usual sizes
    case 2 * pc::kScreenWidth: return WidenBy<2>(colour, dst);
    case 3 * pc::kScreenWidth: return WidenBy<3>(colour, dst);
    case 4 * pc::kScreenWidth: return WidenBy<4>(colour, dst);
    case 5 * pc::kScreenWidth: return WidenBy<5>(colour, dst);
    case 6 * pc::kScreenWidth: return WidenBy<6>(colour, dst);
    default: break;
  }
  for (int x = 0; x < pc::kScreenWidth; ++x) {
    std::uint32_t c = colour(x);
    Run r = columns_[x];
    for (int n = 0; n < r.whole; ++n) *dst++ = c;
    if (r.shared) *dst++ = Mix(c, colour(x + 1), r.shared);
  }
}

// Rows the overlay leaves clear take their colours straight from the palette.
void SharpScaler::sourceRow(const Picture& picture, const std::uint32_t* lut, const OverlayTables* overlay, int row,
                            std::uint32_t* dst) {
  const std::uint8_t* src = &picture.pixels[static_cast<std::size_t>(row) * pc::kScreenWidth];
  if (overlay && overlay->covers(row)) {
    const std::uint8_t* over = overlay->indexes(row);
    const std::uint32_t* colours = overlay->colours();
    return wideRow([&](int x) { return colours[(over[x] % view::kLayerColourCount) << 8 | src[x]]; }, dst);
  }
  wideRow([&](int x) { return lut[src[x]]; }, dst);
}

// Each VGA row is widened once, into the first output row that takes it whole, and copied
// from there; a shared row blends two widened rows.
void SharpScaler::scale(const Picture& picture, std::uint32_t* out, std::ptrdiff_t pitch, OverlayTables* overlay) {
  const auto w = static_cast<std::size_t>(width_);
  // With an overlay the work goes on over an all-black palette, so the overlay shows even without
  // a picture.
  if (!picture.graphics() && !overlay) {
    for (int y = 0; y < height_; ++y) std::fill_n(out + y * pitch, w, 0xFF000000u);
    return;
  }
  const auto lut = Colours(picture);
  if (overlay) overlay->prepare(lut.data());
  if (!nearestRows_.empty()) {
    for (int y = 0; y < height_; ++y) sourceRow(picture, lut.data(), overlay, nearestRows_[y], out + y * pitch);
    return;
  }
  const std::uint32_t* previous = nullptr;
  int blendRow = -1;
  std::uint32_t blendWeight = 0;
  for (int i = 0; i < pc::kScreenHeight; ++i) {
    Run r = rows_[i];
    // A VGA row that no output row takes whole goes to a side buffer. The two alternate, so the
    // previous row is still intact when it is blended with this one.
    std::uint32_t* wide = r.whole ? out + r.first * pitch : wide_[i & 1].data();
    sourceRow(picture, lut.data(), overlay, i, wide);
    if (blendRow >= 0) BlendRows(previous, wide, out + blendRow * pitch, w, blendWeight);
    for (int n = 1; n < r.whole; ++n) std::memcpy(out + (r.first + n) * pitch, wide, w * 4);
    // At height 250, row 0 is {0, 1, 64}, so output row 1 is the shared one; row 1 is {2, 0, 128},
    // so its first output row is itself shared. The blend waits for the next VGA row to be
    // widened.
    blendRow = r.shared ? (r.whole ? r.first + r.whole : r.first) : -1;
    blendWeight = r.shared;
    previous = wide;
  }
}

}  // namespace window
