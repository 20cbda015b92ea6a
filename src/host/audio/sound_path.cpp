#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#if defined(__SSE2__)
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

LevelStage::LevelStage(double rate, double gainDb)
    : gain_(static_cast<float>(std::pow(10.0, gainDb / 20))),
      dcPole_(static_cast<float>(std::exp(-2 * 3.14159265358979 * 4.0 / rate))),
      release_(static_cast<float>(1 - std::exp(-1 / (0.05 * rate)))) {}

namespace {

#if defined(__SSE2__)
// The DC blocker and the gain on a frame's two channels at once: the same operations in the
// same order as one channel at a time, so the same floats.
struct StereoFilter {
  __m128 in, out;
  __m128 pole, gain;
  StereoFilter(const float* lastIn, const float* lastOut, float p, float g)
      : in(_mm_setr_ps(lastIn[0], lastIn[1], 0, 0)), out(_mm_setr_ps(lastOut[0], lastOut[1], 0, 0)),
        pole(_mm_set1_ps(p)), gain(_mm_set1_ps(g)) {}
  // Stores the frame's two gained samples at h; returns the larger magnitude.
  float step(const std::int16_t* frame, float* h) {
    std::int32_t pair;
    std::memcpy(&pair, frame, sizeof pair);
    const __m128i words = _mm_cvtsi32_si128(pair);
    const __m128 x = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16));
    out = _mm_add_ps(_mm_sub_ps(x, in), _mm_mul_ps(pole, out));
    in = x;
    const __m128 y = _mm_mul_ps(out, gain);
    _mm_storel_pi(reinterpret_cast<__m64*>(h), y);
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), y);
    return _mm_cvtss_f32(_mm_max_ss(_mm_shuffle_ps(magnitude, magnitude, 1), magnitude));
  }
  void save(float* lastIn, float* lastOut) const {
    _mm_storel_pi(reinterpret_cast<__m64*>(lastIn), in);
    _mm_storel_pi(reinterpret_cast<__m64*>(lastOut), out);
  }
};
#endif

// Samples out as they are, held to the ceiling: lrint's rounding (to nearest, even on a tie).
void Pass(const float* h, std::size_t n, std::int16_t* o, float ceiling) {
  std::size_t k = 0;
#if defined(__SSE2__)
  const __m128 hi = _mm_set1_ps(ceiling), lo = _mm_set1_ps(-ceiling);
  for (; k + 8 <= n; k += 8) {
    const __m128i a = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(h + k), lo), hi));
    const __m128i b = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(h + k + 4), lo), hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + k), _mm_packs_epi32(a, b));
  }
#endif
  for (; k < n; ++k) o[k] = static_cast<std::int16_t>(std::lrint(std::clamp(h[k], -ceiling, ceiling)));
}

}  // namespace

void LevelStage::process(const std::int16_t* in, std::size_t count, std::vector<std::int16_t>& out) {
  const std::size_t first = heldFrames_;
  heldFrames_ += count;
  if (needs_.size() < heldFrames_) {
    held_.resize(2 * heldFrames_);
    needs_.resize(heldFrames_);
  }
  float* h = held_.data() + 2 * first;
  float* needs = needs_.data() + first;
#if defined(__SSE2__)
  StereoFilter filter(lastIn_, lastOut_, dcPole_, gain_);
  for (std::size_t i = 0; i < count; ++i) {
    const float peak = filter.step(in + 2 * i, h + 2 * i);
    needs[i] = peak > kCeiling ? kCeiling / peak : 1.0f;
    if (peak > kCeiling) lastHot_ = first + i + 1;  // one past the last frame that needs the gain down
  }
  filter.save(lastIn_, lastOut_);
#else
  float inL = lastIn_[0], inR = lastIn_[1], outL = lastOut_[0], outR = lastOut_[1];
  const float pole = dcPole_, gain = gain_;
  for (std::size_t i = 0; i < count; ++i) {
    const float xl = in[2 * i], xr = in[2 * i + 1];
    outL = xl - inL + pole * outL;
    outR = xr - inR + pole * outR;
    inL = xl;
    inR = xr;
    const float l = outL * gain, r = outR * gain;
    h[2 * i] = l;
    h[2 * i + 1] = r;
    const float peak = std::max(std::abs(l), std::abs(r));
    needs[i] = peak > kCeiling ? kCeiling / peak : 1.0f;
    if (peak > kCeiling) lastHot_ = first + i + 1;  // one past the last frame that needs the gain down
  }
  lastIn_[0] = inL, lastIn_[1] = inR, lastOut_[0] = outL, lastOut_[1] = outR;
#endif
  release(heldFrames_ > kLookahead ? heldFrames_ - kLookahead : 0, out);
}

