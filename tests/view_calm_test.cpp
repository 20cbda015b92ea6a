// The calm mode, measured on the default show's frames by the rule for viewers sensitive to
// light, counted here on its own from the colours the outlets show: the show as it is
// flashes far more than three times a second; calm, no second holds more than three flashes,
// and the frames it leaves alone are the show's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "host/run/run_show.h"
#include "host/view/calm.h"
#include "pc/host.h"

namespace {

// The frame's mean relative luminance from its 8-bit sRGB colours.
double Luminance(const std::uint8_t* pixels, const std::array<std::uint8_t, 768>& dac) {
  std::array<double, 256> y{};
  for (int c = 0; c < 256; ++c) {
    double rgb[3];
    for (int k = 0; k < 3; ++k) {
      const double s = ((dac[3 * c + k] & 63) * 255 + 31) / 63 / 255.0;
      rgb[k] = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    }
    y[c] = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
  }
  double sum = 0;
  for (int i = 0; i < pc::kScreenBytes; ++i) sum += y[pixels[i]];
  return sum / pc::kScreenBytes;
}

// The frames at which transitions are complete: turns of the luminance by 0.1 between a
// peak and a trough, the trough below 0.8, each at the frame where the turn reaches 0.1.
std::vector<std::size_t> TransitionFrames(const std::vector<double>& y) {
  std::vector<std::size_t> at;
  if (y.empty()) return at;
  double low = y[0], high = y[0];  // extremes since the last turn
  int direction = 0;
  bool counted = false;
  for (std::size_t i = 1; i < y.size(); ++i) {
    low = std::min(low, y[i]);
    high = std::max(high, y[i]);
    if (direction <= 0 && y[i] - low >= 0.1) {  // a rise from the trough
      direction = +1;
      counted = low < 0.8;
      if (counted) at.push_back(i);
      high = low = y[i];
    } else if (direction >= 0 && high - y[i] >= 0.1) {  // a fall from the peak
      direction = -1;
      counted = y[i] < 0.8;
      if (counted) at.push_back(i);
      high = low = y[i];
    } else if (direction < 0 && !counted && y[i] < 0.8 && y[i] <= low) {
      counted = true;  // a fall from the light, counted once it is dark enough
      at.push_back(i);
    }
  }
  return at;
}

struct Measure {
  int most = 0;            // flashes in the worst second
  double mostAt = 0;       // where that second starts
  int secondsOver = 0;     // whole seconds from the start with more than three
  int mostTransitions = 0; // transitions in the worst second
};

Measure Flashes(const std::vector<double>& y) {
  constexpr double kHz = 25175000.0 / (800 * 449);
  const std::vector<std::size_t> at = TransitionFrames(y);
  Measure m;
  auto count = [&](double from) {  // transitions in [from, from + 1 s)
    const auto a = std::lower_bound(at.begin(), at.end(), static_cast<std::size_t>(std::ceil(from * kHz)));
    const auto b = std::lower_bound(at.begin(), at.end(), static_cast<std::size_t>(std::ceil((from + 1) * kHz)));
    return static_cast<int>(b - a);
  };
  for (std::size_t i = 0; i < y.size(); ++i) {
    const int t = count(static_cast<double>(i) / kHz);
    m.mostTransitions = std::max(m.mostTransitions, t);
    if (t / 2 > m.most) {
      m.most = t / 2;
      m.mostAt = static_cast<double>(i) / kHz;
    }
  }
  for (int s = 0; s < static_cast<double>(y.size()) / kHz; ++s) m.secondsOver += count(s) / 2 > 3;
  return m;
}

// The default show's frames, as they are and through the calm filter.
struct Watched final : pc::NullHost {
  view::Calm calm;
  std::vector<double> own, calmed;
  std::uint64_t untouched = 0, frames = 0;
  void displayed(const pc::Frame& f) override {
    if (f.mode != 0x13) return;
    const auto& shown = calm.filter(f);
    own.push_back(Luminance(f.pixels, *f.dac));
    calmed.push_back(Luminance(f.pixels, shown));
    ++frames;
    untouched += shown == *f.dac;
  }
};

TEST(Calm, TheDefaultShowFlashesAndCalmNoSecondHoldsMoreThanThreeFlashes) {
  Watched w;
  host::Show show(host::ShowSetup(SHOWGEN_SHOW_DIR), w);
  const pc::RunResult r = show.run();
  ASSERT_EQ(r.exitCode, 0);
  ASSERT_GT(w.frames, 7000u);

  const Measure own = Flashes(w.own), calm = Flashes(w.calmed);
  EXPECT_GE(own.most, 10) << "at " << own.mostAt << " s";
  EXPECT_GE(own.secondsOver, 20);
  EXPECT_LE(calm.most, 3) << "at " << calm.mostAt << " s";
  EXPECT_LE(calm.mostTransitions, 6);
  // As an outlet shows it that holds a frame over now and then: the page at a 60 Hz display
  // (one in seven), or at random.
  std::uint32_t seed = 1;
  for (int every : {7, 6, 5, 3, 2, 0}) {
    std::vector<double> seen = w.calmed;
    for (std::size_t i = 1; i < seen.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      if (every ? i % static_cast<std::size_t>(every) == 0 : seed >> 30 == 0) seen[i] = seen[i - 1];
    }
    const Measure held = Flashes(seen);
    EXPECT_LE(held.most, 3) << "a frame in " << every << " held over, at " << held.mostAt << " s";
  }
  // Most of the show passes as it is.
  EXPECT_GT(static_cast<double>(w.untouched) / static_cast<double>(w.frames), 0.8) << w.untouched << " of " << w.frames;
  std::printf("the default show: at most %d flashes in a second (at %.2f s), over three in %d seconds; calm: at most %d, "
              "%llu of %llu frames as they were\n",
              own.most, own.mostAt, own.secondsOver, calm.most, static_cast<unsigned long long>(w.untouched),
              static_cast<unsigned long long>(w.frames));
}

// A picture that turns between black and white at every frame: calm, six turns a second at
// most, each frame in between held short of one, and a picture that does not flash passes.
TEST(Calm, HoldsAFlickerToThreeFlashesASecondAndLeavesASteadyPictureAlone) {
  std::array<std::uint8_t, 768> white{}, black{}, grey{};
  white.fill(63);
  grey.fill(40);
  std::vector<std::uint8_t> pixels(pc::kScreenBytes, 7);
  view::Calm calm;
  std::vector<double> y;
  for (std::uint64_t n = 0; n < 700; ++n) {
    const pc::Frame f{n, 0, 0x13, pixels.data(), n % 2 ? &white : &black};
    y.push_back(Luminance(pixels.data(), calm.filter(f)));
  }
  const Measure m = Flashes(y);
  EXPECT_LE(m.most, 3);
  EXPECT_GE(m.most, 2) << "the filter still lets some through";
  // The black frames stay black; most white ones are held dim.
  EXPECT_GT(calm.changed(), 300u);
  EXPECT_LT(calm.changed(), 350u);

  view::Calm steady;
  for (std::uint64_t n = 0; n < 300; ++n) {
    // A slow ramp with a flicker too small to count: one rise at most, nothing to hold back.
    grey.fill(static_cast<std::uint8_t>(20 + n / 10 + n % 2));
    const pc::Frame f{n, 0, 0x13, pixels.data(), &grey};
    EXPECT_EQ(steady.filter(f), grey) << n;
  }
  EXPECT_EQ(steady.changed(), 0u);
}

}  // namespace
