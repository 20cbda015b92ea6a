#include "host/view/calm.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace view {

namespace {

// The margin by which a changed frame stays inside the rule: so that the DAC's 6 bits cannot
// carry it over, and a frame an outlet drops or holds over (the page at a 60 Hz display)
// cannot make a turn of one that was short of it.
constexpr double kMargin = 0.02;

// Each 6-bit DAC value in linear light, as the outlets show it (8 bits, sRGB).
const std::array<double, 64>& LinearLevels() {
  static const std::array<double, 64> levels = [] {
    std::array<double, 64> l{};
    for (int v = 0; v < 64; ++v) {
      const double s = pc::dacTo8Bits(static_cast<std::uint8_t>(v)) / 255.0;
      l[static_cast<std::size_t>(v)] = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    }
    return l;
  }();
  return levels;
}

// The DAC value nearest a level in linear light.
std::uint8_t NearestValue(double linear) {
  const auto& l = LinearLevels();
  const auto above = std::lower_bound(l.begin(), l.end(), linear);
  if (above == l.begin()) return 0;
  if (above == l.end()) return 63;
  const auto below = above - 1;
  return static_cast<std::uint8_t>((linear - *below <= *above - linear ? below : above) - l.begin());
}

using Histogram = std::array<std::uint32_t, 256>;

Histogram Count(const std::uint8_t* pixels) {
  Histogram h{};
  for (int i = 0; i < pc::kScreenBytes; ++i) ++h[pixels[i]];
  return h;
}

double Luminance(const Histogram& h, const host::DacValues& dac) {
  const auto& l = LinearLevels();
  double sum = 0;
  for (std::size_t c = 0; c < 256; ++c) {
    if (!h[c]) continue;
    const double y = 0.2126 * l[dac[3 * c] & 63] + 0.7152 * l[dac[3 * c + 1] & 63] + 0.0722 * l[dac[3 * c + 2] & 63];
    sum += h[c] * y;
  }
  return sum / pc::kScreenBytes;
}

// Every colour alike, in linear light: dimmed toward black (the mean luminance scales with
// it) or lifted toward white, from `from` to `to`.
void Move(const host::DacValues& dac, double from, double to, host::DacValues& out) {
  const auto& l = LinearLevels();
  const bool dim = to < from;
  const double k = dim ? (from > 0 ? to / from : 0) : (from < 1 ? (to - from) / (1 - from) : 0);
  for (std::size_t i = 0; i < dac.size(); ++i) {
    const double v = l[dac[i] & 63];
    out[i] = NearestValue(dim ? v * k : v + k * (1 - v));
  }
}

}  // namespace

double MeanLuminance(const std::uint8_t* pixels, const host::DacValues& dac) { return Luminance(Count(pixels), dac); }

bool Transitions::next(double y) {
  if (!seen_) {
    seen_ = true;
    low_ = high_ = y;
    return false;
  }
  // A new leg the other way, from the extreme just turned from.
  auto turn = [&](int direction, double from) {
    direction_ = direction;
    extreme_ = y;
    counted_ = std::min(from, y) < kFlashDarker;
    return counted_;
  };
  if (direction_ == 0) {
    low_ = std::min(low_, y);
    high_ = std::max(high_, y);
    if (y - low_ >= kFlashStep) return turn(+1, low_);
    if (high_ - y >= kFlashStep) return turn(-1, high_);
    return false;
  }
  if (direction_ > 0) {
    if (y >= extreme_) {
      extreme_ = y;
      return false;
    }
    return extreme_ - y >= kFlashStep && turn(-1, extreme_);
  }
  if (y <= extreme_) {
    extreme_ = y;
    // A fall from the light that reaches below the darker bound counts from there.
    if (!counted_ && y < kFlashDarker) return counted_ = true;
    return false;
  }
  return y - extreme_ >= kFlashStep && turn(+1, extreme_);
}

double Transitions::nearestWithout(double want) const {
  if (!seen_) return want;
  // Short of a rise from a dark trough, or of a fall from a peak (or no lower than the
  // darker bound, where a fall does not count).
  auto rise = [&](double trough) { return want - trough >= kFlashStep && trough < kFlashDarker ? trough + kFlashStep - kMargin : want; };
  auto fall = [&](double peak) {
    if (peak - want < kFlashStep || want >= kFlashDarker) return want;
    return peak - kFlashStep >= kFlashDarker ? kFlashDarker + kMargin : peak - kFlashStep + kMargin;
  };
  if (direction_ == 0) return want > low_ ? rise(low_) : fall(high_);
  if (direction_ > 0) return fall(extreme_);
  if (want <= extreme_ && !counted_ && want < kFlashDarker) return kFlashDarker + kMargin;
  return rise(extreme_);
}

const host::DacValues& Calm::filter(const pc::Frame& frame) {
  const std::uint64_t n = frames_++;
  while (!counted_.empty() && counted_.front() + kSecondFrames <= n) counted_.pop_front();
  dac_ = *frame.dac;
  // Text has no picture here to change (the outlets show it black, or as text).
  if (!host::ShowsPicture(frame.mode) || !frame.pixels) {
    if (transitions_.next(0)) counted_.push_back(n);
    return dac_;
  }
  const Histogram h = Count(frame.pixels);
  const double want = Luminance(h, dac_);
  double shown = want;
  Transitions trial = transitions_;
  if (trial.next(want) && counted_.size() >= kTransitionsPerSecond) {
    double target = transitions_.nearestWithout(want);
    const double away = target > want ? kMargin : -kMargin;
    for (int attempt = 0; attempt < 16; ++attempt, target = std::clamp(target + away, 0.0, 1.0)) {
      Move(*frame.dac, want, target, dac_);
      shown = Luminance(h, dac_);
      trial = transitions_;
      if (!trial.next(shown)) break;
    }
    ++changed_;
  }
  if (transitions_.next(shown)) counted_.push_back(n);
  return dac_;
}

}  // namespace view
