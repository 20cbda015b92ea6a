// The four pictures. Colour index 0 is black in every palette: the zoom shows it where it
// reaches past the picture. Each palette is built from hue ramps, so that it stays a full
// set of colours when the show rotates the red, green and blue channels.
#include "pictures.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "glyphs.h"
#include "synth.h"

namespace showgen {
namespace {

// The display's pixels are 1.2 times as tall as wide: vertical distances count that much more.
constexpr double PixelAspect = 1.2;
// The zoom holds the top left corner of pixel (160, 100) still, so symmetry is about it.
constexpr double CentreX = 160, CentreY = 100;

struct Colour {
  double r, g, b;  // 0..1
};

Colour mix(Colour a, Colour b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Colour scale(Colour c, double k) { return {c.r * k, c.g * k, c.b * k}; }

Colour hue(double h) {  // fully saturated, h in turns
  auto channel = [&](double offset) {
    const double x = std::fmod(h + offset + 1.0, 1.0) * 6;
    return std::clamp(std::fabs(x - 3) - 1, 0.0, 1.0);
  };
  return {channel(0), channel(2.0 / 3), channel(1.0 / 3)};
}

// Six bits a channel reach the colour registers; the low two bits repeat the high ones so
// that a viewer of the file sees the same colours.
Rgb toRgb(Colour c) {
  auto byte = [](double v) {
    const int six = int(std::lround(std::clamp(v, 0.0, 1.0) * 63));
    return uint8_t(six << 2 | six >> 4);
  };
  return {byte(c.r), byte(c.g), byte(c.b)};
}

// A ramp of `count` palette entries from `from` to `to`, placed at `first`.
void ramp(Picture& p, int first, int count, Colour from, Colour to) {
  for (int i = 0; i < count; ++i) p.palette[size_t(first + i)] = toRgb(mix(from, to, count > 1 ? double(i) / (count - 1) : 0));
}

// Ordered dithering between neighbouring entries of a ramp: level in 0..1 over `count` entries.
uint8_t dithered(int first, int count, double level, int x, int y) {
  static constexpr int Bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  const double v = std::clamp(level, 0.0, 1.0) * (count - 1) + (Bayer[y & 3][x & 3] + 0.5) / 16 - 0.5;
  return uint8_t(first + std::clamp(int(std::lround(v)), 0, count - 1));
}

// Text in the project's font. Each font pixel becomes a block of sx by sy screen pixels.
template <typename Plot>
void text(std::string_view s, int x, int y, int sx, int sy, Plot plot) {
  for (size_t i = 0; i < s.size(); ++i)
    for (int gy = 0; gy < GlyphHeight * sy; ++gy)
      for (int gx = 0; gx < GlyphWidth * sx; ++gx)
        if (glyphPixel(s[i], gx / sx, gy / sy)) plot(x + int(i) * (GlyphWidth + 1) * sx + gx, y + gy, gy / double(7 * sy));
}

int textWidth(std::string_view s, int sx) { return int(s.size()) * (GlyphWidth + 1) * sx - sx; }

// Marks of a shape on a mask of the whole picture, for outlines and shadows.
struct Mask {
  std::array<bool, Width * Height> on{};
  void set(int x, int y) {
    if (x >= 0 && x < Width && y >= 0 && y < Height) on[size_t(y * Width + x)] = true;
  }
  bool at(int x, int y) const { return x >= 0 && x < Width && y >= 0 && y < Height && on[size_t(y * Width + x)]; }
  bool near(int x, int y, int radius) const {
    for (int dy = -radius; dy <= radius; ++dy)
      for (int dx = -radius; dx <= radius; ++dx)
        if (dx * dx + dy * dy <= radius * radius + 1 && at(x + dx, y + dy)) return true;
    return false;
  }
};

}  // namespace

// ---- Picture 1: the title card ------------------------------------------------------------
// Seen for single frames: one word, huge, bright on dark rays.
Picture titleCard() {
  Picture p;
  constexpr int Rays = 1, RayShades = 32, Letter = 40, LetterShades = 64, Outline = 110, Shadow = 111, Bar = 112;
  ramp(p, Rays, RayShades, {0.05, 0.0, 0.03}, {0.55, 0.02, 0.10});
  ramp(p, Letter, LetterShades / 2, {1.0, 1.0, 0.85}, {1.0, 0.85, 0.1});
  ramp(p, Letter + LetterShades / 2, LetterShades / 2, {1.0, 0.8, 0.05}, {0.95, 0.25, 0.0});
  p.palette[Outline] = toRgb({0, 0, 0});
  p.palette[Shadow] = toRgb({0.22, 0.0, 0.05});
  p.palette[Bar] = toRgb({1, 1, 1});

  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      const double dx = x + 0.5 - CentreX, dy = (y + 0.5 - CentreY) * PixelAspect;
      const double angle = std::atan2(dy, dx) / (2 * Pi) * 24;
      const double r = std::hypot(dx, dy) / 190;
      const double ray = 0.5 + 0.5 * std::cos(2 * Pi * angle);
      p.at(x, y) = dithered(Rays, RayShades, (0.25 + 0.75 * ray) * (1 - 0.8 * r * r), x, y);
    }
  for (int x = 0; x < Width; ++x)
    for (int y : {22, 23, 176, 177}) p.at(x, y) = Bar;

