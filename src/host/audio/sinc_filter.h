// Stereo 16-bit frames from one rate to another, out with kFineBits below a 16-bit step, through a Kaiser-windowed sinc filter in
// polyphase form, designed for the pair of rates: the band up to 15 kHz (or 7/8 of the lower
// Nyquist frequency, where that is lower) kept flat, and every image or alias of a tone in it
// at least 100 dB down; above the band it rolls off. Output frame n is the input at time
// n / outputRate; finish() emits the filter's tail. Equal rates pass the frames as they are.
//
// The same samples in every build: the coefficients come of additions, multiplications,
// divisions and square roots alone (no library sine), and each output sample is summed in
// one fixed order of four-lane steps, natively as in the web page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/audio/unset.h"

namespace host::audio {

enum class Vectors;

class SincFilter {
 public:
  SincFilter(double inputRate, double outputRate);
  SincFilter(double inputRate, double outputRate, Vectors vectors);

  // `out`: a std::vector<std::int32_t> or a FineBuffer.
  template <class Out>
  void push(const std::int16_t* frames, std::size_t count, Out& out);
  template <class Out>
  void finish(Out& out);

  int phases() const;
  int taps() const;  // of each phase, as summed (a multiple of four)
  double passbandHz() const;  // flat up to here
  double stopbandHz() const;  // images of tones in the band fall at or above here

  struct Kernel;

 private:
  template <class Out>
  void produce(Out& out);

  double inputRate_;
  int vectors_ = 0;  // a Vectors
  std::shared_ptr<const Kernel> kernel_;  // nil: equal rates
  std::vector<float, Unset<float>> left_, right_;  // input frames from the oldest the filter still needs
  std::uint64_t consumed_ = 0;  // input frames dropped from their front
  std::uint64_t pushed_ = 0;    // input frames pushed in all
  std::uint64_t made_ = 0;      // output frames made
  std::uint64_t frame_ = 0, phase_ = 0;  // where the next stands: input frame + phase / L
  bool finished_ = false;
};

}  // namespace host::audio
