#include "host/audio/sinc_filter.h"

#include "host/audio/audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace host::audio {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kStopbandDb = 100;
constexpr double kBandHz = 15000;        // the card's sound has little above it
constexpr double kMostOfNyquist = 0.875;  // the band's edge at lower rates
constexpr int kMostPhases = 8192;         // the card's rates to 48 kHz need up to 2,560

// 1 / (2k (2k + 1)) and 1 / (4 k^2), for the series below: divisions of whole numbers,
// correctly rounded in every build.
struct Series {
  double sine[13] = {}, bessel[200] = {};
  constexpr Series() {
    for (int k = 1; k < 13; ++k) sine[k] = 1.0 / ((2 * k) * (2 * k + 1));
    for (int k = 1; k < 200; ++k) bessel[k] = 1.0 / (4.0 * k * k);
  }
};
constexpr Series kSeries;

// sin(pi x) from additions and multiplications alone, so that every build makes the same
// coefficients; exactly 0 at whole x.
double SinPi(double x) {
  const double n = std::floor(x + 0.5);
  const double y = kPi * (x - n);  // within +-pi/2
  const double y2 = y * y;
  double term = y, sum = y;
  for (int k = 1; k <= 12; ++k) {
    term *= -y2 * kSeries.sine[k];
    sum += term;
  }
  return static_cast<long long>(n) % 2 == 0 ? sum : -sum;
}

double BesselI0(double x) {
  const double x2 = x * x;
  double sum = 1, term = 1;
  for (int k = 1; k < 200 && term > 1e-17 * sum; ++k) {
    term *= x2 * kSeries.bessel[k];
    sum += term;
  }
  return sum;
}

// The fraction out/in as L/M: exact for the card's rates to the usual ones (34,300 to
// 48,000 is 480/343), otherwise off by less than a part in a million.
void Ratio(double in, double out, int& l, int& m) {
  double x = out / in;
  long long p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  for (int i = 0; i < 32; ++i) {
    double a = std::floor(x);
    long long p2 = static_cast<long long>(a) * p1 + p0, q2 = static_cast<long long>(a) * q1 + q0;
    if (p2 > kMostPhases || q2 > 1'000'000) break;
    p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    if (x - a < 1e-12) break;
    x = 1 / (x - a);
  }
  l = static_cast<int>(p1);
  m = static_cast<int>(q1);
}

using V4 = float __attribute__((vector_size(16)));