  constexpr std::string_view Title = "RETRACE";
  constexpr int Sx = 7, Sy = 8;
  const int x0 = (Width - textWidth(Title, Sx)) / 2, y0 = 100 - 7 * Sy / 2;
  Mask letters;
  text(Title, x0, y0, Sx, Sy, [&](int x, int y, double) { letters.set(x, y); });
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      if (letters.at(x, y)) {
        p.at(x, y) = uint8_t(Letter + std::clamp((y - y0) * LetterShades / (7 * Sy), 0, LetterShades - 1));
      } else if (letters.near(x, y, 3)) {
        p.at(x, y) = Outline;
      } else if (letters.near(x - 5, y - 5, 3)) {
        p.at(x, y) = Shadow;
      }
    }
  return p;
}

// ---- Picture 2: the spiral ----------------------------------------------------------------
// Two families of logarithmic spirals cut the plane into tiles that look the same at every
// scale: zooming into the centre shows ever smaller tiles turning about it.
Picture spiral() {
  Picture p;
  constexpr int Hues = 8, Shades = 32, Arms = 16;
  for (int h = 0; h < Hues; ++h) {
    const Colour c = mix(hue(double(h) / Hues), {1, 1, 1}, 0.1);
    for (int s = 0; s < Shades; ++s) {
      const double t = double(s) / (Shades - 1);
      p.palette[size_t(h * Shades + s)] = toRgb(t < 0.75 ? scale(c, t / 0.75) : mix(c, {1, 1, 1}, (t - 0.75) / 0.25 * 0.85));
    }
  }
  struct Tile {
    int hue;
    double shade;
  };
  auto tileAt = [&](double x, double y) -> Tile {
    const double dx = x - CentreX, dy = (y - CentreY) * PixelAspect;
    const double r = std::hypot(dx, dy);
    if (r < 2.6) return {0, 1.0};  // the eye
    const double k = Arms / (2 * Pi), s = std::log(r), theta = std::atan2(dy, dx);
    const double a = k * s + Arms * theta / (2 * Pi), b = k * s - Arms * theta / (2 * Pi);
    const double ia = std::floor(a), ib = std::floor(b), fa = a - ia, fb = b - ib;
    const int ring = int(ia + ib), pinwheel = int(ia - ib);
    const double edge = std::min({fa, 1 - fa, fb, 1 - fb});
    const double pillow = std::sin(Pi * fa) * std::sin(Pi * fb);
    double shade = edge < 0.07 ? 0.0 : 0.25 + 0.75 * std::sqrt(pillow);
    if (pinwheel % 2) shade *= 0.72;
    return {((ring % Hues) + Hues) % Hues, shade};
  };
  constexpr int Sub = 4;
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      int count[Hues] = {};
      double sum[Hues] = {};
      for (int sy = 0; sy < Sub; ++sy)
        for (int sx = 0; sx < Sub; ++sx) {
          const Tile t = tileAt(x + (sx + 0.5) / Sub, y + (sy + 0.5) / Sub);
          ++count[t.hue];
          sum[t.hue] += t.shade;
        }
      const int h = int(std::max_element(count, count + Hues) - count);
      const double shade = sum[h] / (Sub * Sub);  // other hues' samples count as dark seams
      p.at(x, y) = uint8_t(h * Shades + std::lround(shade * (Shades - 1)));
    }
  return p;
}