void LevelStage::finish(std::vector<std::int16_t>& out) { release(heldFrames_, out); }

// Frames [0, n) of those held leave. The one leaving at j may have no more gain than any
// frame j + k ahead of it (k up to the look-ahead) allows: r + (1 - r) k / L for a frame
// that needs r, so the gain glides down to meet every peak and never steps; it comes back up
// slowly. Where nothing is near a peak and the gain is whole, the frames pass as they are.
void LevelStage::release(std::size_t n, std::vector<std::int16_t>& out) {
  const std::size_t at = out.size();
  out.resize(at + 2 * n);
  std::int16_t* o = out.data() + at;
  const float* h = held_.data();
  const std::size_t size = heldFrames_;
  for (std::size_t j = 0; j < n; ++j) {
    if (current_ == 1.0f && lastHot_ <= j) {
      // Nothing near a peak from here on: the rest passes as it is.
      Pass(h + 2 * j, 2 * (n - j), o + 2 * j, kCeiling);
      break;
    }
    {
      float allowed = needs_[j];
      const std::size_t end = std::min(size, j + 1 + kLookahead);
      for (std::size_t i = j + 1; i < std::min(end, lastHot_); ++i) {
        const float r = needs_[i];
        if (r < 1.0f) allowed = std::min(allowed, r + (1.0f - r) * static_cast<float>(i - j) / kLookahead);
      }
      current_ = std::min(allowed, current_ + (1.0f - current_) * release_);
      if (current_ > 0.99999f && lastHot_ <= j) current_ = 1.0f;
      if (current_ < 1.0f) ++limited_;
    }
    o[2 * j] = static_cast<std::int16_t>(std::lrint(std::clamp(h[2 * j] * current_, -kCeiling, kCeiling)));
    o[2 * j + 1] = static_cast<std::int16_t>(std::lrint(std::clamp(h[2 * j + 1] * current_, -kCeiling, kCeiling)));
  }
  // What stays held moves to the front.
  std::copy(held_.begin() + static_cast<std::ptrdiff_t>(2 * n), held_.begin() + static_cast<std::ptrdiff_t>(2 * size), held_.begin());
  std::copy(needs_.begin() + static_cast<std::ptrdiff_t>(n), needs_.begin() + static_cast<std::ptrdiff_t>(size), needs_.begin());
  heldFrames_ = size - n;
  lastHot_ = lastHot_ > n ? lastHot_ - n : 0;
}

// ---- SoundPath ----

SoundPath::SoundPath(double outputRate, std::size_t gather, Consumer consumer, std::optional<double> gainDb)
    : resampler_(outputRate), gather_(gather), consumer_(std::move(consumer)) {
  if (gainDb) level_.emplace(outputRate, *gainDb);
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

void SoundPath::emit(const std::int16_t* samples, std::size_t count) {
  if (!level_) return pass(samples, count);
  levelled_.clear();
  level_->process(samples, count, levelled_);
  pass(levelled_.data(), levelled_.size() / 2);
}

void SoundPath::pass(const std::int16_t* samples, std::size_t count) {
  if (warming_ || droppedOut_ < dropOut_) {
    const auto drop = warming_ ? count : static_cast<std::size_t>(std::min<std::uint64_t>(dropOut_ - droppedOut_, count));
    droppedOut_ += drop;
    samples += 2 * drop;
    count -= drop;
  }
  if (count == 0) return;
  consumer_(samples, count);
  emitted_ += count;
}

void SoundPath::finish() {
  resample();
  out_.clear();
  if (resampler_.inputRate() > 0) resampler_.finish(out_);
  emit(out_.data(), out_.size() / 2);
  if (!level_) return;
  levelled_.clear();
  level_->finish(levelled_);
  pass(levelled_.data(), levelled_.size() / 2);
}

void SoundPath::padTo(std::uint64_t total) {
  std::vector<std::int16_t> silence(2 * 4096, 0);
  while (emitted_ < total) pass(silence.data(), static_cast<std::size_t>(std::min<std::uint64_t>(4096, total - emitted_)));
}

}  // namespace host::audio