inline V4 Load(const float* p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

struct SincFilter::Kernel {
  double in, out;
  double passband, stopband;
  int phases = 1;  // L: output positions fall on L phases between two input frames
  int step = 1;    // M: input advances M / L frames per output frame
  int half = 0;    // the filter reaches half - 1 frames back and half ahead
  int taps = 0;    // 2 half, then zeros to a multiple of four
  std::vector<float> rows;  // L rows of taps coefficients

  Kernel(double inputRate, double outputRate) : in(inputRate), out(outputRate) {
    Ratio(in, out, phases, step);
    const double lower = std::min(in, out);
    passband = std::min(kBandHz, kMostOfNyquist * lower / 2);
    stopband = lower - passband;  // where a tone at the band's edge has its first image
    // In cycles per input frame: the transition, and the cutoff in its middle.
    const double transition = (stopband - passband) / in;
    const double cutoff = lower / 2 / in;
    const double beta = 0.1102 * (kStopbandDb - 8.7);
    half = static_cast<int>(std::ceil((kStopbandDb - 7.95) / (14.36 * transition) / 2));
    taps = (2 * half + 3) / 4 * 4;
    rows.assign(static_cast<std::size_t>(phases) * taps, 0.0f);
    const double i0Beta = BesselI0(beta);
    std::vector<double> coefficient(static_cast<std::size_t>(2 * half));
    for (int p = 0; p < phases; ++p) {
      float* row = &rows[static_cast<std::size_t>(p) * taps];
      double sum = 0;
      for (int j = 0; j < 2 * half; ++j) {
        const double t = j - (half - 1) - static_cast<double>(p) / phases;  // input frames from the output's time
        const double r = t / half;
        const double w = std::abs(t) >= half ? 0 : BesselI0(beta * std::sqrt(1 - r * r)) / i0Beta;
        const double x = 2 * cutoff * t;
        coefficient[static_cast<std::size_t>(j)] = 2 * cutoff * (x == 0 ? 1 : SinPi(x) / (kPi * x)) * w;
        sum += coefficient[static_cast<std::size_t>(j)];
      }
      for (int j = 0; j < 2 * half; ++j) row[j] = static_cast<float>(coefficient[static_cast<std::size_t>(j)] / sum);  // each phase passes DC whole
    }
  }
};

namespace {

// A path made again at a seek, or at a rate the song goes back to, finds its filter made.
std::shared_ptr<const SincFilter::Kernel> KernelFor(double in, double out) {
  static std::mutex mutex;
  static std::vector<std::shared_ptr<const SincFilter::Kernel>> made;
  std::lock_guard lock(mutex);
  for (std::size_t i = 0; i < made.size(); ++i) {
    if (made[i]->in == in && made[i]->out == out) {
      std::rotate(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(i), made.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return made.front();
    }
  }
  made.insert(made.begin(), std::make_shared<const SincFilter::Kernel>(in, out));
  if (made.size() > 4) made.pop_back();
  return made.front();
}

}  // namespace

SincFilter::SincFilter(double inputRate, double outputRate) : SincFilter(inputRate, outputRate, Vectors::Best) {}

SincFilter::SincFilter(double inputRate, double outputRate, Vectors vectors)
    : inputRate_(inputRate), vectors_(static_cast<int>(vectors)) {
  if (inputRate == outputRate) return;
  kernel_ = KernelFor(inputRate, outputRate);
  left_.assign(static_cast<std::size_t>(kernel_->half - 1), 0.0f);  // silence before the start
  right_ = left_;
}

int SincFilter::phases() const { return kernel_ ? kernel_->phases : 1; }
int SincFilter::taps() const { return kernel_ ? kernel_->taps : 1; }
double SincFilter::passbandHz() const { return kernel_ ? kernel_->passband : inputRate_ / 2; }
double SincFilter::stopbandHz() const { return kernel_ ? kernel_->stopband : inputRate_ / 2; }

template <class Out>
void SincFilter::push(const std::int16_t* frames, std::size_t count, Out& out) {
  if (!kernel_) {
    for (std::size_t i = 0; i < 2 * count; ++i) out.push_back(frames[i] * (1 << kFineBits));
    return;
  }
  const std::size_t at = left_.size();
  left_.resize(at + count);
  right_.resize(at + count);
  for (std::size_t i = 0; i < count; ++i) {
    left_[at + i] = frames[2 * i];
    right_[at + i] = frames[2 * i + 1];
  }
  pushed_ += count;
  produce(out);
}

template <class Out>
void SincFilter::finish(Out& out) {
  if (finished_ || !kernel_) return;
  finished_ = true;
  left_.resize(left_.size() + static_cast<std::size_t>(kernel_->taps), 0.0f);  // silence after the end
  right_.resize(left_.size(), 0.0f);
  produce(out);
}

namespace {

// Where output frames stand, and what they read: frame `frame` of the input is at
// left[frame - first]; the next output frame is at input frame + phase / L.
struct Run {
  const float* rows;
  int taps;
  std::uint64_t phases, whole, rest;  // L, and M as whole frames and a remainder
  const float* left;
  const float* right;
  std::uint64_t first;
  std::uint64_t frame, phase;
};

constexpr float kFine = 1 << kFineBits;
constexpr float kLowest = -32768.0f * kFine, kHighest = 32767.0f * kFine;

inline std::int32_t Round(float x) { return static_cast<std::int32_t>(std::lrint(std::clamp(x * kFine, kLowest, kHighest))); }

// Each output sample's sum: four lanes at a time over taps j to j + 3 of every eight (and the
// last four, where the taps are not a multiple of eight), four over j + 4 to j + 7, those two
// added lane by lane, then the lanes pairwise in a fixed order.
void Produce(Run& run, std::int32_t* out, std::size_t count) {
  for (std::size_t n = 0; n < count; ++n) {
    const float* c = run.rows + static_cast<std::size_t>(run.phase) * static_cast<std::size_t>(run.taps);
    const float* xl = run.left + static_cast<std::size_t>(run.frame - run.first);
    const float* xr = run.right + static_cast<std::size_t>(run.frame - run.first);
    V4 l0 = {0, 0, 0, 0}, l1 = l0, r0 = l0, r1 = l0;
    int j = 0;
    for (; j + 8 <= run.taps; j += 8) {
      const V4 c0 = Load(c + j), c1 = Load(c + j + 4);
      l0 += c0 * Load(xl + j);
      l1 += c1 * Load(xl + j + 4);
      r0 += c0 * Load(xr + j);
      r1 += c1 * Load(xr + j + 4);
    }
    if (j < run.taps) {
      const V4 c0 = Load(c + j);
      l0 += c0 * Load(xl + j);
      r0 += c0 * Load(xr + j);
    }
    const V4 l = l0 + l1, r = r0 + r1;
    out[2 * n] = Round((l[0] + l[1]) + (l[2] + l[3]));
    out[2 * n + 1] = Round((r[0] + r[1]) + (r[2] + r[3]));
    run.frame += run.whole;
    run.phase += run.rest;
    if (run.phase >= run.phases) run.phase -= run.phases, ++run.frame;
  }
}

#if defined(__x86_64__)
// The same sums eight lanes at a time: lane i of the wide sum is lane i of l0 (i < 4) or of
// l1, its halves added are l0 + l1, and the horizontal additions pair the lanes as above, so
// the same samples come out. The rounding is lrint's (to nearest, even on a tie).
__attribute__((target("avx"))) inline __m256 Sum8(const float* c, const float* x, int taps) {
  __m256 sum = _mm256_setzero_ps();
  int j = 0;
  for (; j + 8 <= taps; j += 8) sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_loadu_ps(c + j), _mm256_loadu_ps(x + j)));
  if (j < taps) {  // the last four, into the lanes of l0 alone
    const __m128 low = _mm_add_ps(_mm256_castps256_ps128(sum), _mm_mul_ps(_mm_loadu_ps(c + j), _mm_loadu_ps(x + j)));
    sum = _mm256_insertf128_ps(sum, low, 0);
  }
  return sum;
}

// Two output frames at a time, their four sums reduced together. kTaps: the taps when
// known as the code is made (the loops then unrolled), 0 otherwise.
template <int kTaps>
__attribute__((target("avx"))) void ProduceAvx(Run& run, std::int32_t* out, std::size_t count) {
  const __m256 lo = _mm256_set1_ps(kLowest), hi = _mm256_set1_ps(kHighest), fine = _mm256_set1_ps(kFine);
  const float* rows = run.rows;
  const float* left = run.left - run.first;
  const float* right = run.right - run.first;
  const int taps = kTaps ? kTaps : run.taps;
  const std::uint64_t phases = run.phases, whole = run.whole, rest = run.rest;
  std::uint64_t frame = run.frame, phase = run.phase;
  // Without a branch: where the phase wraps follows no pattern a predictor learns.
  auto advance = [&] {
    phase += rest;
    const std::uint64_t wrap = phase >= phases;
    phase -= wrap * phases;
    frame += whole + wrap;
  };
  std::size_t n = 0;
  for (; n + 2 <= count; n += 2) {
    const float* c0 = rows + phase * static_cast<std::uint64_t>(taps);
    const std::uint64_t f0 = frame;
    advance();
    const float* c1 = rows + phase * static_cast<std::uint64_t>(taps);
    const std::uint64_t f1 = frame;
    advance();
    const __m256 l0 = Sum8(c0, left + f0, taps), r0 = Sum8(c0, right + f0, taps);
    const __m256 l1 = Sum8(c1, left + f1, taps), r1 = Sum8(c1, right + f1, taps);
    // Each sum's halves added lane by lane, then its lanes pairwise: (0+1) + (2+3).
    const __m256 a = _mm256_add_ps(_mm256_permute2f128_ps(l0, l1, 0x20), _mm256_permute2f128_ps(l0, l1, 0x31));
    const __m256 b = _mm256_add_ps(_mm256_permute2f128_ps(r0, r1, 0x20), _mm256_permute2f128_ps(r0, r1, 0x31));
    const __m256 pairs = _mm256_hadd_ps(a, b);
    const __m256 sums = _mm256_hadd_ps(pairs, pairs);  // left, right of the first in lanes 0, 1; of the second in 4, 5
    const __m256i words = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(sums, fine), lo), hi));
    const __m128i both = _mm_unpacklo_epi64(_mm256_castsi256_si128(words), _mm256_extractf128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * n), both);
  }
  for (; n < count; ++n) {
    const float* c = rows + phase * static_cast<std::uint64_t>(taps);
    const __m256 l = Sum8(c, left + frame, taps), r = Sum8(c, right + frame, taps);
    const __m128 a = _mm_add_ps(_mm256_castps256_ps128(l), _mm256_extractf128_ps(l, 1));
    const __m128 b = _mm_add_ps(_mm256_castps256_ps128(r), _mm256_extractf128_ps(r, 1));
    const __m128 pairs = _mm_hadd_ps(a, b);         // l0+l1, l2+l3, r0+r1, r2+r3
    const __m128 sums = _mm_hadd_ps(pairs, pairs);  // left, right, left, right
    const __m128i both = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_mul_ps(sums, _mm256_castps256_ps128(fine)),
                                                               _mm256_castps256_ps128(lo)), _mm256_castps256_ps128(hi)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * n), both);
    advance();
  }
  run.frame = frame;
  run.phase = phase;
}

