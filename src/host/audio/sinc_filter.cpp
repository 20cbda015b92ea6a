#include "host/audio/sinc_filter.h"

#include <algorithm>
#include <cmath>

namespace host::audio {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kStopbandDb = 100;
constexpr double kPassband = 0.91;  // of the lower Nyquist frequency, as flat as the stopband is deep
constexpr int kMostPhases = 2048;

double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 64 && term > 1e-12 * sum; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

// The fraction out/in as L/M with L no more than kMostPhases: exact for the card's rates to
// the usual ones (44100 to 48000 is 160/147), otherwise off by less than a part in a million.
void Ratio(double in, double out, int& l, int& m) {
  double x = out / in;
  long long p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  for (int i = 0; i < 32; ++i) {
    double a = std::floor(x);
    long long p2 = static_cast<long long>(a) * p1 + p0, q2 = static_cast<long long>(a) * q1 + q0;
    if (p2 > kMostPhases || q2 > 1'000'000) break;
    p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    if (x - a < 1e-12) break;
    x = 1 / (x - a);
  }
  l = static_cast<int>(p1);
  m = static_cast<int>(q1);
}

}  // namespace

SincFilter::SincFilter(double inputRate, double outputRate) {
  Ratio(inputRate, outputRate, phases_, step_);
  // In cycles per input frame: the band kept, and the transition to the stopband, which
  // begins at the lower Nyquist frequency.
  const double nyquist = 0.5 * std::min(1.0, outputRate / inputRate);
  const double transition = nyquist * (1 - kPassband);
  const double cutoff = nyquist - transition / 2;
  const double beta = 0.1102 * (kStopbandDb - 8.7);
  taps_ = 2 * static_cast<int>(std::ceil((kStopbandDb - 7.95) / (14.36 * transition) / 2));
  const int half = taps_ / 2;
  kernel_.resize(static_cast<std::size_t>(phases_) * taps_);
  for (int p = 0; p < phases_; ++p) {
    float* row = &kernel_[static_cast<std::size_t>(p) * taps_];
    double sum = 0;
    for (int j = 0; j < taps_; ++j) {
      const double t = j - (half - 1) - static_cast<double>(p) / phases_;  // input frames from the output's time
      const double w = std::abs(t) >= half ? 0 : BesselI0(beta * std::sqrt(1 - (t / half) * (t / half))) / BesselI0(beta);
      const double x = 2 * cutoff * t;
      const double c = 2 * cutoff * (x == 0 ? 1 : std::sin(kPi * x) / (kPi * x)) * w;
      row[j] = static_cast<float>(c);
      sum += c;
    }
    for (int j = 0; j < taps_; ++j) row[j] = static_cast<float>(row[j] / sum);  // each phase passes DC whole
  }
  input_.assign(2 * static_cast<std::size_t>(half - 1), 0.0f);  // silence before the start
}

void SincFilter::push(const std::int16_t* frames, std::size_t count, std::vector<std::int16_t>& out) {
  input_.insert(input_.end(), frames, frames + 2 * count);
  pushed_ += count;
  produce(out);
}

void SincFilter::finish(std::vector<std::int16_t>& out) {
  if (finished_) return;
  finished_ = true;
  input_.insert(input_.end(), static_cast<std::size_t>(taps_), 0.0f);  // silence after the end
  produce(out);
}

// Every output frame whose filter the input now covers; at the end, every one up to the
// input's length at the output rate.
void SincFilter::produce(std::vector<std::int16_t>& out) {
  const int half = taps_ / 2;
  const std::uint64_t last = finished_ ? (pushed_ * phases_ + step_ - 1) / step_ : ~std::uint64_t{0};
  const std::uint64_t held = consumed_ + input_.size() / 2;  // input_[0] is frame consumed_ - (half - 1)
  while (made_ < last) {
    const std::uint64_t position = made_ * step_;
    const std::uint64_t frame = position / phases_;
    if (frame + 2 * half > held) break;  // it needs input frames up to frame + half
    const int phase = static_cast<int>(position % phases_);
    const float* k = &kernel_[static_cast<std::size_t>(phase) * taps_];
    const float* x = &input_[2 * static_cast<std::size_t>(frame - consumed_)];
    float l = 0, r = 0;
    for (int j = 0; j < taps_; ++j) {
      l += k[j] * x[2 * j];
      r += k[j] * x[2 * j + 1];
    }
    out.push_back(static_cast<std::int16_t>(std::lrint(std::clamp(l, -32768.0f, 32767.0f))));
    out.push_back(static_cast<std::int16_t>(std::lrint(std::clamp(r, -32768.0f, 32767.0f))));
    ++made_;
  }
  // Drop what no later output frame needs.
  const std::uint64_t next = made_ * step_ / phases_;
  if (next > consumed_ + 4096) {
    const std::size_t drop = static_cast<std::size_t>(next - consumed_);
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(2 * drop));
    consumed_ += drop;
  }
}

}  // namespace host::audio
