// The stream behind a Resampler at one input rate: libsoxr natively, a sinc filter in builds
// without it (resampler_soxr.cpp or resampler_sinc.cpp).
#pragma once

#include <memory>

#include "host/audio/audio.h"

namespace host::audio {

struct Resampler::Engine {
  static std::unique_ptr<Engine> make(double inputRate, double outputRate, unsigned threads = 1);
  virtual ~Engine() = default;
  virtual void push(const std::int16_t* frames, std::size_t count, std::vector<std::int16_t>& out) = 0;
  virtual void finish(std::vector<std::int16_t>& out) = 0;  // what the filter still holds
};

}  // namespace host::audio