// The taps of the card's usual rates to 48 kHz and 44.1 kHz get loops of their own.
void ProduceAvxAny(Run& run, std::int32_t* out, std::size_t count) {
  switch (run.taps) {
    case 24: return ProduceAvx<24>(run, out, count);
    case 52: return ProduceAvx<52>(run, out, count);
    default: return ProduceAvx<0>(run, out, count);
  }
}

// GCC 12's AVX-512 headers start many results from an undefined register, which its own
// analysis then reports as uninitialized.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The same sums again with a frame's two channels in one register: the left in lanes 0 to
// 7, the right in 8 to 15, each lane the lane of the eight-wide sum above, so that every lane
// sees the same additions in the same order. The input is first laid out for it, a batch of
// output frames at a time: entry k holds input frames k to k + 7 of both channels, so that a
// step of eight taps is one load of coefficients, one multiply from memory and one addition.
__attribute__((target("avx512f,avx512dq"))) inline __m512 Sum16(const float* c, const float* z, const float* xl,
                                                                 const float* xr, int taps) {
  __m512 sum = _mm512_setzero_ps();
  int j = 0;
  for (; j + 8 <= taps; j += 8)
    sum = _mm512_add_ps(sum, _mm512_mul_ps(_mm512_broadcast_f32x8(_mm256_loadu_ps(c + j)), _mm512_load_ps(z + 16 * j)));
  if (j < taps) {  // the last four, into lanes 0 to 3 of each channel alone
    const __m512 x = _mm512_insertf32x4(_mm512_zextps128_ps512(_mm_loadu_ps(xl + j)), _mm_loadu_ps(xr + j), 2);
    const __m512 c4 = _mm512_broadcast_f32x4(_mm_loadu_ps(c + j));
    sum = _mm512_mask_add_ps(sum, 0x0F0F, sum, _mm512_mul_ps(c4, x));
  }
  return sum;
}

