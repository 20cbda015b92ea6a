#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "host/audio/audio.h"

namespace host::audio {

struct Resampler::Soxr {
  soxr_t handle = nullptr;
  ~Soxr() { soxr_delete(handle); }
};

Resampler::Resampler(double outputRate) : outputRate_(outputRate) {}

Resampler::~Resampler() = default;

void Resampler::setInputRate(double hz) {
  if (hz == inputRate_) return;
  if (!(hz > 0)) throw AudioError("resampler: input rate must be positive");
  std::vector<std::int16_t> tail;
  drain(tail);
  held_.insert(held_.end(), tail.begin(), tail.end());
  inputRate_ = hz;
}

void Resampler::push(const std::int16_t* frames, std::size_t count, std::vector<std::int16_t>& out) {
  out.insert(out.end(), held_.begin(), held_.end());
  held_.clear();
  if (count == 0) return;
  if (!soxr_) {
    if (inputRate_ == 0) throw AudioError("resampler: no input rate was set");
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_t handle = soxr_create(inputRate_, outputRate_, 2, &error, &io, &quality, &runtime);
    if (error) throw AudioError(std::string("resampler: ") + error);
    soxr_ = std::make_unique<Soxr>();
    soxr_->handle = handle;
  }
  while (count > 0) {
    std::size_t room = static_cast<std::size_t>(static_cast<double>(count) * outputRate_ / inputRate_) + 64;
    buffer_.resize(2 * room);
    std::size_t used = 0, made = 0;
    soxr_error_t error = soxr_process(soxr_->handle, frames, count, &used, buffer_.data(), room, &made);
    if (error) throw AudioError(std::string("resampler: ") + error);
    convert(made, out);
    frames += 2 * used;
    count -= used;
  }
}

void Resampler::finish(std::vector<std::int16_t>& out) {
  out.insert(out.end(), held_.begin(), held_.end());
  held_.clear();
  drain(out);
}

// Ends the stream at the current rate: what the filter still holds comes out, and the next
// push starts a new stream.
void Resampler::drain(std::vector<std::int16_t>& out) {
  if (!soxr_) return;
  buffer_.resize(2 * 4096);
  for (;;) {
    std::size_t made = 0;
    soxr_error_t error = soxr_process(soxr_->handle, nullptr, 0, nullptr, buffer_.data(), 4096, &made);
    if (error) throw AudioError(std::string("resampler: ") + error);
    if (made == 0) break;
    convert(made, out);
  }
  soxr_.reset();
}

void Resampler::convert(std::size_t frames, std::vector<std::int16_t>& out) {
  std::size_t at = out.size();
  out.resize(at + 2 * frames);
  for (std::size_t i = 0; i < 2 * frames; ++i) {
    float s = std::nearbyint(buffer_[i] * 32768.0f);
    out[at + i] = static_cast<std::int16_t>(std::clamp(s, -32768.0f, 32767.0f));
  }
}

}  // namespace host::audio
