#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/audio/audio.h"

namespace host::audio {

// ---- LevelStage ----

std::string GainOptionHelp() {
  char text[128];
  std::snprintf(text, sizeof text, "the level after the card's line output, %g to %g dB (default %.1f; 0: the card's own)",
                kMinGainDb, kMaxGainDb, kDefaultGainDb);
  return text;
}

LevelStage::LevelStage(double rate, double gainDb, Vectors vectors)
    : vectors_(vectors),
      gain_(std::pow(10.0, gainDb / 20) * kFineScale),
      mean_(static_cast<std::size_t>(std::lround(kMeanSeconds * rate))),
      meanScale_(1.0 / (static_cast<double>(mean_) * static_cast<double>(mean_))),
      in_(mean_),
      sums_(mean_) {
  // The recovery: a shortfall s leaves s q^k after k frames, q from a time constant of 0.05 s.
  const double q = std::exp(-1 / (0.05 * rate));
  decay_.resize(static_cast<std::size_t>(std::lround(kReleaseSeconds * rate)) + 1);
  double d = 1;
  for (float& f : decay_) {
    f = static_cast<float>(d);
    d *= q;
  }
}

namespace {

// Frames [from, to) of the high-passed output: what each over the ceiling needs, and one past
// the last that needs the gain down.
inline void NoteHot(const float* h, std::size_t from, std::size_t to, float ceiling, float* needs,
                    std::size_t first, std::size_t& lastHot) {
  for (std::size_t k = from; k < to; ++k) {
    const float peak = std::max(std::abs(h[2 * k]), std::abs(h[2 * k + 1]));
    if (peak > ceiling) {
      needs[k] = ceiling / peak;
      lastHot = first + k + 1;
    }
  }
}

#if defined(__x86_64__)
bool HasAvx() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
}
bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
bool HasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}
const bool kAvx = HasAvx();

// The high-pass and the gain over pairs of frames, four lanes of doubles (two frames' two
// channels): the same operations on the same numbers as the loop in process(), so the same
// floats. From frame `i` while two frames and two ring places remain; returns where it stopped.
__attribute__((target("avx"))) std::size_t HighPassAvx(const std::int32_t* in, std::size_t i, std::size_t count,
                                                        double* ring, double* sums, std::size_t& at, std::size_t mean,
                                                        double* sum, double* sumOfSums, double scale, double gain,
                                                        float* h, float ceiling, float* needs, std::size_t first,
                                                        std::size_t& lastHot) {
  const __m256d scales = _mm256_set1_pd(scale), gains = _mm256_set1_pd(gain);
  const __m128 limit = _mm_set1_ps(ceiling), magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m256d s = _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(sum));
  __m256d ss = _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(sumOfSums));
  for (; i + 2 <= count && at + 1 < mean; i += 2) {
    const __m256d x = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i)));
    const __m256d d = _mm256_sub_pd(x, _mm256_loadu_pd(ring + 2 * at));
    const __m256d runs = _mm256_add_pd(s, _mm256_add_pd(d, _mm256_permute2f128_pd(d, d, 0x08)));  // sum + d0, sum + d0 + d1
    const __m256d e = _mm256_sub_pd(runs, _mm256_loadu_pd(sums + 2 * at));
    const __m256d twice = _mm256_add_pd(ss, _mm256_add_pd(e, _mm256_permute2f128_pd(e, e, 0x08)));
    _mm256_storeu_pd(ring + 2 * at, x);
    _mm256_storeu_pd(sums + 2 * at, runs);
    s = _mm256_permute2f128_pd(runs, runs, 0x11);  // the second frame's, in both halves
    ss = _mm256_permute2f128_pd(twice, twice, 0x11);
    const __m256d y = _mm256_mul_pd(_mm256_sub_pd(x, _mm256_mul_pd(twice, scales)), gains);
    const __m128 f = _mm256_cvtpd_ps(y);
    _mm_storeu_ps(h + 2 * i, f);
    if (_mm_movemask_ps(_mm_cmpgt_ps(_mm_and_ps(f, magnitude), limit)) != 0) {
      NoteHot(h, i, i + 2, ceiling, needs, first, lastHot);
    }
    at += 2;
    if (at == mean) at = 0;
  }
  _mm_storeu_pd(sum, _mm256_castpd256_pd128(s));
  _mm_storeu_pd(sumOfSums, _mm256_castpd256_pd128(ss));
  return i;
}

