#include "host/picture/picture.h"

#include "demo/picture_file.h"

#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace host::picture {

Rgb OnBlack(const std::uint8_t* rgba, int width, int height) {
  Rgb out;
  out.width = width;
  out.height = height;
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  out.pixels.resize(3 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned a = rgba[4 * i + 3];
    for (int c = 0; c < 3; ++c) out.pixels[3 * i + c] = static_cast<std::uint8_t>((rgba[4 * i + c] * a + 127) / 255);
  }
  return out;
}

int ShrinkFactor(int width, int height, Fit fit) {
  if (width <= 0 || height <= 0) return 1;
  const double wanted = fit == Fit::Crop ? std::max(320.0 / width, 240.0 / height) : std::min(320.0 / width, 240.0 / height);
  return std::max(1, static_cast<int>(1 / (4 * wanted)));
}

// Down the columns first, each mean rounded, then along the rows: as libvips shrinks, so a
// picture shrunk here is the one retrace-make shrinks, to the level.
Rgb Shrunk(const Rgb& in, int factor) {
  if (factor < 2) return in;
  Rgb out;
  out.width = in.width / factor;
  out.height = in.height / factor;
  out.pixels.resize(3 * static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  const unsigned f = static_cast<unsigned>(factor), half = f / 2;
  std::vector<std::uint8_t> column(3 * static_cast<std::size_t>(out.width) * f);  // one output row's columns
  for (int y = 0; y < out.height; ++y) {
    for (std::size_t i = 0; i < column.size(); ++i) {
      unsigned sum = 0;
      for (unsigned dy = 0; dy < f; ++dy) sum += in.pixels[(static_cast<std::size_t>(y) * f + dy) * 3 * static_cast<std::size_t>(in.width) + i];
      column[i] = static_cast<std::uint8_t>((sum + half) / f);
    }
    for (int x = 0; x < out.width; ++x)
      for (int c = 0; c < 3; ++c) {
        unsigned sum = 0;
        for (unsigned dx = 0; dx < f; ++dx) sum += column[(x * f + dx) * 3 + c];
        out.pixels[(static_cast<std::size_t>(y) * out.width + x) * 3 + c] = static_cast<std::uint8_t>((sum + half) / f);
      }
  }
  return out;
}

// The VGA's 320x200 as a 4:3 screen shows it: each pixel 1 wide and 1.2 tall. Letterboxed,
// the picture fills as much of the screen as its shape allows, centred, black around it;
// cropped, it fills the whole screen, centred, its overflow cut. Each stored pixel takes the
// average of the picture under it, weighted by how much of each it covers.
std::vector<std::uint8_t> Fitted(const Rgb& in, Fit fit) {
  constexpr double kScreenW = 320, kScreenH = 240, kRow = kScreenH / 200;
  const double scale = fit == Fit::Crop ? std::max(kScreenW / in.width, kScreenH / in.height)
                                        : std::min(kScreenW / in.width, kScreenH / in.height);
  const double ox = (kScreenW - in.width * scale) / 2, oy = (kScreenH - in.height * scale) / 2;
  std::vector<std::uint8_t> out(320 * 200 * 4, 0);
  for (int y = 0; y < 200; ++y) {
    const double sy0 = (y * kRow - oy) / scale, sy1 = ((y + 1) * kRow - oy) / scale;
    for (int x = 0; x < 320; ++x) {
      const double sx0 = (x - ox) / scale, sx1 = (x + 1 - ox) / scale;
      double sum[3] = {0, 0, 0}, weight = 0;
      for (int py = std::max(0, static_cast<int>(std::floor(sy0))); py < std::min(in.height, static_cast<int>(std::ceil(sy1))); ++py) {
        const double wy = std::min<double>(py + 1, sy1) - std::max<double>(py, sy0);
        for (int px = std::max(0, static_cast<int>(std::floor(sx0))); px < std::min(in.width, static_cast<int>(std::ceil(sx1))); ++px) {
          const double w = wy * (std::min<double>(px + 1, sx1) - std::max<double>(px, sx0));
          const std::uint8_t* s = &in.pixels[(static_cast<std::size_t>(py) * in.width + px) * 3];
          for (int c = 0; c < 3; ++c) sum[c] += w * s[c];
          weight += w;
        }
      }
      std::uint8_t* d = &out[(static_cast<std::size_t>(y) * 320 + x) * 4];
      const double area = (sx1 - sx0) * (sy1 - sy0);  // outside the picture counts as black
      for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>(std::lround(weight > 0 ? sum[c] / area : 0));
      d[3] = 255;
    }
  }
  return out;
}

namespace {

std::uint8_t To6Bits(std::uint8_t v) { return static_cast<std::uint8_t>((v * 63 + 127) / 255); }

}  // namespace

std::vector<std::uint8_t> ShowPicture(const Rgb& in, Fit fit) {
  if (in.width <= 0 || in.height <= 0 || in.pixels.size() != 3 * static_cast<std::size_t>(in.width) * static_cast<std::size_t>(in.height))
    throw PictureError("has no pixels");
  const std::vector<std::uint8_t> rgba = Fitted(in, fit);
  std::unique_ptr<liq_attr, void (*)(liq_attr*)> attr(liq_attr_create(), liq_attr_destroy);
  liq_set_max_colors(attr.get(), 256);
  liq_set_min_posterization(attr.get(), 2);  // the DAC keeps 6 bits a channel
  std::unique_ptr<liq_image, void (*)(liq_image*)> image(liq_image_create_rgba(attr.get(), rgba.data(), 320, 200, 0), liq_image_destroy);
  if (!image) throw PictureError("cannot be quantised");
  liq_image_add_fixed_color(image.get(), liq_color{0, 0, 0, 255});  // black for index 0: the zoom shows it past the picture
  liq_result* raw = nullptr;
  if (liq_image_quantize(image.get(), attr.get(), &raw) != LIQ_OK) throw PictureError("cannot be quantised");
  std::unique_ptr<liq_result, void (*)(liq_result*)> result(raw, liq_result_destroy);
  liq_set_dithering_level(result.get(), 1.0f);
  std::vector<std::uint8_t> indices(320 * 200);
  liq_write_remapped_image(result.get(), image.get(), indices.data(), indices.size());
  const liq_palette* palette = liq_get_palette(result.get());

  std::array<std::array<std::uint8_t, 3>, 256> colours{};  // unused entries stay black
  unsigned black = palette->count;
  for (unsigned i = 0; i < palette->count; ++i) {
    const liq_color& c = palette->entries[i];
    colours[i] = {To6Bits(c.r), To6Bits(c.g), To6Bits(c.b)};
    if (black == palette->count && colours[i] == std::array<std::uint8_t, 3>{0, 0, 0}) black = i;
  }
  if (black == palette->count) black = std::min(255u, palette->count);  // a black entry past the used ones
  std::swap(colours[0], colours[black]);
  for (auto& p : indices) p = p == black ? 0 : p == 0 ? static_cast<std::uint8_t>(black) : p;

  std::array<std::uint8_t, 768> rgb{};
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) rgb[3 * i + c] = static_cast<std::uint8_t>(colours[i][c] << 2);
  return PictureFile(indices.data(), rgb.data());
}

}  // namespace host::picture