// ---- Picture 3: the landscape ---------------------------------------------------------------
// A striped sun sinking between mountains over a glowing grid, the sun at the zoom's centre.
Picture landscape() {
  Picture p;
  constexpr int Sky = 1, SkyShades = 63, Sun = 64, SunShades = 32, Far = 96, Near = 128, Floor = 160, Grid = 192,
                Star = 224;
  constexpr int Horizon = 132;
  ramp(p, Sky, 21, {0.02, 0.01, 0.10}, {0.20, 0.04, 0.35});
  ramp(p, Sky + 21, 21, {0.20, 0.04, 0.35}, {0.75, 0.12, 0.45});
  ramp(p, Sky + 42, 21, {0.75, 0.12, 0.45}, {1.0, 0.55, 0.25});
  ramp(p, Sun, SunShades, {1.0, 0.95, 0.45}, {1.0, 0.20, 0.50});
  ramp(p, Far, 32, {0.08, 0.03, 0.18}, {0.45, 0.12, 0.45});
  ramp(p, Near, 32, {0.02, 0.0, 0.06}, {0.30, 0.05, 0.30});
  ramp(p, Floor, 32, {0.0, 0.0, 0.02}, {0.18, 0.02, 0.22});
  ramp(p, Grid, 32, {0.15, 0.02, 0.25}, {0.35, 1.0, 1.0});
  ramp(p, Star, 32, {0.3, 0.3, 0.45}, {1, 1, 1});

  // Mountain ridges by midpoint displacement, low in the middle so the sun shows.
  auto ridge = [](uint32_t seed, double base, double roughness) {
    std::array<double, Width + 1> h{};
    Rng rng(seed);
    for (int step = 256; step >= 1; step /= 2)
      for (int x = step; x <= Width; x += 2 * step) {
        const double left = h[size_t(x - step)], right = x + step <= Width ? h[size_t(x + step)] : left;
        h[size_t(x)] = (left + right) / 2 + rng.bipolar() * roughness * step;
      }
    for (int x = 0; x <= Width; ++x) {
      const double side = std::fabs(x - CentreX) / CentreX;
      h[size_t(x)] = base - 38 * std::pow(side, 1.6) + h[size_t(x)] * (0.3 + side);
    }
    return h;
  };
  const auto far = ridge(0x3A11, Horizon - 4, 0.10);
  const auto near = ridge(0x7E42, Horizon + 2, 0.16);

  Rng stars(0x57A2);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      const double dx = px - CentreX, dy = (py - CentreY) * PixelAspect;
      const double r = std::hypot(dx, dy);
      uint8_t c;
      if (y < Horizon) {
        const double glow = 0.35 * std::exp(-r / 60);
        c = dithered(Sky, SkyShades, std::pow(double(y) / Horizon, 1.4) + glow, x, y);
        if (stars.next() % 97 == 0 && y < 90) c = uint8_t(Star + stars.next() % 32);
        constexpr double SunRadius = 54;
        if (r < SunRadius) {
          const double v = (dy / SunRadius + 1) / 2;  // 0 at the top, 1 at the bottom
          const double stripe = std::fmod((py - CentreY) / 7.0 + 10, 1.0);
          const bool cut = dy > 0 && stripe < 0.12 + 0.5 * v - 0.25;
          if (!cut) c = uint8_t(Sun + std::lround(v * (SunShades - 1)));
        }
        if (py > far[size_t(x)]) c = dithered(Far, 32, 0.2 + 0.5 * std::exp(-(py - far[size_t(x)]) / 3), x, y);
        if (py > near[size_t(x)]) c = dithered(Near, 32, 0.9 * std::exp(-(py - near[size_t(x)]) / 2.5) + 0.05, x, y);
      } else {
        // The floor: a grid of glowing lines in perspective, sampled finely so that it
        // thins into a haze towards the horizon instead of breaking into patterns.
        constexpr int Sub = 4;
        double cover = 0;
        for (int sy = 0; sy < Sub; ++sy)
          for (int sx = 0; sx < Sub; ++sx) {
            const double below = y + (sy + 0.5) / Sub - Horizon;
            const double depth = 100 / below, across = 2 * (x + (sx + 0.5) / Sub - CentreX) / below;
            const bool line = depth - std::floor(depth) < 0.1 || across + 0.5 - std::floor(across + 0.5) < 0.05;
            cover += line ? 1.0 / (Sub * Sub) : 0;
          }
        const double haze = std::exp(-(py - Horizon) / 18);
        const double glow = cover * (1 - haze);
        c = glow > 0.06 ? dithered(Grid, 32, 0.15 + 0.85 * glow, x, y) : dithered(Floor, 32, 0.1 + 0.9 * haze, x, y);
      }
      p.at(x, y) = c;
    }
  return p;
}

