// The zoom renderer: a page scaled about the screen centre, read through 16.16 positions
// whose integer part wraps inside the page.
#include <cstring>

#include "demo/demo.h"

void DrawZoom(Page page, std::int32_t stepX, std::int32_t stepY) {
  // Keeps picture pixel (160, 100) at screen pixel (160, 100) whatever the steps.
  auto origin = [](std::int32_t step, std::uint32_t centre) {
    return static_cast<std::int32_t>((65536u - static_cast<std::uint32_t>(step)) * centre);
  };
  ZoomBlit(page, origin(stepX, 160), origin(stepY, 100), stepX, stepY);
}

void ZoomBlit(Page page, std::int32_t originX, std::int32_t originY, std::int32_t stepX, std::int32_t stepY) {
  std::uint8_t* screen = ScreenSegment();
  const std::uint32_t step = static_cast<std::uint32_t>(stepX);
  std::uint32_t y = static_cast<std::uint32_t>(originY);
  std::uint32_t previousStart = 0;
  for (int i = 0; i < 200; ++i, y += static_cast<std::uint32_t>(stepY)) {
    std::uint8_t* row = screen + 320 * i;
    // The position's high half is the page offset: one 32-bit add carries the fraction into
    // it and wraps it at 16 bits, just as a 16-bit add and an add-with-carry on the halves.
    const std::int32_t r = static_cast<std::int32_t>(y) >> 16;
    const std::uint32_t start = (static_cast<std::uint32_t>(r * 320) << 16) + static_cast<std::uint32_t>(originX);
    if (i > 0 && start == previousStart) {  // an enlarged row repeats the one above
      std::memcpy(row, row - 320, 320);
      continue;
    }
    previousStart = start;
    if (step == 0) {
      std::memset(row, page[start >> 16], 320);
      continue;
    }
    std::uint32_t p = start;
    for (int k = 0; k < 320; k += 8) {
      row[k + 0] = page[p >> 16]; p += step;
      row[k + 1] = page[p >> 16]; p += step;
      row[k + 2] = page[p >> 16]; p += step;
      row[k + 3] = page[p >> 16]; p += step;
      row[k + 4] = page[p >> 16]; p += step;
      row[k + 5] = page[p >> 16]; p += step;
      row[k + 6] = page[p >> 16]; p += step;
      row[k + 7] = page[p >> 16]; p += step;
    }
  }
}
