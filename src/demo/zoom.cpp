// The zoom renderer: a page scaled about the screen centre, read through 16.16 positions
// whose integer part wraps inside the page.
#include <cstring>

#include "demo/demo.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DEMO_X86 1
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#define DEMO_WASM 1
#endif
#if DEMO_X86 || DEMO_WASM
#define DEMO_SHUFFLED 1
#endif

void DrawZoom(Page page, std::int32_t stepX, std::int32_t stepY) {
  // Keeps picture pixel (160, 100) at screen pixel (160, 100) whatever the steps.
  auto origin = [](std::int32_t step, std::uint32_t centre) {
    return static_cast<std::int32_t>((65536u - static_cast<std::uint32_t>(step)) * centre);
  };
  ZoomBlit(page, origin(stepX, 160), origin(stepY, 100), stepX, stepY);
}

namespace {

// One row read from page offset p >> 16 on, stepping p by step and wrapping at 16 bits.
void ZoomRow(Page page, std::uint32_t p, std::uint32_t step, std::uint8_t* row) {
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

#if DEMO_SHUFFLED
// Every row of one call steps through the same fraction, so the columns it reads, counted
// from its first, are the same in every row. Where each run of kRun pixels reads within 16
// bytes, a row is kRun-pixel pieces, each one unaligned load shuffled by its own control.
struct ZoomColumns {
  int run = 0;                 // 16 or 8 pixels a piece; 0: the steps do not allow it
  int reach = 0;               // bytes a row reads past its first column
  std::uint16_t from[40];      // per piece: its first column, counted from the row's
  alignas(16) std::uint8_t control[40][16];
};

ZoomColumns MakeColumns(std::uint32_t fraction, std::uint32_t step) {
  ZoomColumns c;
  if (step > 2 * 65536) return c;  // shrinking more than twice: eight pixels span more than 16 bytes
  std::uint32_t column[320];
  for (std::uint32_t k = 0; k < 320; ++k) column[k] = (fraction + k * step) >> 16;
  c.run = 16;
  for (int k = 0; k < 320; k += 16)
    if (column[k + 15] - column[k] > 15) c.run = 8;
  for (int piece = 0; piece < 320 / c.run; ++piece) {
    const std::uint32_t* first = column + piece * c.run;
    c.from[piece] = static_cast<std::uint16_t>(first[0]);
    for (int j = 0; j < 16; ++j) c.control[piece][j] = static_cast<std::uint8_t>(first[j < c.run ? j : 0] - first[0]);
  }
  c.reach = c.from[320 / c.run - 1] + 16;
  return c;
}
#endif

#if DEMO_X86
__attribute__((target("ssse3"))) inline __m128i ZoomPiece(const std::uint8_t* source, const ZoomColumns& c, int n) {
  __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + c.from[n]));
  return _mm_shuffle_epi8(window, _mm_load_si128(reinterpret_cast<const __m128i*>(c.control[n])));
}

template <int kRun>
__attribute__((target("ssse3"))) void ZoomRowShuffled(const std::uint8_t* source, const ZoomColumns& c,
                                                      std::uint8_t* row) {
  for (int k = 0; k < 20; ++k) {
    __m128i pixels = kRun == 16 ? ZoomPiece(source, c, k)
                                : _mm_unpacklo_epi64(ZoomPiece(source, c, 2 * k), ZoomPiece(source, c, 2 * k + 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 16 * k), pixels);
  }
}
#elif DEMO_WASM
// The same pieces with WebAssembly's byte swizzle.
inline v128_t ZoomPiece(const std::uint8_t* source, const ZoomColumns& c, int n) {
  return wasm_i8x16_swizzle(wasm_v128_load(source + c.from[n]), wasm_v128_load(c.control[n]));
}

template <int kRun>
void ZoomRowShuffled(const std::uint8_t* source, const ZoomColumns& c, std::uint8_t* row) {
  for (int k = 0; k < 20; ++k) {
    v128_t pixels = kRun == 16 ? ZoomPiece(source, c, k)
                               : wasm_i64x2_shuffle(ZoomPiece(source, c, 2 * k), ZoomPiece(source, c, 2 * k + 1), 0, 2);
    wasm_v128_store(row + 16 * k, pixels);
  }
}
#endif

}  // namespace

void ZoomBlit(Page page, std::int32_t originX, std::int32_t originY, std::int32_t stepX, std::int32_t stepY) {
  std::uint8_t* screen = ScreenSegment();
  const std::uint32_t step = static_cast<std::uint32_t>(stepX);
#if DEMO_SHUFFLED
  const ZoomColumns columns = VectorLoops ? MakeColumns(static_cast<std::uint32_t>(originX) & 0xFFFF, step) : ZoomColumns{};
#endif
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
#if DEMO_SHUFFLED
    if (columns.run != 0 && (start >> 16) + columns.reach <= 65536) {  // the row does not wrap
      if (columns.run == 16)
        ZoomRowShuffled<16>(page + (start >> 16), columns, row);
      else
        ZoomRowShuffled<8>(page + (start >> 16), columns, row);
      continue;
    }
#endif
    ZoomRow(page, start, step, row);
  }
}
