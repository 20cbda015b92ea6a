/*
 * Supplies filters, envelope curves and the final conversion to bytes for sample synthesis. The
 * three filter factories share prepare and return a Biquad with zeroed history. Calls then update
 * that history, so samples must go in order and separate signals need separate filters.
 */
#include "synth.h"

#include <algorithm>
#include <cmath>

namespace showgen {
namespace {

struct Coefficients {
  double cosW, alpha;
};

Coefficients prepare(double frequency, double q, double sampleRate) {
  const double w = 2 * Pi * frequency / sampleRate;
  // Needs q above 0 and a frequency between 0 and half the sample rate; otherwise alpha is not
  // positive and the filter is not stable.
  return {std::cos(w), std::sin(w) / (2 * q)};
}

}  // namespace

Biquad Biquad::lowPass(double frequency, double q, double sampleRate) {
  const auto [c, alpha] = prepare(frequency, q, sampleRate);
  const double a0 = 1 + alpha;
  Biquad f;
  f.b0_ = (1 - c) / 2 / a0;
  f.b1_ = (1 - c) / a0;
  f.b2_ = f.b0_;
  f.a1_ = -2 * c / a0;
  f.a2_ = (1 - alpha) / a0;
  return f;
}

Biquad Biquad::highPass(double frequency, double q, double sampleRate) {
  const auto [c, alpha] = prepare(frequency, q, sampleRate);
  const double a0 = 1 + alpha;
  Biquad f;
  f.b0_ = (1 + c) / 2 / a0;
  // The three b values sum to zero, which removes any constant offset.
  f.b1_ = -(1 + c) / a0;
  f.b2_ = f.b0_;
  f.a1_ = -2 * c / a0;
  f.a2_ = (1 - alpha) / a0;
  return f;
}

Biquad Biquad::bandPass(double frequency, double q, double sampleRate) {
  const auto [c, alpha] = prepare(frequency, q, sampleRate);
  const double a0 = 1 + alpha;
  Biquad f;
  f.b0_ = alpha / a0;
  f.b1_ = 0;
  f.b2_ = -alpha / a0;
  f.a1_ = -2 * c / a0;
  f.a2_ = (1 - alpha) / a0;
  return f;
}

double Biquad::operator()(double x) {
  const double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
  // Older values move first, or x1_ would be lost.
  x2_ = x1_;
  x1_ = x;
  y2_ = y1_;
  y1_ = y;
  return y;
}

double decay(double t, double timeConstant) { return std::exp(-t / timeConstant); }

double smoothStep(double x) {
  x = std::clamp(x, 0.0, 1.0);
  return x * x * (3 - 2 * x);
}

int32_t baseRateFor(double sampleRate, double pitch) {
  // A 22050 Hz sample pitched an octave above MiddleC gives 11025.
  return int32_t(std::lround(sampleRate * MiddleC / pitch));
}

std::vector<uint8_t> toUnsigned8(const std::vector<double>& signal, double peak) {
  double largest = 0;
  for (double v : signal) largest = std::max(largest, std::fabs(v));
  // A silent or empty signal takes scale 0, avoiding a division by zero.
  const double scale = largest > 0 ? peak * 127 / largest : 0;
  std::vector<uint8_t> out;
  out.reserve(signal.size());
  // The clamp keeps results within 1 to 255, so a peak above 1 clips instead of wrapping.
  for (double v : signal) out.push_back(uint8_t(128 + std::clamp(std::lround(v * scale), -127L, 127L)));
  return out;
}

}  // namespace showgen
