/*
 * Turns a viewer's keys and commands into changes of playback state and into requests for the
 * front end. ActionForKey maps a key to an Action, and Viewer::apply carries it out against the
 * frame now shown, taking that frame's start as the current moment. State such as pause, volume
 * and loop ends changes here at once, while a seek, a screenshot or a sound change is only handed
 * back in the Effect. While the show plays, shown() is asked about each frame and answers with the
 * loop's start when the loop has run out.
 */
#include "host/view/viewer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/view/level.h"
#include "pc/vga.h"

namespace view {

namespace {

// USB HID usages of the viewer's keys.
constexpr int kDigit1 = 0x1E, kDigit0 = 0x27, kTab = 0x2B, kSpace = 0x2C, kMinus = 0x2D, kEqual = 0x2E,
              kBracketLeft = 0x2F, kBracketRight = 0x30, kBackslash = 0x31, kNonUsHash = 0x32, kComma = 0x36,
              kPeriod = 0x37, kF12 = 0x45, kHome = 0x4A, kPageUp = 0x4B, kPageDown = 0x4E, kRight = 0x4F,
              kLeft = 0x50, kKeypadMinus = 0x56, kKeypadPlus = 0x57, kKeyI = 0x0C, kKeyM = 0x10, kKeyP = 0x13,
              kKeyS = 0x16;

pc::Time Later(pc::Time t, double seconds) { return t + pc::secondsToTime(seconds); }
// Stops at the start of the show: 5 s back from 3 s gives 0, not a time before it.
pc::Time Earlier(pc::Time t, double seconds) {
  const pc::Time d = pc::secondsToTime(seconds);
  return t > d ? t - d : 0;
}

}  // namespace

std::optional<Action> ActionForKey(int usage, bool shift) {
  // The usages of the digit row are consecutive with 0 last, so 0x1E gives order 1, 0x26 order 9
  // and 0x27 order 0.
  if (usage >= kDigit1 && usage <= kDigit0) return Action{Command::Order, usage == kDigit0 ? 0 : usage - kDigit1 + 1};
  switch (usage) {
    case kSpace: return Action{Command::Pause};
    // Shift counts for the two arrows alone; the other keys do the same with or without it.
    case kLeft: return Action{shift ? Command::FarBack : Command::Back};
    case kRight: return Action{shift ? Command::FarForward : Command::Forward};
    case kHome: return Action{Command::Start};
    case kPageUp: return Action{Command::PreviousOrder};
    case kPageDown: return Action{Command::NextOrder};
    case kPeriod: return Action{Command::StepForward};
    case kComma: return Action{Command::StepBack};
    case kBracketLeft: return Action{Command::LoopFrom};
    case kBracketRight: return Action{Command::LoopTo};
    case kBackslash:
    case kNonUsHash: return Action{Command::LoopClear};
    case kF12: return Action{Command::Screenshot};
    case kEqual:
    case kKeypadPlus: return Action{Command::VolumeUp};
    case kMinus:
    case kKeypadMinus: return Action{Command::VolumeDown};
    case kKeyM: return Action{Command::Mute};
    case kTab:
    case kKeyI: return Action{Command::Overlay};
    case kKeyS: return Action{Command::Scaling};
    case kKeyP: return Action{Command::NextPicture};
    default: return std::nullopt;
  }
}

// Whole minutes are cut off first and the rest printed with one decimal, padded to four
// characters: 95.2 s gives "1:35.2" and 65 s "1:05.0". The max keeps a rounding error in the
// subtraction from printing a minus sign.
std::string ClockText(pc::Time t) {
  const double s = pc::timeToSeconds(t);
  const int minutes = static_cast<int>(s / 60);
  char text[32];
  std::snprintf(text, sizeof text, "%d:%04.1f", minutes, std::max(0.0, s - 60.0 * minutes));
  return text;
}

void Viewer::setVolume(int v) { volume_ = std::clamp(v, 0, Level::kSteps); }

// Stores both ends as given. The check that the end comes after the start is made in apply, so a
// caller must keep that order itself.
void Viewer::setLoop(std::optional<pc::Time> from, std::optional<pc::Time> to) {
  loopFrom_ = from;
  loopTo_ = to;
}

// Restarts the two seconds a note stays up and raises the count even when the words are the same,
// so a repeated note is seen as new.
void Viewer::say(std::string text) {
  note_ = std::move(text);
  noteSaidAt_ = NoteClock::now();
  ++notesSaid_;
}

// Relative seeks start from the frame on the screen, not from how far the machine has run. The
// Effect only names the moment: target_ is left alone until seekTo is called.
Viewer::Effect Viewer::apply(const Action& action, std::uint64_t shownFrame) {
  Effect e;
  const pc::Time now = pc::Vga::frameStart(shownFrame);
  switch (action.command) {
    case Command::Pause:
      paused_ = !paused_;
      e.levelChanged = true;
      // Paused, the front end's own mark says so for as long as it lasts; no note beside it.
      if (paused_) note_.clear();
      else say("playing");
      break;
    case Command::Back: e.seek = Earlier(now, kStepSeconds); break;
    case Command::Forward: e.seek = Later(now, kStepSeconds); break;
    case Command::FarBack: e.seek = Earlier(now, kFarStepSeconds); break;
    case Command::FarForward: e.seek = Later(now, kFarStepSeconds); break;
    case Command::Start: e.seek = 0; break;
    case Command::PreviousOrder: e.seek = map_.previousOrder(now); break;
    case Command::NextOrder:
      // Past the last order there is no moment to go to, so no seek is set and the viewer gets a
      // note instead.
      if (auto next = map_.nextOrder(now)) e.seek = *next;
      else say("the last order");
      break;
    case Command::Order:
      if (auto t = map_.timeOf({0, action.order})) e.seek = *t;
      else say("order " + std::to_string(action.order) + " is not played");
      break;
    case Command::StepForward:
    case Command::StepBack:
      // Stepping counts only while paused; during play the command leaves everything as it was. At
      // frame 0 a step back sets no seek, since shownFrame is unsigned and 0 - 1 would wrap.
      if (!paused_) break;
      if (action.command == Command::StepForward) e.seek = pc::Vga::frameStart(shownFrame + 1);
      else if (shownFrame > 0) e.seek = pc::Vga::frameStart(shownFrame - 1);
      break;
    case Command::LoopFrom:
      loopFrom_ = now;
      // An end at or before the new start is dropped. With a loop from 10 s to 20 s, a new start
      // at 25 s leaves a start alone, and shown() does not loop until an end is set again.
      if (loopTo_ && *loopTo_ <= now) loopTo_.reset();
      say("loop from " + ClockText(now));
      break;
    case Command::LoopTo:
      if (loopFrom_ && now <= *loopFrom_) {
        say("the loop's end must come after its start");
        break;
      }
      // An end set without a start loops from the beginning of the show.
      if (!loopFrom_) loopFrom_ = 0;
      loopTo_ = now;
      say("loop " + ClockText(*loopFrom_) + " to " + ClockText(now));
      e.seek = *loopFrom_;
      break;
    case Command::LoopClear:
      loopFrom_.reset();
      loopTo_.reset();
      say("no loop");
      break;
    case Command::Screenshot: e.screenshot = true; break;
    case Command::VolumeUp:
    case Command::VolumeDown:
      // One step is 10 %: 6 goes up to 7 and says "volume 70 %". setVolume holds the ends, and
      // either key also lifts the mute.
      setVolume(volume_ + (action.command == Command::VolumeUp ? 1 : -1));
      muted_ = false;
      e.levelChanged = true;
      say("volume " + std::to_string(volume_ * 10) + " %");
      break;
    case Command::Mute:
      // volume_ is kept while muted, so unmuting returns to the same level.
      muted_ = !muted_;
      e.levelChanged = true;
      say(muted_ ? "muted" : "volume " + std::to_string(volume_ * 10) + " %");
      break;
    case Command::Overlay: overlay_ = !overlay_; break;
    case Command::Scaling:
      wholeScaling_ = !wholeScaling_;
      say(wholeScaling_ ? "whole pixels" : "fit");
      break;
    case Command::SeekTo: e.seek = action.at; break;
    case Command::NextPicture:
      if (auto next = map_.nextPicture(now)) e.seek = *next;
      else say("no picture after this");
      break;
  }
  // Not past the show's last second: a seek there would only end it.
  if (e.seek) *e.seek = std::min(*e.seek, Earlier(map_.end, 1.0));
  // With the show's end at 60 s, a seek to 70 s has become 59 s here; a show of a second or less
  // gives 0.
  return e;
}

// Needs both ends, and compares with >= so that a frame starting past the end also triggers the
// jump when none starts exactly on it.
std::optional<pc::Time> Viewer::shown(std::uint64_t frame) {
  if (loopFrom_ && loopTo_ && pc::Vga::frameStart(frame) >= *loopTo_) return *loopFrom_;
  return std::nullopt;
}

}  // namespace view
