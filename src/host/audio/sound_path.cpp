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

// ---- SoundPath ----

SoundPath::SoundPath(double outputRate, std::size_t gather, Consumer consumer)
    : resampler_(outputRate), gather_(gather), consumer_(std::move(consumer)) {}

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
  if (count == 0) return;
  consumer_(samples, count);
  emitted_ += count;
}

void SoundPath::finish() {
  resample();
  out_.clear();
  if (resampler_.inputRate() > 0) resampler_.finish(out_);
  emit(out_.data(), out_.size() / 2);
}

void SoundPath::padTo(std::uint64_t total) {
  std::vector<std::int16_t> silence(2 * 4096, 0);
  while (emitted_ < total) emit(silence.data(), static_cast<std::size_t>(std::min<std::uint64_t>(4096, total - emitted_)));
}

}  // namespace host::audio
