/*
 * Draws the overlay as colour indexes and lays the result over pictures of several pixel formats.
 * DrawOverlay clears the layer, then draws boxes and text through Label and DrawText; all of that
 * ends in Fill, which clips, so later drawing simply covers earlier. A finished layer goes to
 * Blend or BlendRgba directly, or through PackLayer to BlendPacked. The blends share one integer
 * formula and one colour table, so the same layer gives the same colours by each way.
 */
#include "host/view/overlay.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "host/view/viewer.h"

namespace view {

namespace {

constexpr int kWidth = 320, kHeight = 200;

// 3x5 glyphs, a row a digit of 3 bits (4 the left pixel), the top row first.
struct Glyph {
  char c;
  std::uint16_t rows[5];
};
constexpr Glyph kGlyphs[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 3, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 2, 2}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'A', {2, 5, 7, 5, 5}}, {'B', {6, 5, 6, 5, 6}},
    {'C', {3, 4, 4, 4, 3}}, {'D', {6, 5, 5, 5, 6}}, {'E', {7, 4, 6, 4, 7}}, {'F', {7, 4, 6, 4, 4}},
    {'G', {3, 4, 5, 5, 3}}, {'H', {5, 5, 7, 5, 5}}, {'I', {7, 2, 2, 2, 7}}, {'J', {1, 1, 1, 5, 2}},
    {'K', {5, 5, 6, 5, 5}}, {'L', {4, 4, 4, 4, 7}}, {'M', {5, 7, 7, 5, 5}}, {'N', {6, 5, 5, 5, 5}},
    {'O', {2, 5, 5, 5, 2}}, {'P', {6, 5, 6, 4, 4}}, {'Q', {2, 5, 5, 6, 3}}, {'R', {6, 5, 6, 5, 5}},
    {'S', {3, 4, 2, 1, 6}}, {'T', {7, 2, 2, 2, 2}}, {'U', {5, 5, 5, 5, 7}}, {'V', {5, 5, 5, 5, 2}},
    {'W', {5, 5, 7, 7, 5}}, {'X', {5, 5, 2, 5, 5}}, {'Y', {5, 5, 2, 2, 2}}, {'Z', {7, 1, 2, 4, 7}},
    {':', {0, 2, 0, 2, 0}}, {'.', {0, 0, 0, 0, 2}}, {',', {0, 0, 0, 2, 4}}, {'-', {0, 0, 7, 0, 0}},
    {'%', {5, 1, 2, 4, 5}}, {'/', {1, 1, 2, 4, 4}}, {'(', {1, 2, 2, 2, 1}}, {')', {4, 2, 2, 2, 4}},
    {'+', {0, 2, 7, 2, 0}}, {'\'', {2, 2, 0, 0, 0}}, {'=', {0, 7, 0, 7, 0}}, {'>', {4, 2, 1, 2, 4}},
};

const Glyph* Find(char c) {
  // Lower case finds the upper case glyph. The cast matters because toupper is undefined for a
  // negative char other than EOF.
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const Glyph& g : kGlyphs)
    if (g.c == c) return &g;
  return nullptr;
}

void Fill(Layer& layer, int x, int y, int w, int h, std::uint8_t colour) {
  // Clipping both ends here lets callers pass boxes partly or wholly off the layer; a width or
  // height of 0 draws nothing.
  for (int r = std::max(0, y); r < std::min(kHeight, y + h); ++r)
    for (int c = std::max(0, x); c < std::min(kWidth, x + w); ++c) layer[r * kWidth + c] = colour;
}

// A box of shade behind a line of text, a pixel around it.
void Label(Layer& layer, int x, int y, std::string_view text, std::uint8_t colour) {
  // Text of n characters is 4n - 1 pixels wide without its last gap, so a pixel each side makes 4n
  // + 1, and 5 rows make 7.
  Fill(layer, x - 1, y - 1, static_cast<int>(text.size()) * 4 + 1, 7, kShade);
  DrawText(layer, x, y, text, colour);
}

// An instrument's colour: hues around the wheel, bright enough over the shade.
std::uint8_t InstrumentColour(int instrument) {
  // Instruments 1 to 8 take the hues in turn and 9 starts again at the first. Adding 8 keeps the
  // remainder from going negative for instrument 0.
  return static_cast<std::uint8_t>(kFirstHue + (instrument - 1 + 8) % 8);
}

}  // namespace

void DrawText(Layer& layer, int x, int y, std::string_view text, std::uint8_t colour) {
  for (char ch : text) {
    // Column c is bit 2 - c, so a row of 4 lights the left pixel and 5 the two outer ones.
    if (const Glyph* g = Find(ch))
      for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 3; ++c)
          if ((g->rows[r] >> (2 - c)) & 1) Fill(layer, x + c, y + r, 1, 1, colour);
    // A character without a glyph, such as a space, draws nothing but still takes its cell.
    x += 4;
  }
}

