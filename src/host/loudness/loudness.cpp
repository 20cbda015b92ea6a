/*
 * Feeds audio frames to libebur128 for integrated loudness and tracks the highest absolute sample
 * itself in peak_. Both add overloads update the two together, and the results cover everything
 * added so far.
 */
#include "host/loudness/loudness.h"

#include <ebur128.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "host/audio/audio.h"

namespace host::loudness {

struct LoudnessMeter::State {
  ebur128_state* meter = nullptr;
};

LoudnessMeter::LoudnessMeter(int rate, int channels) : state_(std::make_unique<State>()), channels_(channels) {
  state_->meter = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate), EBUR128_MODE_I);
  if (!state_->meter) throw audio::AudioError("cannot make a loudness meter");
}

LoudnessMeter::~LoudnessMeter() { ebur128_destroy(&state_->meter); }

void LoudnessMeter::add(const std::int16_t* frames, std::size_t count) {
  ebur128_add_frames_short(state_->meter, frames, count);
  // Widened to int first, so that -32768 has an absolute value; it counts as exactly 1.0.
  for (std::size_t i = 0; i < 2 * count; ++i) peak_ = std::max(peak_, std::abs(int{frames[i]}) / 32768.0);
}

void LoudnessMeter::add(const float* frames, std::size_t count) {
  ebur128_add_frames_float(state_->meter, frames, count);
  for (std::size_t i = 0; i < count * static_cast<std::size_t>(channels_); ++i) peak_ = std::max(peak_, double(std::fabs(frames[i])));
}

double LoudnessMeter::integrated() const {
  double lufs = 0;
  // NaN marks a failed measurement and compares unequal even to itself, so test for it with isnan.
  if (ebur128_loudness_global(state_->meter, &lufs) != EBUR128_SUCCESS) return std::numeric_limits<double>::quiet_NaN();
  return lufs;
}

double LoudnessMeter::peakDbfs() const {
  // Zero is split off as silence; a peak of 0.5 gives about -6.02.
  return peak_ == 0 ? -std::numeric_limits<double>::infinity() : 20 * std::log10(peak_);
}

}  // namespace host::loudness