// GCC 12's AVX-512 headers start many results from an undefined register, which its own
// analysis then reports as uninitialized.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Frame k's lanes: the sum of frames 0 to k.
__attribute__((target("avx512f"))) inline __m512d Prefix(__m512d v) {
  const __m512i byOne = _mm512_setr_epi64(0, 0, 0, 1, 2, 3, 4, 5), byTwo = _mm512_setr_epi64(0, 0, 0, 0, 0, 1, 2, 3);
  v = _mm512_add_pd(v, _mm512_maskz_permutexvar_pd(0xFC, byOne, v));
  return _mm512_add_pd(v, _mm512_maskz_permutexvar_pd(0xF0, byTwo, v));
}

// The same four frames at a time, eight lanes: the sums are whole numbers, so adding the
// frames' differences within the vector first (a prefix sum) and the running sum after gives
// the very sums, and the output is computed from them with the same operations.
__attribute__((target("avx512f"))) std::size_t HighPassAvx512(const std::int32_t* in, std::size_t i, std::size_t count,
                                                               double* ring, double* sums, std::size_t& at,
                                                               std::size_t mean, double* sum, double* sumOfSums,
                                                               double scale, double gain, float* h, float ceiling,
                                                               float* needs, std::size_t first, std::size_t& lastHot) {
  const __m512d scales = _mm512_set1_pd(scale), gains = _mm512_set1_pd(gain);
  const __m256 limit = _mm256_set1_ps(ceiling), magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m512i lastFrame = _mm512_setr_epi64(6, 7, 6, 7, 6, 7, 6, 7);
  __m512d s = _mm512_broadcast_f64x4(_mm256_setr_pd(sum[0], sum[1], sum[0], sum[1]));
  __m512d ss = _mm512_broadcast_f64x4(_mm256_setr_pd(sumOfSums[0], sumOfSums[1], sumOfSums[0], sumOfSums[1]));
  for (; i + 4 <= count && at + 3 < mean; i += 4) {
    const __m512d x = _mm512_cvtepi32_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i)));
    // The running sums carried from four frames to the next by one addition each.
    const __m512d p = Prefix(_mm512_sub_pd(x, _mm512_loadu_pd(ring + 2 * at)));
    const __m512d runs = _mm512_add_pd(s, p);
    const __m512d q = Prefix(_mm512_sub_pd(runs, _mm512_loadu_pd(sums + 2 * at)));
    const __m512d twice = _mm512_add_pd(ss, q);
    _mm512_storeu_pd(ring + 2 * at, x);
    _mm512_storeu_pd(sums + 2 * at, runs);
    s = _mm512_add_pd(s, _mm512_permutexvar_pd(lastFrame, p));
    ss = _mm512_add_pd(ss, _mm512_permutexvar_pd(lastFrame, q));
    const __m256 f = _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_sub_pd(x, _mm512_mul_pd(twice, scales)), gains));
    _mm256_storeu_ps(h + 2 * i, f);
    if (_mm256_movemask_ps(_mm256_cmp_ps(_mm256_and_ps(f, magnitude), limit, _CMP_GT_OQ)) != 0) {
      NoteHot(h, i, i + 4, ceiling, needs, first, lastHot);
    }
    at += 4;
    if (at == mean) at = 0;
  }
  _mm_storeu_pd(sum, _mm512_castpd512_pd128(s));
  _mm_storeu_pd(sumOfSums, _mm512_castpd512_pd128(ss));
  return i;
}

#pragma GCC diagnostic pop
#endif

// The least gain that frames (j, stop) allow frame j as the gain glides down to meet them
// (see release()), 1 where none needs it down: every candidate computed as the plain loop
// computes it, and the least of them is the least in any order.
float ApproachPlain(const float* needs, std::size_t j, std::size_t stop) {
  float allowed = 1.0f;
  for (std::size_t i = j + 1; i < stop; ++i) {
    const float r = needs[i];
    if (r < 1.0f) allowed = std::min(allowed, r + (1.0f - r) * static_cast<float>(i - j) / LevelStage::kLookahead);
  }
  return allowed;
}

