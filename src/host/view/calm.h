// The calm mode: what the outlets show (the window, the page, the recorder's video and
// frames), kept to at most three flashes in any second by the common rule for viewers
// sensitive to light; the show's own screen and DAC untouched.
//
// The rule: a transition is a change of the frame's mean relative luminance (0 to 1, sRGB
// made linear, Rec. 709's weights) of at least 0.1 between a peak and a trough, the darker
// of the two below 0.8; two opposing transitions make a flash. A transition is counted at the
// frame where the change first reaches 0.1 from where it began.
//
// The filter lets a frame through as it is unless it would make a seventh transition within
// the last second's frames and a few more (so that no second can hold four flashes, even as
// an outlet that drops a frame now and then shows it); then it changes only
// the frame's colours, all alike, just enough that the change stays short of a transition:
// dimmed in linear light toward black, or lifted toward white, until the second has room.
#pragma once

#include <cstdint>
#include <deque>

#include "host/frame/frame_snapshot.h"
#include "pc/host.h"

namespace view {

constexpr double kFlashStep = 0.1;     // the change that makes a transition
constexpr double kFlashDarker = 0.8;   // ... when its darker end is below this
constexpr int kTransitionsPerSecond = 6;  // three flashes
constexpr int kSecondFrames = 76;      // a second's frames (70.086 a second), and some to spare

// The mean relative luminance of a frame of colour indices shown with these DAC values.
double MeanLuminance(const std::uint8_t* pixels, const host::DacValues& dac);

// The transitions of a luminance that follows frame by frame: peaks and troughs found as
// the luminance turns by the step (a peak is one only once the luminance has fallen from it
// by the step).
class Transitions {
 public:
  // The next frame's luminance: whether it completes a transition that counts.
  bool next(double luminance);
  // The nearest luminance to `want` the next frame can have without one.
  double nearestWithout(double want) const;

 private:
  bool seen_ = false;
  int direction_ = 0;      // +1 rising, -1 falling; 0 until the first transition
  double low_ = 0, high_ = 0;  // before the first: the extremes so far
  double extreme_ = 0;     // the leg's furthest point so far
  bool counted_ = false;   // the leg under way counts
};

class Calm {
 public:
  // The DAC values to show this frame with (the frame's own when it passes as it is).
  // Frames are given in the order they are shown, one each refresh of the VGA.
  const host::DacValues& filter(const pc::Frame& frame);
  // The frame as shown: its own pixels and mode, the colours filter() gave.
  pc::Frame shown(const pc::Frame& frame) { return pc::Frame{frame.number, frame.time, frame.mode, frame.pixels, &filter(frame)}; }
  // How many frames it has changed, of how many.
  std::uint64_t changed() const { return changed_; }
  std::uint64_t frames() const { return frames_; }

 private:
  Transitions transitions_;
  std::deque<std::uint64_t> counted_;  // the frames at which transitions were counted
  std::uint64_t frames_ = 0, changed_ = 0;
  host::DacValues dac_{};
};

}  // namespace view
