// Small signal-processing pieces for synthesizing the instruments' samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace showgen {

constexpr double Pi = 3.14159265358979323846;
constexpr double MiddleC = 261.6255653;  // C-4, the note a sample's base rate is given for

// The same sequence on every machine, unlike the standard library's distributions.
class Rng {
 public:
  explicit Rng(uint32_t seed) : state_(seed ? seed : 1) {}
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  double bipolar() { return double(next()) / 2147483648.0 - 1.0; }

 private:
  uint32_t state_;
};

// Second-order filter sections after the well-known cookbook formulas.
class Biquad {
 public:
  static Biquad lowPass(double frequency, double q, double sampleRate);
  static Biquad highPass(double frequency, double q, double sampleRate);
  static Biquad bandPass(double frequency, double q, double sampleRate);
  double operator()(double x);

 private:
  double b0_ = 1, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
  double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

// Sum of harmonics of a waveform whose period is `period` samples: amplitude(h) for h >= 1.
template <typename Amplitude>
double harmonics(double phase, int count, Amplitude amplitude) {
  double sum = 0;
  for (int h = 1; h <= count; ++h) sum += amplitude(h) * std::sin(2 * Pi * h * phase);
  return sum;
}

double decay(double t, double timeConstant);  // exp(-t / timeConstant)
double smoothStep(double x);                  // 0 below 0, 1 above 1, smooth between

// The base rate that makes a sample recorded at sampleRate with its pitch at `pitch` Hz
// sound at the note's own pitch.
int32_t baseRateFor(double sampleRate, double pitch);

// Scales so that the largest magnitude becomes `peak` of full scale and converts to
// unsigned 8-bit, 128 being silence.
std::vector<uint8_t> toUnsigned8(const std::vector<double>& signal, double peak = 0.99);

}  // namespace showgen