#if defined(__x86_64__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx512f"))) float ApproachAvx512(const float* needs, std::size_t j, std::size_t stop) {
  const __m512 one = _mm512_set1_ps(1.0f), lookahead = _mm512_set1_ps(LevelStage::kLookahead);
  const __m512 lanes = _mm512_setr_ps(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  __m512 allowed = one;
  for (std::size_t i = j + 1; i < stop; i += 16) {
    const std::size_t left = stop - i;
    const __mmask16 inside = left >= 16 ? __mmask16(0xFFFF) : static_cast<__mmask16>((1u << left) - 1);
    const __m512 r = _mm512_mask_loadu_ps(one, inside, needs + i);
    const __m512 d = _mm512_add_ps(_mm512_set1_ps(static_cast<float>(i - j - 1)), lanes);  // whole numbers: exact
    const __m512 v = _mm512_add_ps(r, _mm512_div_ps(_mm512_mul_ps(_mm512_sub_ps(one, r), d), lookahead));
    allowed = _mm512_mask_min_ps(allowed, _mm512_cmp_ps_mask(r, one, _CMP_LT_OQ), allowed, v);
  }
  alignas(64) float lanesOut[16];
  _mm512_store_ps(lanesOut, allowed);
  return *std::min_element(lanesOut, lanesOut + 16);
}

#pragma GCC diagnostic pop

__attribute__((target("avx2"))) float ApproachAvx2(const float* needs, std::size_t j, std::size_t stop) {
  const __m256 one = _mm256_set1_ps(1.0f), lookahead = _mm256_set1_ps(LevelStage::kLookahead);
  const __m256 lanes = _mm256_setr_ps(1, 2, 3, 4, 5, 6, 7, 8);
  const __m256i counts = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256 allowed = one;
  for (std::size_t i = j + 1; i < stop; i += 8) {
    const auto left = static_cast<int>(std::min<std::size_t>(stop - i, 8));
    const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(left), counts);
    const __m256 r = _mm256_blendv_ps(one, _mm256_maskload_ps(needs + i, inside), _mm256_castsi256_ps(inside));
    const __m256 d = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(i - j - 1)), lanes);
    const __m256 v = _mm256_add_ps(r, _mm256_div_ps(_mm256_mul_ps(_mm256_sub_ps(one, r), d), lookahead));
    allowed = _mm256_blendv_ps(allowed, _mm256_min_ps(allowed, v), _mm256_cmp_ps(r, one, _CMP_LT_OQ));
  }
  const __m128 half = _mm_min_ps(_mm256_castps256_ps128(allowed), _mm256_extractf128_ps(allowed, 1));
  const __m128 quarter = _mm_min_ps(half, _mm_movehl_ps(half, half));
  return _mm_cvtss_f32(_mm_min_ss(quarter, _mm_shuffle_ps(quarter, quarter, 1)));
}

const bool kAvx512 = HasAvx512(), kAvx2 = HasAvx2();

using ApproachFn = float (*)(const float*, std::size_t, std::size_t);
ApproachFn Approach(Vectors vectors) {
  if (vectors == Vectors::Best && kAvx512) return ApproachAvx512;
  if (vectors != Vectors::Plain && kAvx2) return ApproachAvx2;
  return ApproachPlain;
}
#else
using ApproachFn = float (*)(const float*, std::size_t, std::size_t);
ApproachFn Approach(Vectors) { return ApproachPlain; }
#endif

// Samples out as they are, held to the ceiling.
void Pass(const float* h, std::size_t n, float* o, float ceiling) {
  for (std::size_t k = 0; k < n; ++k) o[k] = std::clamp(h[k], -ceiling, ceiling);
}

}  // namespace

