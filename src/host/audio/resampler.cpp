/*
 * Converts 16-bit frames to one fixed output rate while the input rate may change, using a fresh
 * SincFilter for each stretch. A rate change ends the current filter and keeps its tail, which the
 * next push or finish puts out first. A rate must be set before frames are pushed.
 */
#include "host/audio/audio.h"
#include "host/audio/sinc_filter.h"

namespace host::audio {

Resampler::Resampler(double outputRate, Vectors vectors) : outputRate_(outputRate), vectors_(vectors) {}

Resampler::~Resampler() = default;

void Resampler::setInputRate(double hz) {
  if (hz == inputRate_) return;
  // Written as a negation so that NaN is refused too, before any state changes.
  if (!(hz > 0)) throw AudioError("resampler: input rate must be positive");
  std::vector<std::int32_t> tail;
  drain(tail);
  held_.insert(held_.end(), tail.begin(), tail.end());
  inputRate_ = hz;
}

template <class Out>
void Resampler::push(const std::int16_t* frames, std::size_t count, Out& out) {
  out.insert(out.end(), held_.begin(), held_.end());
  held_.clear();
  if (count == 0) return;
  // Made only when frames arrive, so rate changes with no frames between them build no filter.
  if (!filter_) {
    if (inputRate_ == 0) throw AudioError("resampler: no input rate was set");
    filter_ = std::make_unique<SincFilter>(inputRate_, outputRate_, vectors_);
  }
  filter_->push(frames, count, out);
}

template <class Out>
void Resampler::finish(Out& out) {
  out.insert(out.end(), held_.begin(), held_.end());
  held_.clear();
  drain(out);
}

// Ends the stream at the current rate: what the filter still holds comes out, and the next
// push starts a new stream.
template <class Out>
void Resampler::drain(Out& out) {
  if (!filter_) return;
  filter_->finish(out);
  filter_.reset();
}

template void Resampler::push(const std::int16_t*, std::size_t, std::vector<std::int32_t>&);
template void Resampler::push(const std::int16_t*, std::size_t, FineBuffer&);
template void Resampler::finish(std::vector<std::int32_t>&);
template void Resampler::finish(FineBuffer&);

}  // namespace host::audio
