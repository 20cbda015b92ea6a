// Stereo 16-bit frames from one rate to another through a Kaiser-windowed sinc filter of
// about 100 dB stopband, in polyphase form: the resampler of builds without libsoxr (the web
// page), measured against libsoxr's high quality in the tests. Output frame n is the input
// at time n / outputRate, as libsoxr aligns it; finish() emits the filter's tail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host::audio {

class SincFilter {
 public:
  SincFilter(double inputRate, double outputRate);

  void push(const std::int16_t* frames, std::size_t count, std::vector<std::int16_t>& out);
  void finish(std::vector<std::int16_t>& out);

  int phases() const { return phases_; }
  int taps() const { return taps_; }

 private:
  void produce(std::vector<std::int16_t>& out);

  int phases_ = 1;  // L: output positions fall on L phases between two input frames
  int step_ = 1;    // M: input advances M / L frames per output frame
  int taps_ = 0;
  std::vector<float> kernel_;   // L rows of taps_ coefficients
  std::vector<float> input_;    // stereo frames from the oldest the filter still needs
  std::uint64_t consumed_ = 0;  // input frames dropped from the front of input_
  std::uint64_t pushed_ = 0;    // input frames pushed in all
  std::uint64_t made_ = 0;      // output frames made
  bool finished_ = false;
};

}  // namespace host::audio