template <class Out>
void LevelStage::process(const std::int32_t* in, std::size_t count, Out& out) {
  const std::size_t first = heldFrames_;
  heldFrames_ += count;
  if (needs_.size() < heldFrames_) {
    held_.resize(2 * heldFrames_);
    needs_.resize(heldFrames_);
  }
  float* h = held_.data() + 2 * first;
  float* needs = needs_.data() + first;
  // Both channels at once, in doubles: the sums are whole numbers well within 2^53, so they
  // are exact, the same as integer sums in every build.
  const Pair gain = {gain_, gain_}, scale = {meanScale_, meanScale_};
  const float ceiling = kCeiling;
  Pair* ring = in_.data();
  Pair* sums = sums_.data();
  Pair sum = sum_, sumOfSums = sumOfSums_;
  std::size_t at = ringAt_;
  std::fill_n(needs, count, 1.0f);  // what a frame within the ceiling needs; the others below
  std::size_t lastHot = lastHot_;
  auto put = [h, needs, scale, gain, ceiling, first, &lastHot](std::size_t i, Pair x, Pair meanTwice) {
    const Pair y = (x - meanTwice * scale) * gain;
    h[2 * i] = static_cast<float>(y[0]);
    h[2 * i + 1] = static_cast<float>(y[1]);
    NoteHot(h, i, i + 1, ceiling, needs, first, lastHot);
  };
  auto frame = [&](std::size_t i) { return Pair{static_cast<double>(in[2 * i]), static_cast<double>(in[2 * i + 1])}; };
  std::size_t i = 0;
#if defined(__x86_64__)
  // Pairs of frames in vectors, and a frame alone where the ring's end or the input's splits a pair.
  if (kAvx && vectors_ != Vectors::Plain) {
    double pairSum[2] = {sum[0], sum[1]}, pairSumOfSums[2] = {sumOfSums[0], sumOfSums[1]};
    for (;;) {
      i = (vectors_ == Vectors::Best && kAvx512 ? HighPassAvx512 : HighPassAvx)(
          in, i, count, reinterpret_cast<double*>(ring), reinterpret_cast<double*>(sums), at, mean_, pairSum, pairSumOfSums,
          meanScale_, gain_, h, ceiling, needs, first, lastHot);
      if (i == count) break;
      Pair x = frame(i), total = {pairSum[0], pairSum[1]}, twice = {pairSumOfSums[0], pairSumOfSums[1]};
      total += x - ring[at];
      ring[at] = x;
      twice += total - sums[at];
      sums[at] = total;
      put(i, x, twice);
      pairSum[0] = total[0], pairSum[1] = total[1], pairSumOfSums[0] = twice[0], pairSumOfSums[1] = twice[1];
      if (++at == mean_) at = 0;
      ++i;
    }
    sum = Pair{pairSum[0], pairSum[1]};
    sumOfSums = Pair{pairSumOfSums[0], pairSumOfSums[1]};
  }
#endif
  // Two frames a step where the rings allow: whole numbers add up the same in any order,
  // so the second frame's sums need not wait for the first's.
  while (i < count) {
    if (i + 2 > count || at + 1 >= mean_) {
      const Pair x = frame(i);
      sum += x - ring[at];
      ring[at] = x;
      sumOfSums += sum - sums[at];
      sums[at] = sum;
      put(i, x, sumOfSums);
      if (++at == mean_) at = 0;
      ++i;
      continue;
    }
    const Pair x0 = frame(i), x1 = frame(i + 1);
    const Pair d0 = x0 - ring[at], d1 = x1 - ring[at + 1];
    const Pair s0 = sum + d0, s1 = sum + (d0 + d1);
    const Pair e0 = s0 - sums[at], e1 = s1 - sums[at + 1];
    const Pair ss0 = sumOfSums + e0, ss1 = sumOfSums + (e0 + e1);
    ring[at] = x0, ring[at + 1] = x1;
    sums[at] = s0, sums[at + 1] = s1;
    sum = s1, sumOfSums = ss1;
    put(i, x0, ss0);
    put(i + 1, x1, ss1);
    at += 2;
    if (at == mean_) at = 0;
    i += 2;
  }
  sum_ = sum, sumOfSums_ = sumOfSums;
  ringAt_ = at;
  lastHot_ = lastHot;
  release(heldFrames_ > kLookahead ? heldFrames_ - kLookahead : 0, out);
}

template <class Out>
void LevelStage::finish(Out& out) {
  release(heldFrames_, out);
}

template void LevelStage::process(const std::int32_t*, std::size_t, std::vector<float>&);
template void LevelStage::process(const std::int32_t*, std::size_t, LevelBuffer&);
template void LevelStage::finish(std::vector<float>&);
template void LevelStage::finish(LevelBuffer&);