constexpr std::size_t kBatch = 256;   // output frames
constexpr std::size_t kEntries = 512;  // of the batch's layout, 32 KB

template <int kTaps>
__attribute__((target("avx512f,avx512dq"))) void ProduceAvx512(Run& run, std::int32_t* out, std::size_t count) {
  const __m128 lo = _mm_set1_ps(kLowest), hi = _mm_set1_ps(kHighest), fine = _mm_set1_ps(kFine);
  // Lanes 0 to 3 and 4 to 7 of each channel's sum, of two frames: each 128-bit lane of the
  // result one sum's halves added, as l0 + l1 above.
  const __m512i low = _mm512_setr_epi32(0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27);
  const __m512i high = _mm512_setr_epi32(4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31);
  const __m512i firsts = _mm512_setr_epi32(0, 4, 8, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  alignas(64) float z[16 * kEntries];
  const float* rows = run.rows;
  const float* left = run.left - run.first;
  const float* right = run.right - run.first;
  const int taps = kTaps ? kTaps : run.taps;
  const std::uint64_t whole = taps / 8 * 8;  // taps in steps of eight
  const std::uint64_t phases = run.phases, stride = run.whole * run.phases + run.rest;
  std::uint64_t frame = run.frame, phase = run.phase;
  // Without a branch: where the phase wraps follows no pattern a predictor learns.
  auto advance = [&] {
    phase += run.rest;
    const std::uint64_t wrap = phase >= phases;
    phase -= wrap * phases;
    frame += run.whole + wrap;
  };
  std::size_t n = 0;
  while (n + 2 <= count) {
    const std::size_t batch = std::min(count - n, kBatch) / 2 * 2;
    const std::uint64_t base = frame, last = frame + ((batch - 1) * stride + phase) / phases;
    const std::uint64_t entries = whole == 0 ? 0 : last - base + whole - 7;
    if (entries > kEntries) break;  // a rate far above the output's: the layout would not fit
    for (std::uint64_t k = 0; k < entries; ++k)
      _mm512_store_ps(z + 16 * k, _mm512_insertf32x8(_mm512_zextps256_ps512(_mm256_loadu_ps(left + base + k)),
                                                     _mm256_loadu_ps(right + base + k), 1));
    for (const std::size_t end = n + batch; n < end; n += 2) {
      const float* c0 = rows + phase * static_cast<std::uint64_t>(taps);
      const std::uint64_t f0 = frame;
      advance();
      const float* c1 = rows + phase * static_cast<std::uint64_t>(taps);
      const std::uint64_t f1 = frame;
      advance();
      const __m512 a = Sum16(c0, z + 16 * (f0 - base), left + f0, right + f0, taps);
      const __m512 b = Sum16(c1, z + 16 * (f1 - base), left + f1, right + f1, taps);
      const __m512 t = _mm512_add_ps(_mm512_permutex2var_ps(a, low, b), _mm512_permutex2var_ps(a, high, b));
      // In each 128-bit lane: (t0 + t1) + (t2 + t3), in lane 0.
      const __m512 u = _mm512_add_ps(_mm512_shuffle_ps(t, t, 0x88), _mm512_shuffle_ps(t, t, 0xDD));  // t0+t1, t2+t3
      const __m512 v = _mm512_add_ps(u, _mm512_shuffle_ps(u, u, 0x01));
      const __m128 sums = _mm512_castps512_ps128(_mm512_permutexvar_ps(firsts, v));  // left, right; left, right
      const __m128i words = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_mul_ps(sums, fine), lo), hi));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * n), words);
    }
  }
  run.frame = frame;
  run.phase = phase;
  if (n < count) ProduceAvx<kTaps>(run, out + 2 * n, count - n);
}

