/*
 * Carries interleaved stereo samples through a power-of-two buffer with two frame counters that
 * only grow; the mask turns a counter into a buffer position. Each side reads its own counter
 * relaxed and the other's with acquire, and publishes with a release store after copying.
 */
#include "app/window/audio_ring.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace window {

AudioRing::AudioRing(std::size_t capacityFrames)
    : samples_(2 * std::bit_ceil(std::max<std::size_t>(capacityFrames, 1))), mask_(samples_.size() / 2 - 1) {}

AudioRing AudioRing::forLatency(double seconds, double rate) {
  // 0.05 s at 48,000 Hz is 2,400 frames, which the constructor rounds up to 4,096.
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
  // The copy splits at the buffer's end: with capacity 8, w = 14 and n = 4, two frames go to 6 and
  // 7, two to 0 and 1.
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
  // Stored after the copy, or the writer could overwrite frames still being read.
  read_.store(r + n, std::memory_order_release);
  return n;
}

}  // namespace window
