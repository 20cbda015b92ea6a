#include <algorithm>
#include <bit>
#include <cmath>

#include "host/audio/audio.h"

namespace host::audio {

// ---- AudioRing ----

AudioRing::AudioRing(std::size_t capacityFrames)
    : samples_(2 * std::bit_ceil(std::max<std::size_t>(capacityFrames, 1))), mask_(samples_.size() / 2 - 1) {}

AudioRing AudioRing::forLatency(double seconds, double rate) {
  return AudioRing(static_cast<std::size_t>(std::ceil(seconds * rate)));
}

std::size_t AudioRing::available() const {
  return static_cast<std::size_t>(written_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire));
}

std::size_t AudioRing::space() const { return capacity() - available(); }

std::size_t AudioRing::write(const std::int16_t* frames, std::size_t count) {
  std::uint64_t w = written_.load(std::memory_order_relaxed);
  std::uint64_t r = read_.load(std::memory_order_acquire);
  std::size_t n = std::min<std::size_t>(count, capacity() - static_cast<std::size_t>(w - r));
  std::size_t at = static_cast<std::size_t>(w) & mask_;
  std::size_t first = std::min(n, capacity() - at);
  std::copy_n(frames, 2 * first, samples_.data() + 2 * at);
  std::copy_n(frames + 2 * first, 2 * (n - first), samples_.data());
  written_.store(w + n, std::memory_order_release);
  return n;
}

std::size_t AudioRing::read(std::int16_t* frames, std::size_t count) {
  std::uint64_t r = read_.load(std::memory_order_relaxed);
  std::uint64_t w = written_.load(std::memory_order_acquire);
  std::size_t n = std::min<std::size_t>(count, static_cast<std::size_t>(w - r));
  std::size_t at = static_cast<std::size_t>(r) & mask_;
  std::size_t first = std::min(n, capacity() - at);
  std::copy_n(samples_.data() + 2 * at, 2 * first, frames);
  std::copy_n(samples_.data(), 2 * (n - first), frames + 2 * first);
  read_.store(r + n, std::memory_order_release);
  return n;
}

// ---- LevelStage ----

LevelStage::LevelStage(double rate, double gainDb)
    : gain_(static_cast<float>(std::pow(10.0, gainDb / 20))),
      dcPole_(static_cast<float>(std::exp(-2 * 3.14159265358979 * 4.0 / rate))),
      release_(static_cast<float>(1 - std::exp(-1 / (0.05 * rate)))) {
  std::fill(std::begin(needs_), std::end(needs_), 1.0f);
}

void LevelStage::process(const std::int16_t* in, std::size_t count, std::vector<std::int16_t>& out) {
  out.reserve(out.size() + 2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    float lr[2];
    for (int c = 0; c < 2; ++c) {
      const float x = in[2 * i + c];
      lastOut_[c] = x - lastIn_[c] + dcPole_ * lastOut_[c];
      lastIn_[c] = x;
      lr[c] = lastOut_[c] * gain_;
    }
    push(lr[0], lr[1], out);
  }
}

void LevelStage::finish(std::vector<std::int16_t>& out) {
  if (in_ == 0) return;
  for (int i = 0; i < kLookahead; ++i) push(0, 0, out);
}

// The frame pushed now leaves the look-ahead kLookahead frames later. Each held frame k
// places from the exit that needs the gain at r allows at most r + (1 - r) k / L at the
// exit now: the gain glides down to meet every peak, never steps.
void LevelStage::push(float left, float right, std::vector<std::int16_t>& out) {
  const float peak = std::max(std::abs(left), std::abs(right));
  const float need = peak > kCeiling ? kCeiling / peak : 1.0f;
  const bool full = in_ >= kLookahead;
  const float exitLeft = held_[at_][0], exitRight = held_[at_][1], exitNeed = needs_[at_];
  if (exitNeed < 1.0f) --hot_;
  held_[at_][0] = left;
  held_[at_][1] = right;
  needs_[at_] = need;
  if (need < 1.0f) ++hot_;
  at_ = (at_ + 1) % kLookahead;
  ++in_;
  if (!full) return;

  float allowed = exitNeed;
  if (hot_ > 0) {
    // at_ is now the oldest held frame, the next to leave, k + 1 frames from leaving.
    for (int k = 0; k < kLookahead; ++k) {
      const float r = needs_[(at_ + k) % kLookahead];
      if (r < 1.0f) allowed = std::min(allowed, r + (1.0f - r) * static_cast<float>(k + 1) / kLookahead);
    }
  }
  // Down at once to what the frames ahead allow, back up slowly.
  current_ = std::min(allowed, current_ + (1.0f - current_) * release_);
  if (current_ < 1.0f) ++limited_;
  for (float v : {exitLeft * current_, exitRight * current_})
    out.push_back(static_cast<std::int16_t>(std::clamp(std::nearbyint(v), -kCeiling, kCeiling)));
}

// ---- SoundPath ----

SoundPath::SoundPath(double outputRate, std::size_t gather, Consumer consumer, std::optional<double> gainDb)
    : resampler_(outputRate), gather_(gather), consumer_(std::move(consumer)) {
  if (gainDb) level_.emplace(outputRate, *gainDb);
}

void SoundPath::rate(double hz) {
  resample();
  resampler_.setInputRate(hz);
}

void SoundPath::frames(const std::int16_t* samples, std::size_t count) {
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