void ProduceAvx512Any(Run& run, std::int32_t* out, std::size_t count) {
  switch (run.taps) {
    case 24: return ProduceAvx<24>(run, out, count);  // too few taps for the layout to pay
    case 52: return ProduceAvx512<52>(run, out, count);
    default: return ProduceAvx512<0>(run, out, count);
  }
}

#pragma GCC diagnostic pop

using ProduceFn = void (*)(Run&, std::int32_t*, std::size_t);

bool HasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
}
bool HasAvx() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
}
const bool kAvx512 = HasAvx512(), kAvx = HasAvx();

ProduceFn Producer(Vectors vectors) {
  if (vectors == Vectors::Best && kAvx512) return ProduceAvx512Any;
  if (vectors != Vectors::Plain && kAvx) return ProduceAvxAny;
  return Produce;
}
#else
using ProduceFn = void (*)(Run&, std::int32_t*, std::size_t);
ProduceFn Producer(Vectors) { return Produce; }
#endif

}  // namespace

// Every output frame whose filter the input now covers; at the end, every one up to the
// input's length at the output rate.
template <class Out>
void SincFilter::produce(Out& out) {
  const Kernel& k = *kernel_;
  const auto phases = static_cast<std::uint64_t>(k.phases), step = static_cast<std::uint64_t>(k.step);
  const std::uint64_t last = finished_ ? (pushed_ * phases + step - 1) / step : ~std::uint64_t{0};
  const std::uint64_t held = consumed_ + left_.size();  // left_[0] is frame consumed_ - (half - 1)
  const auto taps = static_cast<std::uint64_t>(k.taps);
  // Output frame made_ stands at input frame_ + phase_ / L; it needs input frames up to frame_ + taps - half.
  if (frame_ + taps > held || made_ >= last) return;
  const std::uint64_t room = std::min(last - made_, ((held - taps - frame_) * phases + phases - 1 - phase_) / step + 1);
  const std::size_t at = out.size();
  out.resize(at + 2 * static_cast<std::size_t>(room));
  Run run{k.rows.data(), k.taps, phases, step / phases, step % phases, left_.data(), right_.data(), consumed_, frame_, phase_};
  Producer(static_cast<Vectors>(vectors_))(run, out.data() + at, static_cast<std::size_t>(room));
  frame_ = run.frame;
  phase_ = run.phase;
  made_ += room;
  // Drop what no later output frame needs.
  if (frame_ > consumed_ + 8192) {
    const auto drop = static_cast<std::ptrdiff_t>(frame_ - consumed_);
    left_.erase(left_.begin(), left_.begin() + drop);
    right_.erase(right_.begin(), right_.begin() + drop);
    consumed_ += static_cast<std::uint64_t>(drop);
  }
}

template void SincFilter::push(const std::int16_t*, std::size_t, std::vector<std::int32_t>&);
template void SincFilter::push(const std::int16_t*, std::size_t, FineBuffer&);
template void SincFilter::finish(std::vector<std::int32_t>&);
template void SincFilter::finish(FineBuffer&);

}  // namespace host::audio
