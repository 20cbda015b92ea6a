/*
 * Adds one voice's run of frames into 32-bit left and right sums, interpolating between
 * neighbouring samples and scaling by volume, and turns finished sums into interleaved 16-bit
 * output. Mix8 handles a voice standing still itself and sends other runs to a kernel picked by
 * step size and by whether the volume moves; Mix16 is a plain loop. The mixers return the position
 * after the run, which the caller keeps for the next one. They test no loop bounds, so the caller
 * must end a run before its step would cross one. The sums must be zeroed before the first voice
 * and clipped after the last.
 */
#include "pc/gf1_mixer.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// The AVX2 code carries its own target attribute, so it builds on x86 even when the program as a
// whole targets older CPUs; HasAvx2 decides at run time whether it is used.
#define GF1MIX_X86 1
#endif

namespace pc::gf1mix {

namespace {

// Position 640, for example, gives address 1 and f = 64, a quarter of the way to the next sample.
inline std::int32_t Sample8(const std::uint8_t* memory, std::uint32_t position) {
  std::uint32_t a = position >> 9;
  auto f = static_cast<std::int32_t>((position >> 1) & 0xFF);  // the lowest fraction bit is not used
  std::int32_t b0 = static_cast<std::int8_t>(memory[a]);
  // At address 0xFFFFF this reads one byte past the 1 MB, where Gf1::pokeMemory keeps a copy of
  // byte 0, so the interpolation wraps without a mask.
  std::int32_t b1 = static_cast<std::int8_t>(memory[a + 1]);
  // The result is on a 16-bit scale: samples 10 and 20 with f = 64 give 2560 + 640 = 3200, which
  // is 12.5 * 256.
  return b0 * 256 + (b1 - b0) * f;
}

std::uint32_t Mix8Scalar(const std::uint8_t* memory, std::int32_t* left, std::int32_t* right, int frames,
                         std::uint32_t position, std::int32_t step, const Levels& lv) {
  auto p = position;
  // Unsigned addition wraps, so a step of -512 becomes 0xFFFFFE00 and still moves the position
  // back one sample.
  auto d = static_cast<std::uint32_t>(step);
  if (lv.increment != 0) {
    for (int j = 0; j < frames; ++j, p += d) {
      std::int32_t s = Sample8(memory, p);
      int volume = lv.at(j);
      left[j] += Apply(s, ChannelGain(volume, lv.attenuation[0]));
      right[j] += Apply(s, ChannelGain(volume, lv.attenuation[1]));
    }
    return p;
  }
  Gain gl = ChannelGain(lv.volume, lv.attenuation[0]), gr = ChannelGain(lv.volume, lv.attenuation[1]);
  for (int j = 0; j < frames; ++j, p += d) {
    std::int32_t s = Sample8(memory, p);
    left[j] += Apply(s, gl);
    right[j] += Apply(s, gr);
  }
  return p;
}

#if GF1MIX_X86
// Apply for volumes that change from frame to frame, lane by lane: a lane whose volume is
// below its attenuation shifts by 32 or more, which leaves nothing after the rounding.
__attribute__((target("avx2"), always_inline)) inline __m256i RampApply(__m256i s, __m256i volume,
                                                                         __m256i attenuation) {
  const __m256i one = _mm256_set1_epi32(1);
  __m256i v = _mm256_sub_epi32(volume, attenuation);
  __m256i m = _mm256_add_epi32(_mm256_set1_epi32(256), _mm256_and_si256(v, _mm256_set1_epi32(0xFF)));
  // One less than the full shift, as the last bit is shifted out after rounding. With v = 4095, m
  // is 511 and this is 8, so the sample is scaled by 511 / 512.
  __m256i shiftLess1 = _mm256_sub_epi32(_mm256_set1_epi32(23), _mm256_srai_epi32(v, 8));
  // For a negative v, srav by 32 or more leaves 0 or -1; adding 1 and halving turns both into 0.
  shiftLess1 = _mm256_or_si256(shiftLess1, _mm256_and_si256(_mm256_srai_epi32(v, 31), _mm256_set1_epi32(32)));
  // (x + 2^(k-1)) >> k is ((x >> (k-1)) + 1) >> 1.
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_srav_epi32(_mm256_madd_epi16(s, m), shiftLess1), one), 1);
}

