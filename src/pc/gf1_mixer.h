// The inner loops of the GF1's mixer: runs of frames in which a voice's position meets no
// bound, added into 32-bit accumulators, and the accumulators clipped to 16-bit stereo.
#pragma once

#include <cmath>
#include <cstdint>

namespace pc::gf1mix {

// A channel's gain as the chip applies it to a 16-bit sample s:
// (s * mul + 2^(shift - 1)) >> shift, mul = 256 + mantissa, shift = 24 - exponent.
struct Gain {
  std::int32_t mul;
  std::int32_t shift;
};

// The gain of a 12-bit volume less a pan attenuation (both in volume steps); 0 below it.
inline Gain ChannelGain(int volume, int attenuation) {
  int v = volume - attenuation;
  if (v < 0) return {0, 24};
  return {256 + (v & 0xFF), 24 - (v >> 8)};
}

inline std::int32_t Apply(std::int32_t sample, Gain g) {
  return (sample * g.mul + (1 << (g.shift - 1))) >> g.shift;
}

// The gain of a 12-bit volume as a share of a sample's passing whole; 0 at volume 0, where
// not even a full-scale sample comes through.
inline double Amplitude(int volume) {
  if (volume <= 0) return 0;
  const Gain g = ChannelGain(volume, 0);
  return std::ldexp(static_cast<double>(g.mul), -g.shift);
}

// The volume over a run: it starts at `volume` and gains `increment` (negative: falls) on
// every update frame, which come every 2^intervalLog2 frames from frame `firstUpdate` on.
// The two channels take their pan attenuations off it.
struct Levels {
  int volume;
  int increment;
  int intervalLog2;
  int firstUpdate;
  int attenuation[2];

  int at(int frame) const {
    int interval = 1 << intervalLog2;
    return volume + increment * ((frame + interval - 1 - firstUpdate) >> intervalLog2);
  }
};

// Adds `frames` frames of 8-bit samples, interpolated at 20.9 positions starting at
// `position` and moving by `step` (negative: backwards) per frame. `memory` must hold 16
// readable bytes from every address reached. Returns the position after the run.
std::uint32_t Mix8(const std::uint8_t* memory, std::int32_t* left, std::int32_t* right, int frames,
                   std::uint32_t position, std::int32_t step, const Levels& levels);

// Mix8 without vector instructions: what the fast kernels must match bit for bit.
std::uint32_t Mix8Portable(const std::uint8_t* memory, std::int32_t* left, std::int32_t* right, int frames,
                           std::uint32_t position, std::int32_t step, const Levels& levels);

// The same for 16-bit samples, whose word address counts inside a 256 KB bank.
std::uint32_t Mix16(const std::uint8_t* memory, std::int32_t* left, std::int32_t* right, int frames,
                    std::uint32_t position, std::int32_t step, const Levels& levels);

// Interleaves and saturates to 16-bit stereo.
void Clip(const std::int32_t* left, const std::int32_t* right, std::int16_t* out, int frames);

}  // namespace pc::gf1mix
