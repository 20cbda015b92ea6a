#include <soxr.h>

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
    // 16-bit out, rounded to nearest without dither: the same samples as rounding its float
    // output, a third faster.
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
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
    std::size_t used = 0;
    process(frames, count, &used, room, out);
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
  while (process(nullptr, 0, nullptr, 4096, out) > 0) {
  }
  soxr_.reset();
}

// Appends up to room frames of output to out; returns how many came.
std::size_t Resampler::process(const std::int16_t* frames, std::size_t count, std::size_t* used, std::size_t room,
                               std::vector<std::int16_t>& out) {
  std::size_t at = out.size(), made = 0;
  out.resize(at + 2 * room);
  soxr_error_t error = soxr_process(soxr_->handle, frames, count, used, out.data() + at, room, &made);
  out.resize(at + 2 * made);
  if (error) throw AudioError(std::string("resampler: ") + error);
  return made;
}

}  // namespace host::audio