// Eight frames at a time; the last few under a mask. Each frame needs its sample and the
// next. Where four frames span less than 16 bytes (steps up to 4.6 samples), one unaligned
// load per four frames and a byte shuffle fetch them (kWindow); beyond, a gather does.
// kRamp: the volume moves.
template <bool kWindow, bool kRamp>
__attribute__((target("avx2"))) std::uint32_t Mix8Avx2(const std::uint8_t* memory, std::int32_t* left,
                                                        std::int32_t* right, int frames, std::uint32_t position,
                                                        std::int32_t step, const Levels& lv) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i p = _mm256_add_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(position)),
                               _mm256_mullo_epi32(lanes, _mm256_set1_epi32(step)));
  const auto d = static_cast<std::uint32_t>(step);
  const __m256i advance = _mm256_set1_epi32(static_cast<std::int32_t>(d * 8u));
  const __m256i byteMask = _mm256_set1_epi32(0xFF);
  const __m256i hidden = _mm256_set1_epi32(256);
  // Byte shuffles that put a frame's sample and the next into the high bytes of its two
  // 16-bit halves: from a window at an offset, or from a gathered 32-bit lane.
  const __m256i pairControl = _mm256_set1_epi32(static_cast<std::int32_t>(0x01800080u));
  const __m256i gatherControl = _mm256_setr_epi8(-128, 0, -128, 1, -128, 4, -128, 5, -128, 8, -128, 9, -128, 12, -128, 13,
                                                 -128, 0, -128, 1, -128, 4, -128, 5, -128, 8, -128, 9, -128, 12, -128, 13);
  const auto* base = reinterpret_cast<const int*>(memory);
  const std::uint32_t low = step < 0 ? 3 : 0;  // the frame with the lowest address in each four

  Gain gl = ChannelGain(lv.volume, lv.attenuation[0]), gr = ChannelGain(lv.volume, lv.attenuation[1]);
  const __m256i mulL = _mm256_set1_epi32(gl.mul), mulR = _mm256_set1_epi32(gr.mul);
  const __m256i biasL = _mm256_set1_epi32(1 << (gl.shift - 1)), biasR = _mm256_set1_epi32(1 << (gr.shift - 1));
  const __m128i countL = _mm_cvtsi32_si128(gl.shift), countR = _mm_cvtsi32_si128(gr.shift);
  const __m256i attL = _mm256_set1_epi32(lv.attenuation[0]), attR = _mm256_set1_epi32(lv.attenuation[1]);
  const __m256i volume0 = _mm256_set1_epi32(lv.volume);
  const __m256i increment = _mm256_set1_epi32(lv.increment);
  const __m128i intervalLog2 = _mm_cvtsi32_si128(lv.intervalLog2);
  // Shifted right by intervalLog2, this counts the updates made before each frame. With an
  // interval of 8 and firstUpdate 2, frame 2 holds 7 and counts 0, frame 3 holds 8 and counts 1:
  // an update is heard from the frame after it. firstUpdate must stay below the interval or the
  // clock starts negative.
  __m256i updateClock = _mm256_add_epi32(lanes, _mm256_set1_epi32((1 << lv.intervalLog2) - 1 - lv.firstUpdate));

  std::uint32_t q = position;
  for (int j = 0; j < frames; j += 8, q += d * 8u) {
    // In the last, short group the lanes past the run stand on its last position.
    __m256i at = p;
    // q follows lane 0 of p as a scalar, so the window addresses need not be extracted from the
    // vector.
    std::uint32_t first0 = q + low * d, first4 = q + (4 + low) * d;
    if (int rest = frames - j; rest < 8) {
      std::uint32_t last = q + static_cast<std::uint32_t>(rest - 1) * d;
      __m256i lastV = _mm256_set1_epi32(static_cast<std::int32_t>(last));
      // The signed compare matters going down: a lane that has run below address 0 is negative,
      // and max replaces it with the last valid position.
      at = step < 0 ? _mm256_max_epi32(p, lastV) : _mm256_min_epi32(p, lastV);
      if (static_cast<int>(low) >= rest) first0 = last;
      if (static_cast<int>(4 + low) >= rest) first4 = last;
    }
    __m256i a = _mm256_srli_epi32(at, 9);
    __m256i f = _mm256_and_si256(_mm256_srli_epi32(at, 1), byteMask);
    __m256i x;
    if constexpr (kWindow) {
      // Each load takes 16 bytes from the lowest address of its four frames, so up to 15 bytes
      // past the last sample address must be readable; Gf1 allocates 16 extra.
      __m256i window = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(memory + (first0 >> 9)))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(memory + (first4 >> 9))), 1);
      // The shuffle works within each 128-bit half, so each four frames are measured from their
      // own lowest address.
      __m256i offset = _mm256_sub_epi32(a, step < 0 ? _mm256_shuffle_epi32(a, 0xFF) : _mm256_shuffle_epi32(a, 0x00));
      // An offset of 3 gives 0x04800380: bytes 3 and 4 of the window go to the high bytes, and the
      // 0x80 entries zero the low ones.
      __m256i control = _mm256_add_epi32(_mm256_or_si256(_mm256_slli_epi32(offset, 8), _mm256_slli_epi32(offset, 24)), pairControl);
      x = _mm256_shuffle_epi8(window, control);
    } else {
      // Scale 1 makes the lanes byte addresses. Each lane reads four bytes and uses two, so this
      // too relies on the padding after the memory.
      x = _mm256_shuffle_epi8(_mm256_i32gather_epi32(base, a, 1), gatherControl);
    }
    // The samples as two signed 16-bit halves, weighted (256 - f) and f in one multiply-add;
    // the interpolated sample fits 16 bits, so its lane's high half is only its sign.
    __m256i pair = _mm256_srai_epi16(x, 8);
    // The low half holds 256 - f and the high half f; as f is at most 255, the subtraction never
    // borrows from the high half.
    __m256i weights = _mm256_sub_epi32(_mm256_add_epi32(_mm256_slli_epi32(f, 16), hidden), f);
    __m256i s = _mm256_madd_epi16(pair, weights);
    __m256i tl, tr;
    if constexpr (kRamp) {
      __m256i volume = _mm256_add_epi32(volume0, _mm256_mullo_epi32(increment, _mm256_srl_epi32(updateClock, intervalLog2)));
      updateClock = _mm256_add_epi32(updateClock, _mm256_set1_epi32(8));
      tl = RampApply(s, volume, attL);
      tr = RampApply(s, volume, attR);
    } else {
      tl = _mm256_sra_epi32(_mm256_add_epi32(_mm256_madd_epi16(s, mulL), biasL), countL);
      tr = _mm256_sra_epi32(_mm256_add_epi32(_mm256_madd_epi16(s, mulR), biasR), countR);
    }
    if (frames - j >= 8) {
      auto* outL = reinterpret_cast<__m256i*>(left + j);
      auto* outR = reinterpret_cast<__m256i*>(right + j);
      _mm256_storeu_si256(outL, _mm256_add_epi32(_mm256_loadu_si256(outL), tl));
      _mm256_storeu_si256(outR, _mm256_add_epi32(_mm256_loadu_si256(outR), tr));
    } else {
      // Lanes past the run are neither read nor written, since left + j + 8 may lie beyond the
      // caller's buffer.
      __m256i keep = _mm256_cmpgt_epi32(_mm256_set1_epi32(frames - j), lanes);
      _mm256_maskstore_epi32(left + j, keep, _mm256_add_epi32(_mm256_maskload_epi32(left + j, keep), tl));
      _mm256_maskstore_epi32(right + j, keep, _mm256_add_epi32(_mm256_maskload_epi32(right + j, keep), tr));
    }
    p = _mm256_add_epi32(p, advance);
  }
  // Computed from the start, because p and q overshoot when the last group is short.
  return position + d * static_cast<std::uint32_t>(frames);
}