// ---- Picture 4: the closing card ----------------------------------------------------------
Picture closingCard() {
  Picture p;
  constexpr int Back = 1, BackShades = 64, Title = 80, TitleShades = 32, Ink = 120, Shadow = 121, Rule = 122;
  ramp(p, Back, BackShades, {0.0, 0.0, 0.02}, {0.10, 0.16, 0.35});
  ramp(p, Title, TitleShades / 2, {1.0, 0.97, 0.80}, {1.0, 0.78, 0.30});
  ramp(p, Title + TitleShades / 2, TitleShades / 2, {1.0, 0.76, 0.28}, {0.90, 0.35, 0.15});
  p.palette[Ink] = toRgb({0.92, 0.94, 1.0});
  p.palette[Shadow] = toRgb({0.0, 0.0, 0.0});
  p.palette[Rule] = toRgb({0.55, 0.65, 0.95});

  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      const double dx = x + 0.5 - CentreX, dy = (y + 0.5 - CentreY) * PixelAspect;
      const double r = std::hypot(dx, dy);
      const double rings = 0.5 + 0.5 * std::cos(std::log(r + 1) * 9);
      p.at(x, y) = dithered(Back, BackShades, (0.75 - r / 260) * (0.8 + 0.2 * rings), x, y);
    }

  Mask shadow;
  struct Line {
    std::string_view s;
    int y, sx, sy;
    bool title;
  };
  constexpr Line Lines[] = {
      {"Retrace", 34, 7, 8, true},
      {"music, pictures and code", 124, 2, 2, false},
      {"by the Retrace authors", 146, 2, 2, false},
  };
  for (const Line& line : Lines)
    text(line.s, (Width - textWidth(line.s, line.sx)) / 2 + 2, line.y + 2, line.sx, line.sy,
         [&](int x, int y, double) { shadow.set(x, y); shadow.set(x + 1, y + 1); });
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x)
      if (shadow.at(x, y)) p.at(x, y) = Shadow;
  for (const Line& line : Lines)
    text(line.s, (Width - textWidth(line.s, line.sx)) / 2, line.y, line.sx, line.sy, [&](int x, int y, double v) {
      if (x < 0 || x >= Width || y < 0 || y >= Height) return;
      p.at(x, y) = line.title ? uint8_t(Title + std::clamp(int(v * TitleShades), 0, TitleShades - 1)) : uint8_t(Ink);
    });
  for (int x = 60; x < 260; ++x) p.at(x, 110) = Rule;
  return p;
}

}  // namespace showgen
