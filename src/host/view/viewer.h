// What a person does to the show as it plays, the same under the window and the page: pause,
// seek by time and by order, step a frame, loop a stretch, volume and mute, the overlay and
// the scaling. A seek is done by the front end's run: from the moment the viewer names,
// frames and sound are those of an unbroken run; before it nothing is shown or mixed (the
// machine runs there in virtual time, from the start again when the moment lies behind).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "host/view/marks.h"
#include "pc/time.h"

namespace view {

enum class Command {
  Pause,          // or resume
  Back,           // 5 s
  Forward,
  FarBack,        // 30 s
  FarForward,
  Start,
  PreviousOrder,
  NextOrder,
  Order,          // the start of order n
  StepForward,    // one frame, while paused
  StepBack,
  LoopFrom,       // the loop's ends at the frame shown
  LoopTo,
  LoopClear,
  Screenshot,
  VolumeUp,
  VolumeDown,
  Mute,
  Overlay,
  Scaling,        // whole-number scaling or fit
  SeekTo,         // to the moment `at` (the page's position bar)
  NextPicture,    // the next moment a still picture comes on
};
// The page's script names them by number, up to this many.
inline constexpr int kCommandCount = static_cast<int>(Command::NextPicture) + 1;

struct Action {
  Command command;
  int order = 0;     // Order
  pc::Time at = 0;   // SeekTo
  bool operator==(const Action&) const = default;
};

// The viewer's keys, by USB HID usage (page 7) as SDL's scancodes and the browser's codes
// give them; nothing for a key that goes to the show.
std::optional<Action> ActionForKey(int usage, bool shift);

class Viewer {
 public:
  static constexpr double kStepSeconds = 5, kFarStepSeconds = 30;

  explicit Viewer(ShowMap map) : map_(std::move(map)) {}

  // What the front end is to do after a command.
  struct Effect {
    std::optional<pc::Time> seek;  // go there (frames from the first displayed at or after it)
    bool screenshot = false;
    bool levelChanged = false;     // volume, mute or pause: tell the sound
  };
  // A command, at the frame shown now (its number).
  Effect apply(const Action& action, std::uint64_t shownFrame);
  // Each frame shown while playing: a seek back to the loop's start once it reaches its end.
  std::optional<pc::Time> shown(std::uint64_t frame);

  // Where the run goes live; frames before it are not shown, sound before it not mixed.
  void seekTo(pc::Time target) { target_ = target; }
  std::optional<pc::Time> target() const { return target_; }
  bool catchingUp(pc::Time now) const { return target_ && now < *target_; }
  void reached() { target_.reset(); }

  bool paused() const { return paused_; }
  void setPaused(bool p) { paused_ = p; }
  bool overlay() const { return overlay_; }
  void setOverlay(bool on) { overlay_ = on; }
  bool wholeScaling() const { return wholeScaling_; }
  void setWholeScaling(bool on) { wholeScaling_ = on; }
  int volume() const { return volume_; }  // 0..10
  void setVolume(int v);
  bool muted() const { return muted_; }
  void setMuted(bool m) { muted_ = m; }
  std::optional<pc::Time> loopFrom() const { return loopFrom_; }
  std::optional<pc::Time> loopTo() const { return loopTo_; }
  void setLoop(std::optional<pc::Time> from, std::optional<pc::Time> to);
  const ShowMap& map() const { return map_; }

  // A brief line to show on the picture after a command ("volume 60 %"), for two seconds
  // of the host's clock: paused, the frame shown stands still but the note still fades.
  using NoteClock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kNoteTime{2000};
  const std::string& note() const { return note_; }
  void tell(std::string text) { say(std::move(text)); }
  bool noteShown(NoteClock::time_point now = NoteClock::now()) const {
    return !note_.empty() && now < noteSaidAt_ + kNoteTime;
  }
  // How many notes were said, so a front end can tell a new one from the same words again.
  std::uint64_t notesSaid() const { return notesSaid_; }

 private:
  void say(std::string text);

  ShowMap map_;
  std::optional<pc::Time> target_;
  bool paused_ = false, overlay_ = false, wholeScaling_ = false, muted_ = false;
  int volume_ = 10;
  std::optional<pc::Time> loopFrom_, loopTo_;
  std::string note_;
  NoteClock::time_point noteSaidAt_{};
  std::uint64_t notesSaid_ = 0;
};

// "1:35.2" for a note or the overlay.
std::string ClockText(pc::Time t);

}  // namespace view
