// Where a sound device's output goes: 16-bit stereo frames at the device's own rate, which
// may change while it runs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

class SoundSink {
 public:
  virtual ~SoundSink() = default;
  // Frames from now on come at hz per second.
  virtual void rate(double hz) = 0;
  // count frames, left and right interleaved.
  virtual void frames(const std::int16_t* samples, std::size_t count) = 0;
};

}  // namespace pc