// Frames [0, n) of those held leave. The one leaving at j may have no more gain than any
// frame j + k ahead of it (k up to the look-ahead) allows: r + (1 - r) k / L for a frame
// that needs r, so the gain glides down to meet every peak and never steps. What that
// leaves short of 1 is the frame's shortfall; the gain is 1 less the largest shortfall of
// the frames up to this one, each decayed by its age, so it comes back up slowly. Where no
// shortfall is left and nothing is near a peak, the frames pass as they are.
template <class Out>
void LevelStage::release(std::size_t n, Out& out) {
  const std::size_t at = out.size();
  out.resize(at + 2 * n);
  float* o = out.data() + at;
  const float* h = held_.data();
  const std::size_t size = heldFrames_;
  const std::uint64_t oldest = decay_.size() - 1;
  const ApproachFn approach = Approach(vectors_);
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint64_t frame = released_ + j;
    while (shortfallAt_ < shortfalls_.size() && frame - shortfalls_[shortfallAt_].frame > oldest) ++shortfallAt_;
    if (shortfallAt_ == shortfalls_.size()) {
      shortfalls_.clear();
      shortfallAt_ = 0;
      if (lastHot_ <= j) {
        // Nothing near a peak from here on: the rest passes as it is.
        Pass(h + 2 * j, 2 * (n - j), o + 2 * j, kCeiling);
        break;
      }
    }
    const std::size_t stop = std::min({size, j + 1 + kLookahead, lastHot_});
    const float allowed = j + 1 < stop ? std::min(needs_[j], approach(needs_.data(), j, stop)) : needs_[j];
    if (allowed < 1.0f) {
      const float shortfall = 1.0f - allowed;
      while (shortfalls_.size() > shortfallAt_ &&
             shortfalls_.back().amount * decay_[static_cast<std::size_t>(frame - shortfalls_.back().frame)] <= shortfall)
        shortfalls_.pop_back();
      shortfalls_.push_back({frame, shortfall});
    }
    float gain = 1.0f;
    if (shortfallAt_ < shortfalls_.size()) {
      const Shortfall& s = shortfalls_[shortfallAt_];
      gain = 1.0f - s.amount * decay_[static_cast<std::size_t>(frame - s.frame)];
      ++limited_;
    }
    o[2 * j] = std::clamp(h[2 * j] * gain, -kCeiling, kCeiling);
    o[2 * j + 1] = std::clamp(h[2 * j + 1] * gain, -kCeiling, kCeiling);
  }
  released_ += n;
  // What stays held moves to the front.
  std::copy(held_.begin() + static_cast<std::ptrdiff_t>(2 * n), held_.begin() + static_cast<std::ptrdiff_t>(2 * size), held_.begin());
  std::copy(needs_.begin() + static_cast<std::ptrdiff_t>(n), needs_.begin() + static_cast<std::ptrdiff_t>(size), needs_.begin());
  heldFrames_ = size - n;
  lastHot_ = lastHot_ > n ? lastHot_ - n : 0;
  if (shortfallAt_ > 4096) {
    shortfalls_.erase(shortfalls_.begin(), shortfalls_.begin() + static_cast<std::ptrdiff_t>(shortfallAt_));
    shortfallAt_ = 0;
  }
}

// ---- SoundPath ----

void Round16(const float* in, std::size_t count, std::int16_t* out) {
  std::size_t k = 0;
#if defined(__SSE2__)
  const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
  for (; k + 8 <= count; k += 8) {
    const __m128i a = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + k), lo), hi));
    const __m128i b = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + k + 4), lo), hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(a, b));  // saturates
  }
#endif
  for (; k < count; ++k) out[k] = static_cast<std::int16_t>(std::lrint(std::clamp(in[k], -32768.0f, 32767.0f)));
}

SoundPath::SoundPath(double outputRate, std::size_t gather, Consumer consumer, std::optional<double> gainDb, Vectors vectors)
    : resampler_(outputRate, vectors), gather_(gather), consumer_(std::move(consumer)) {
  if (gainDb) level_.emplace(outputRate, *gainDb, vectors);
}

SoundPath::SoundPath(double outputRate, std::size_t gather, FineConsumer consumer, std::optional<double> gainDb,
                     Vectors vectors)
    : resampler_(outputRate, vectors), gather_(gather), fine_(std::move(consumer)) {
  if (gainDb) level_.emplace(outputRate, *gainDb, vectors);
}

void SoundPath::rate(double hz) {
  resample();
  if (warming_ && hz != resampler_.inputRate()) {
    closeWarmStretch();
    skipIn_ = 0;  // a new rate starts the resampler's phase afresh
  }
  resampler_.setInputRate(hz);
}

namespace {

// The input frames after which the resampler's phase repeats: the rate as a fraction
// (the card's rates have small denominators), over its common factor with the output rate.
std::uint64_t PhasePeriod(double in, double out) {
  for (std::uint64_t d = 1; d <= 4096; ++d) {
    const double n = in * static_cast<double>(d), m = out * static_cast<double>(d);
    if (std::abs(n - std::round(n)) > 1e-6 || std::abs(m - std::round(m)) > 1e-6) continue;
    const auto ni = static_cast<std::uint64_t>(std::llround(n)), mi = static_cast<std::uint64_t>(std::llround(m));
    return ni / std::gcd(ni, mi);
  }
  return 1;
}

}  // namespace