bool HasAvx2() {
  // Needed before the query because this runs during static initialization, possibly ahead of the
  // runtime's own CPU detection.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

using Mix8Fn = std::uint32_t (*)(const std::uint8_t*, std::int32_t*, std::int32_t*, int, std::uint32_t, std::int32_t,
                                 const Levels&);

// By [window][ramp]; the window needs steps of less than 4.67 samples.
struct Kernels {
  Mix8Fn run[2][2];
  // Every slot starts with the scalar loop, so the table is complete on a CPU or platform without
  // AVX2.
  Kernels() {
    run[0][0] = run[0][1] = run[1][0] = run[1][1] = Mix8Scalar;
#if GF1MIX_X86
    if (HasAvx2()) {
      run[0][0] = Mix8Avx2<false, false>;
      run[0][1] = Mix8Avx2<false, true>;
      run[1][0] = Mix8Avx2<true, false>;
      run[1][1] = Mix8Avx2<true, true>;
    }
#endif
  }
};
// Filled during static initialization; Mix8 must not be called from another file's static
// initializers, which may run earlier.
const Kernels kKernels;

}  // namespace

std::uint32_t Mix8(const std::uint8_t* memory, std::int32_t* left, std::int32_t* right, int frames,
                   std::uint32_t position, std::int32_t step, const Levels& levels) {
  if (step == 0 && levels.increment == 0) {  // a voice standing still: one sample throughout
    std::int32_t s = Sample8(memory, position);
    std::int32_t l = Apply(s, ChannelGain(levels.volume, levels.attenuation[0]));
    std::int32_t r = Apply(s, ChannelGain(levels.volume, levels.attenuation[1]));
    if (l == 0 && r == 0) return position;
    for (int j = 0; j < frames; ++j) {
      left[j] += l;
      right[j] += r;
    }
    return position;
  }
  // At 2388 the fourth frame lies at most (511 + 3 * 2388) / 512, or 14, bytes from the window's
  // start, so its next sample is byte 15, the last one loaded.
  bool window = step > -2389 && step < 2389;
  return kKernels.run[window][levels.increment != 0](memory, left, right, frames, position, step, levels);
}