void DrawOverlay(Layer& layer, const Scope* scope, const OverlayText& text) {
  layer.fill(kClear);
  char line[96];
  if (scope) {
    std::snprintf(line, sizeof line, "ORDER %d ROW %d  SPEED %d TEMPO %d", std::max(scope->order(), 0), scope->row(),
                  scope->speed(), scope->tempo());
    Label(layer, 3, 3, line, kWhite);
    std::snprintf(line, sizeof line, "%s / %s", ClockText(text.now).c_str(), ClockText(text.length).c_str());
    // Set from the right so that 3 pixels stay free as on the left: 11 characters start at 274 and
    // end at pixel 316 of 0 to 319.
    Label(layer, kWidth - 3 - 4 * static_cast<int>(std::string_view(line).size()) + 1, 3, line, kWhite);
    Label(layer, 3, 11, scope->showing(), kYellow);
    // The effects' instruments and how long ago each struck.
    int y = 19;
    for (const Scope::Effect& e : scope->effects()) {
      // The scope can be ahead of the picture shown, so a note may lie after text.now; it counts
      // as not yet struck, and no age is worked out for it.
      if (e.struck == pc::kNever || e.struck > text.now)
        std::snprintf(line, sizeof line, "%s: INSTR %d -", e.name, e.instrument);
      else
        std::snprintf(line, sizeof line, "%s: INSTR %d %.1f S AGO", e.name, e.instrument, pc::timeToSeconds(text.now - e.struck));
      Label(layer, 3, y, line, e.struck != pc::kNever && text.now - e.struck < pc::secondsToTime(0.3) ? kYellow : kGrey);
      y += 7;
    }
    // The voices: a bar each along the bottom, its height the level, its colour the instrument;
    // narrower where the show plays on more than its own 18.
    constexpr int kBarsX = 3, kBarsBottom = kHeight - 10, kBarHeight = 60;
    const int voices = scope->shown();
    // Each bar has a gap of 2 after it: 18 voices take 18 * 16 = 288 pixels, while 24 give 314 /
    // 24 - 2 = 11 a bar and 312 in all.
    const int barWidth = voices <= ShowVoices ? 14 : (kWidth - 2 * kBarsX) / voices - 2;
    Fill(layer, kBarsX - 1, kBarsBottom - kBarHeight - 1, voices * (barWidth + 2) + 1, kBarHeight + 9, kShade);
    for (int v = 0; v < voices; ++v) {
      const auto& voice = scope->voices()[v];
      const int x = kBarsX + v * (barWidth + 2);
      // Rounded to the nearest pixel: a level of 0.5 gives 30 rows, and one under 1/120 gives
      // none.
      const int h = static_cast<int>(scope->level(v, text.now) * kBarHeight + 0.5);
      if (voice.instrument) Fill(layer, x, kBarsBottom - h, barWidth, h, InstrumentColour(voice.instrument));
      std::snprintf(line, sizeof line, "%d", voice.instrument);
      if (voice.instrument) DrawText(layer, x + 1, kBarsBottom + 2, line, kGrey);
    }
  }
  if (text.paused) Label(layer, kWidth / 2 - 12, kHeight / 2 - 3, "PAUSED", kWhite);
  // A note of more than 80 characters starts left of the layer and is cut at both ends by Fill.
  if (!text.note.empty()) {
    const int w = 4 * static_cast<int>(text.note.size());
    Label(layer, (kWidth - w) / 2, kHeight / 2 + 8, text.note, kWhite);
  }
}

void BlendRow(const std::uint32_t* layer, std::uint32_t* rgb, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint32_t o = layer[i];
    const std::uint32_t a = o >> 24;
    if (a == 0) continue;
    if (a == 255) {
      rgb[i] = o;
      continue;
    }
    const std::uint32_t p = rgb[i];
    auto mix = [&](int shift) {
      const std::uint32_t top = (o >> shift) & 0xFF, bottom = (p >> shift) & 0xFF;
      // Shade of alpha 176 over a channel of 200 gives (0 * 176 + 200 * 79) / 255 = 61, rounded
      // down.
      return ((top * a + bottom * (255 - a)) / 255) << shift;
    };
    rgb[i] = 0xFF000000 | mix(16) | mix(8) | mix(0);
  }
}

void PackLayer(const Layer& layer, std::uint8_t* packed) {
  // Indexes 2 and 1 pack into 0x12. Four bits suffice because the colour table has 16 entries.
  for (std::size_t i = 0; i < kPackedLayerBytes; ++i)
    packed[i] = static_cast<std::uint8_t>((layer[2 * i] & 0x0F) | (layer[2 * i + 1] & 0x0F) << 4);
}

namespace {

// A layer's colour over a pixel of bytes red, green, blue, as BlendRow blends.
void OverBytes(std::uint8_t index, std::uint8_t* pixel) {
  // The remainder keeps the lookup inside the table whatever byte the layer holds.
  const std::uint32_t o = kLayerColours[index % kLayerColourCount];
  const std::uint32_t a = o >> 24;
  if (a == 0) return;
  for (int c = 0; c < 3; ++c) {
    const std::uint32_t top = (o >> (16 - 8 * c)) & 0xFF;
    pixel[c] = static_cast<std::uint8_t>((top * a + pixel[c] * (255 - a)) / 255);
  }
}

}  // namespace

void BlendPacked(const std::uint8_t* packed, std::uint8_t* rgb) {
  // Undoes PackLayer's order: an even pixel is the low half of its byte, an odd one the high half.
  for (std::size_t i = 0; i < pc::kScreenBytes; ++i) OverBytes((packed[i / 2] >> (4 * (i % 2))) & 0x0F, rgb + 3 * i);
}

void BlendRgba(const Layer& layer, std::uint8_t* rgba) {
  for (std::size_t i = 0; i < layer.size(); ++i)
    if (layer[i] != kClear) OverBytes(layer[i], rgba + 4 * i);
}

void Blend(const Layer& layer, std::uint32_t* rgb) {
  // The colour table has BlendRow's own pixel format, so an entry serves as a row one pixel long.
  for (std::size_t i = 0; i < layer.size(); ++i)
    if (layer[i]) BlendRow(&kLayerColours[layer[i] % kLayerColourCount], rgb + i, 1);
}

}  // namespace view
