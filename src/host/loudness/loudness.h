// Loudness as people's players and video sites measure it (EBU R 128, through libebur128):
// integrated loudness in LUFS and the highest sample, of 16-bit stereo frames at one rate, or
// of frames of any channel count as floating point (full scale at 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace host::loudness {

class LoudnessMeter {
 public:
  explicit LoudnessMeter(int rate, int channels = 2);
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  void add(const std::int16_t* frames, std::size_t count);
  void add(const float* frames, std::size_t count);
  double integrated() const;  // LUFS; -inf for silence
  double peakDbfs() const;    // the highest sample, dB below full scale

 private:
  struct State;
  std::unique_ptr<State> state_;
  int channels_;
  double peak_ = 0;  // of full scale
};

}  // namespace host::loudness
