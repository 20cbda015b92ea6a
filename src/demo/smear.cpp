// The spark-and-smear feedback image: random sparks on a circling point, then each pass
// averages a page with a copy of itself enlarged by 8/7 across and 4/3 down.
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "demo/demo.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DEMO_X86 1
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#define DEMO_WASM 1
#endif

static_assert(std::endian::native == std::endian::little, "the blend works on little-endian words");

std::uint32_t RandomSeed;

static bool HasVectorLoops() {
#if DEMO_X86
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#elif DEMO_WASM
  return true;  // built for it: a browser without it does not load the page at all
#else
  return false;
#endif
}
bool VectorLoops = HasVectorLoops();

std::uint16_t RandomBelow(std::uint16_t n) {
  RandomSeed = RandomSeed * 134775813u + 1u;
  return static_cast<std::uint16_t>((static_cast<std::uint64_t>(RandomSeed) * n) >> 32);
}

void SparkSmear(Page& pageA, Page& pageB, double t) {
  const double radius = 25.0 / (std::sin(0.1 * t) + 1.2);
  const double across = std::sin(0.1256567 * t);
  const double down = std::cos(0.153452 * t);
  const auto x = static_cast<std::int16_t>(across * radius);  // conversions truncate toward zero
  const auto y = static_cast<std::int16_t>(down * radius);
  Page sparks = pageA;
  for (int row = y + 95; row <= y + 105; ++row)
    for (int col = x + 155; col <= x + 165; ++col)
      sparks[static_cast<std::uint16_t>(row * 320 + col)] = static_cast<std::uint8_t>(RandomBelow(32));
  const auto dx = static_cast<std::int16_t>(static_cast<std::int16_t>(across * 25.0) / 3);
  const auto dy = static_cast<std::int16_t>(static_cast<std::int16_t>(down * 25.0) / 3);
  SmearPass(pageA, pageB, dx, dy);
}

namespace {

// The word blend, (a + b + 0x0303) mod 65536 shifted right and masked, on four words at
// once. Only sum bits 0..14 survive the shift and mask, so each lane is added modulo 2^15
// and no carry crosses into the lane above; the carry from a word's low byte into its high
// byte stays, as in a 16-bit add.
inline std::uint64_t Blend4(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t low15 = 0x7FFF7FFF7FFF7FFFull;
  std::uint64_t sum = ((a & low15) + (b & low15)) & low15;
  sum += 0x0303030303030303ull;
  return (sum >> 1) & 0x3F3F3F3F3F3F3F3Full;
}

// One row whose source stays clear of the page end: four words per step, their sources at
// byte offsets 0, 1, 3 and 5 of a 7-byte stride.
void BlendRow(const std::uint8_t* here, const std::uint8_t* source, std::uint8_t* out) {
  for (int k = 0; k < 40; ++k) {
    std::uint64_t a, window;
    std::memcpy(&a, here + 8 * k, 8);
    std::memcpy(&window, source + 7 * k, 8);
    const std::uint64_t b = (window & 0xFFFF) | ((window << 8) & 0xFFFFFFFFFFFF0000ull);
    const std::uint64_t w = Blend4(a, b);
    std::memcpy(out + 8 * k, &w, 8);
  }
}

#if DEMO_X86
// Sixteen words per step: each 128-bit half takes its eight source words from a 14-byte
// stretch (bytes 0, 1, 1, 2, 3, 4, 5, 6, then the same 7 on), the halves 14 bytes apart.
// The screen copy of the row of P rides along, read before P is written. Reads source
// bytes up to 281.
__attribute__((target("avx2"))) void BlendRowAvx2(const std::uint8_t* here, const std::uint8_t* source,
                                                   std::uint8_t* out, std::uint8_t* screen) {
  const __m256i spread = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 8, 9, 10, 11, 12, 13));
  const __m256i bias = _mm256_set1_epi16(0x0303);
  const __m256i mask = _mm256_set1_epi16(0x3F3F);
  for (int k = 0; k < 10; ++k) {
    auto* p = reinterpret_cast<__m256i*>(out + 32 * k);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(screen + 32 * k), _mm256_loadu_si256(p));
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(here + 32 * k));
    __m256i window = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(source + 28 * k + 14),
                                         reinterpret_cast<const __m128i*>(source + 28 * k));
    __m256i b = _mm256_shuffle_epi8(window, spread);
    __m256i sum = _mm256_add_epi16(_mm256_add_epi16(a, b), bias);
    _mm256_storeu_si256(p, _mm256_and_si256(_mm256_srli_epi16(sum, 1), mask));
  }
}
#elif DEMO_WASM
// Eight words per step, from a 14-byte stretch as above, with WebAssembly's byte swizzle.
// Reads source bytes up to 281.
void BlendRowSimd128(const std::uint8_t* here, const std::uint8_t* source, std::uint8_t* out, std::uint8_t* screen) {
  const v128_t spread = wasm_i8x16_make(0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 8, 9, 10, 11, 12, 13);
  const v128_t bias = wasm_i16x8_splat(0x0303);
  const v128_t mask = wasm_i16x8_splat(0x3F3F);
  for (int k = 0; k < 20; ++k) {
    std::uint8_t* p = out + 16 * k;
    wasm_v128_store(screen + 16 * k, wasm_v128_load(p));
    const v128_t a = wasm_v128_load(here + 16 * k);
    const v128_t b = wasm_i8x16_swizzle(wasm_v128_load(source + 14 * k), spread);
    const v128_t sum = wasm_i16x8_add(wasm_i16x8_add(a, b), bias);
    wasm_v128_store(p, wasm_v128_and(wasm_u16x8_shr(sum, 1), mask));
  }
}
#endif