void SoundPath::warm(std::uint64_t framesAtRate) {
  drain();
  warming_ = true;
  warmIn_ = dropOut_ = droppedOut_ = 0;
  const double in = resampler_.inputRate();
  if (in <= 0) {
    skipIn_ = 0;
    return;
  }
  const std::uint64_t period = PhasePeriod(in, resampler_.outputRate());
  skipIn_ = (period - framesAtRate % period) % period;
}

void SoundPath::live() {
  if (!warming_) return;
  resample();
  closeWarmStretch();
  warming_ = false;
}

// Output frame k of a stretch at one rate stands at input time k * in / out: those before
// the stretch's end come of its frames.
void SoundPath::closeWarmStretch() {
  const double in = resampler_.inputRate();
  if (in > 0 && warmIn_ > 0)
    dropOut_ += static_cast<std::uint64_t>(std::ceil(static_cast<double>(warmIn_) * resampler_.outputRate() / in - 1e-9));
  warmIn_ = 0;
}

void SoundPath::frames(const std::int16_t* samples, std::size_t count) {
  if (warming_) {
    const auto skip = static_cast<std::size_t>(std::min<std::uint64_t>(skipIn_, count));
    skipIn_ -= skip;
    samples += 2 * skip;
    count -= skip;
    warmIn_ += count;
  }
  if (gather_ == 0 && in_.empty()) {
    out_.clear();
    resampler_.push(samples, count, out_);
    emit(out_.data(), out_.size() / 2);
    return;
  }
  in_.insert(in_.end(), samples, samples + 2 * count);
  if (in_.size() >= 2 * gather_) resample();
}

void SoundPath::resample() {
  if (in_.empty()) return;
  out_.clear();
  resampler_.push(in_.data(), in_.size() / 2, out_);
  in_.clear();
  emit(out_.data(), out_.size() / 2);
}

void SoundPath::emit(const std::int32_t* samples, std::size_t count) {
  const Dropping dropping{warming_, dropOut_};
  if (!handoff_.run) return level(samples, count, dropping);
  handoff_.run([this, dropping, held = std::vector<std::int32_t>(samples, samples + 2 * count)] {
    level(held.data(), held.size() / 2, dropping);
  });
}

void SoundPath::level(const std::int32_t* samples, std::size_t count, Dropping dropping) {
  levelled_.clear();
  if (level_) {
    level_->process(samples, count, levelled_);
  } else {
    levelled_.resize(2 * count);
    for (std::size_t i = 0; i < 2 * count; ++i) levelled_[i] = static_cast<float>(samples[i]) * kFineScale;
  }
  pass(levelled_.data(), levelled_.size() / 2, dropping);
}

void SoundPath::pass(const float* samples, std::size_t count, Dropping dropping) {
  if (dropping.warming || droppedOut_ < dropping.dropOut) {
    const auto drop = dropping.warming ? count : static_cast<std::size_t>(std::min<std::uint64_t>(dropping.dropOut - droppedOut_, count));
    droppedOut_ += drop;
    samples += 2 * drop;
    count -= drop;
  }
  if (count == 0) return;
  emitted_ += count;
  if (fine_) return fine_(samples, count);
  rounded_.resize(2 * count);
  Round16(samples, 2 * count, rounded_.data());
  consumer_(rounded_.data(), count);
}

void SoundPath::levelTail(Dropping dropping) {
  if (!level_) return;
  levelled_.clear();
  level_->finish(levelled_);
  pass(levelled_.data(), levelled_.size() / 2, dropping);
}

void SoundPath::drain() {
  if (handoff_.drain) handoff_.drain();
}

void SoundPath::finish() {
  resample();
  out_.clear();
  if (resampler_.inputRate() > 0) resampler_.finish(out_);
  emit(out_.data(), out_.size() / 2);
  const Dropping dropping{warming_, dropOut_};
  if (handoff_.run)
    handoff_.run([this, dropping] { levelTail(dropping); });
  else
    levelTail(dropping);
  drain();
}

void SoundPath::padTo(std::uint64_t total) {
  std::vector<float> silence(2 * 4096, 0.0f);
  drain();
  const Dropping dropping{warming_, dropOut_};
  while (emitted_ < total) pass(silence.data(), static_cast<std::size_t>(std::min<std::uint64_t>(4096, total - emitted_)), dropping);
}

}  // namespace host::audio