// Bypasses both the kernel table and the standing-still shortcut, so the scalar loop runs whatever
// the CPU.
std::uint32_t Mix8Portable(const std::uint8_t* memory, std::int32_t* left, std::int32_t* right, int frames,
                           std::uint32_t position, std::int32_t step, const Levels& levels) {
  return Mix8Scalar(memory, left, right, frames, position, step, levels);
}

std::uint32_t Mix16(const std::uint8_t* memory, std::int32_t* left, std::int32_t* right, int frames,
                    std::uint32_t position, std::int32_t step, const Levels& lv) {
  auto word = [memory](std::uint32_t a) {
    // The top two address bits pick a 256 KB bank and the low 17 count words within it: 0x40001
    // reads bytes 0x40002 and 0x40003. Bit 17 is dropped, so stepping from 0x1FFFF to 0x20000
    // returns to the bank's first word.
    std::uint32_t b = (a & 0xC0000) | ((a & 0x1FFFF) << 1);
    return static_cast<std::int32_t>(static_cast<std::int16_t>(memory[b] | memory[b + 1] << 8));
  };
  auto p = position;
  for (int j = 0; j < frames; ++j, p += static_cast<std::uint32_t>(step)) {
    std::uint32_t a = p >> 9;
    auto f = static_cast<std::int32_t>((p >> 1) & 0xFF);
    // Each product is rounded down on its own, so merging the shifts would change the output: two
    // words of 1 with f = 128 give 0 + 0, not 1.
    std::int32_t s = ((word(a) * (256 - f)) >> 8) + ((word((a + 1) & 0xFFFFF) * f) >> 8);
    int volume = lv.at(j);
    left[j] += Apply(s, ChannelGain(volume, lv.attenuation[0]));
    right[j] += Apply(s, ChannelGain(volume, lv.attenuation[1]));
  }
  return p;
}

// Writes 2 * frames values, left before right; a sum of 40000 comes out as 32767.
void Clip(const std::int32_t* left, const std::int32_t* right, std::int16_t* out, int frames) {
  int j = 0;
#if defined(__SSE2__)
  for (; j + 4 <= frames; j += 4) {
    __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + j));
    __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + j));
    // The unpacks give l0 r0 l1 r1 and l2 r2 l3 r3, so the pack yields four stereo frames in
    // order.
    __m128i packed = _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r));  // saturates
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j), packed);
  }
#endif
  // Finishes the up to three frames left over, or does all of them without SSE2, with the same
  // limits as the saturating pack.
  for (; j < frames; ++j) {
    out[2 * j] = static_cast<std::int16_t>(std::clamp(left[j], -32768, 32767));
    out[2 * j + 1] = static_cast<std::int16_t>(std::clamp(right[j], -32768, 32767));
  }
}

}  // namespace pc::gf1mix