// Any row, with the 16-bit source offset wrapping inside the page.
void BlendRowWrapping(Page q, std::uint16_t d, std::uint16_t s, Page p) {
  std::uint8_t f = 0;
  for (int m = 0; m < 160; ++m, d = static_cast<std::uint16_t>(d + 2)) {
    const unsigned a = q[d] | q[d + 1] << 8;
    const unsigned b = q[s] | q[static_cast<std::uint16_t>(s + 1)] << 8;
    const unsigned w = ((a + b + 0x0303) & 0xFFFF) >> 1 & 0x3F3F;
    p[d] = static_cast<std::uint8_t>(w);
    p[d + 1] = static_cast<std::uint8_t>(w >> 8);
    const bool wrapped = f >= 64;  // f + 192 passes 255
    f = static_cast<std::uint8_t>(f + 192);
    s = static_cast<std::uint16_t>(s + (wrapped ? 2 : 1));
  }
}

}  // namespace

void SmearPass(Page& pageP, Page& pageQ, std::int16_t dx, std::int16_t dy) {
  std::swap(pageP, pageQ);
  Page p = pageP;  // written
  Page q = pageQ;  // read: holds the sparks just drawn
  std::uint8_t* screen = ScreenSegment();
  for (int i = 0; i < 200; ++i) {
    DisableInterrupts();
    const auto d = static_cast<std::uint16_t>(320 * i);
    const auto s = static_cast<std::uint16_t>((3 * i / 4 + 25 + dy) * 320 + 20 + dx);
#if DEMO_X86 || DEMO_WASM
    if (VectorLoops && s + 282 <= 65536) {
#if DEMO_X86
      BlendRowAvx2(q + d, q + s, p + d, screen + d);
#else
      BlendRowSimd128(q + d, q + s, p + d, screen + d);
#endif
      EnableInterrupts();
      continue;
    }
#endif
    std::memcpy(screen + d, p + d, 320);  // the screen shows P as it was before this pass
    if (s + 281 <= 65536)
      BlendRow(q + d, q + s, p + d);
    else
      BlendRowWrapping(q, d, s, p);
    EnableInterrupts();
  }
}
