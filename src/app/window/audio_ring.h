// The ring between the emulation and the window's audio callback.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/audio/audio.h"

namespace window {

// Seconds of sound the window's run makes ahead of what its device has taken.
inline constexpr double kWindowLead = 0.05;

// Single producer, single consumer: the emulation writes frames, the host's audio callback
// reads them; neither blocks or allocates.
class AudioRing {
 public:
  explicit AudioRing(std::size_t capacityFrames);
  // About `seconds` of frames at `rate`, rounded up to a power of two.
  static AudioRing forLatency(double seconds, double rate = host::audio::kOutputRate);

  // Each returns the number of frames it moved: fewer than asked when the ring is full
  // (write) or empty (read).
  std::size_t write(const std::int16_t* frames, std::size_t count);
  std::size_t read(std::int16_t* frames, std::size_t count);
  std::size_t available() const;  // frames to read
  std::size_t space() const;      // frames that can be written
  std::size_t capacity() const { return mask_ + 1; }

 private:
  std::vector<std::int16_t> samples_;
  std::size_t mask_;
  alignas(64) std::atomic<std::uint64_t> written_{0};
  alignas(64) std::atomic<std::uint64_t> read_{0};
};

}  // namespace window
