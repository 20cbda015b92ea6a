// The web page as a run's outlet. The machine runs in virtual time, so the page shows
// the very frames the recorder writes; it is paced by the sound instead: when the show
// waits for its next frame (PacedTime below), the page yields to the browser until its next
// refresh while the sound made runs further ahead of what has been played than the lead. Each frame is kept with
// the place in the sound where it belongs, and the page draws the one heard when it is seen.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/frame/frame_snapshot.h"
#include "host/audio/audio.h"
#include "host/run/console_text.h"
#include "host/stage/outlet.h"
#include "pc/time_source.h"
#include "host/view/calm.h"

namespace web {

// What the page hears and where the sound goes: the browser's side, or a test's.
class Speaker {
 public:
  virtual ~Speaker() = default;
  virtual void play(const float* samples, std::size_t frames) = 0;  // stereo, interleaved
  virtual double played() const = 0;  // frames of the sound gone to the output so far
  virtual double heard() const = 0;   // ... and out of the speaker: played, less the latency
  virtual void wait() = 0;  // gives the browser its turn, until its display's next refresh
  // A seek: what is queued and not yet played is dropped, and played() counts from 0 again.
  virtual void flush() = 0;
};

struct ShownFrame : host::FrameSnapshot {
  std::uint64_t number = 0;
  double soundAt = 0;  // the frame's place in the sound, in frames at the page's rate
};

class PageOutlet final : public host::Outlet {
 public:
  static constexpr double kLead = 0.15;  // seconds of sound made ahead of what is heard
  // Seconds of sound a post takes to the speaker: each is a message to the audio thread and
  // a task there, so few and large, the queue still holding most of the lead.
  static constexpr double kPostEvery = 0.05;
  // From the frame heard to the frame made: the lead, the output's latency and a refresh.
  static constexpr std::size_t kFramesKept = 24;

  PageOutlet(Speaker& speaker, double rate, double gainDb = host::audio::kDefaultGainDb);

  // Another run on the same page (a seek back): its sound goes on where it was. Frames
  // made before it are not drawn after it.
  void begin(host::Show&, bool again) override {
    if (again) resume();
  }
  void resume() {
    stopping_ = false;
    cut_ = false;
    frames_.clear();
  }
  void picture(const pc::Frame& f) override;
  bool hears() const override { return true; }
  void soundRate(double hz) override;
  void sound(const std::int16_t* samples, std::size_t count) override;
  void console(std::string_view text) override { console_.write(text); }

  // Waits while the sound made is more than the lead ahead of what has been played (not
  // heard: however late the output, the lead stays queued).
  void pace();

  // From the page, at any time: an end to the run at its next frame (a new show to start).
  void stop() { stopping_ = true; }
  bool ending() const override { return stopping_; }
  void letGo() override { stop(); }
  // A seek: the sound of the old place, queued or still to be posted, is never heard, and
  // the frames kept of it are not drawn.
  void cutSound() override;
  // After the run: the sound still held back.
  void finish();
  // Ahead of the moment a seek lands on: the sound path starts anew (what the old position
  // still held back is dropped) and warms up on the card's sound unheard, then goes live.
  void warm(std::uint64_t framesAtRate) override;
  void warmed() override { path_->live(); }

  // The frame to draw now: the newest that will have been heard `ahead` seconds from now,
  // when what is drawn now is seen; nil when it is drawn already.
  const ShownFrame* frameToDraw(double ahead);
  // After a seek while paused (a frame step): the first frame displayed at or after `frame`
  // is drawn as soon as it is made, its sound unheard, and none of the frames made before.
  void drawAtOnce(std::uint64_t frame) override {
    frames_.clear();
    atOnce_ = frame;
  }
  // The number of the frame drawn last; while a step's frame is still to come, that frame, so
  // that a step pressed before the one before it has landed goes on from where that lands.
  std::uint64_t shownFrame() const override { return atOnce_.value_or(shown_); }
  // Paused, the show stands at the frame displayed last, whatever the lead: a step ahead
  // from there is the next frame, not a run from the start.
  void setPaused(bool paused) { paused_ = paused; }
  // The frame a seek while paused is to draw, until it is drawn.
  std::optional<std::uint64_t> toDrawAtOnce() const { return atOnce_; }
  // The frame drawn last, drawn again (paused, with the overlay turned on or off).
  void redraw() { redraw_ = true; }
  const std::string& consoleText() const { return console_.text(); }
  // The calm mode: the frames kept from here on held to at most three flashes a second.
  void setCalm(bool on) { calm_ = on ? std::make_unique<view::Calm>() : nullptr; }
  bool calm() const { return calm_ != nullptr; }
  // Told of every frame as it is made, before its sound goes to the speaker (a recording).
  std::function<void(const ShownFrame&)> made;

 private:
  void post(bool all = false);  // the sound made so far to the speaker
  bool awaitingAtOnce() const;   // a frame to draw at once not made yet

  Speaker& speaker_;
  double rate_;
  void newPath();

  double gainDb_;
  std::unique_ptr<host::audio::SoundPath> path_;
  double cardRate_ = 0;
  double made_ = 0;  // the card's output so far, in frames at the page's rate
  double given_ = 0;  // frames of it given to the speaker
  std::vector<float> out_;
  std::deque<ShownFrame> frames_;
  std::uint64_t drawn_ = ~std::uint64_t{0};
  std::uint64_t shown_ = 0;
  std::optional<std::uint64_t> atOnce_;
  bool redraw_ = false;
  // The first frame of a run or after a seek: drawn once heard, whatever came after it by then.
  std::optional<std::uint64_t> first_;
  std::optional<std::uint64_t> lastDisplayed_;
  host::ConsoleText console_;
  std::unique_ptr<view::Calm> calm_;
  bool stopping_ = false;
  bool paused_ = false;
  bool paced_ = true;  // no frame displayed since the last pace()
  // Cut at a seek: the card's sound of the old place (a seek back's run winding down) is
  // dropped until the new place's path begins.
  bool cut_ = false;
};

// Virtual time, with the page's turn at every idle wait of the show: its main loop waiting
// for the next frame, the one place the page yields from (the only stack the page's build
// prepares for unwinding, see retrace_yields).
class PacedTime final : public pc::TimeSource {
 public:
  explicit PacedTime(PageOutlet& page) : page_(page) {}
  pc::Time afterAccess(pc::Time now, pc::Time cost) override { return now + cost; }
  pc::Time idleUntil(pc::Time now, pc::Time next) override {
    page_.pace();
    return next > now ? next : now;
  }
  bool followsHost() const override { return false; }

 private:
  PageOutlet& page_;
};

}  // namespace web
