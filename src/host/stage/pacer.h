// A run in virtual time, paced by its sound as a front end plays it: the machine runs on
// while the sound made is no more than a lead ahead of what the output has played, and waits
// for it at the show's next idle moment (PacedTime) otherwise; each displayed frame is kept
// with its place in the sound and shown once that is heard. So a front end shows the very
// frames the recorder writes and plays its very sound, whatever its own speed. The page and
// the window pace their runs so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "host/audio/audio.h"
#include "host/frame/frame_snapshot.h"
#include "pc/time_source.h"

namespace host {

// Where a paced run's sound goes, and how far the output has got with it.
class Speaker {
 public:
  virtual ~Speaker() = default;
  // Stereo frames, interleaved, at full scale 1 (as a browser's audio takes them).
  virtual void play(const float* samples, std::size_t frames) = 0;
  virtual double played() const = 0;  // frames of the sound gone to the output so far
  virtual double heard() const = 0;   // ... and out of the speaker: played, less the latency
  virtual void wait() = 0;  // the front end's turn while the show waits, a short while
  // A seek, where the output can drop what it holds: what is queued and not yet played goes,
  // and played() counts from 0 again.
  virtual void flush() {}
};

struct PacedFrame : FrameSnapshot {
  std::uint64_t number = 0;
  double soundAt = 0;  // the frame's place in the sound, in frames at the output's rate
};

class Pacer {
 public:
  // From the frame heard to the frame made: the lead, the output's latency and a refresh.
  static constexpr std::size_t kFramesKept = 24;

  struct Pace {
    double lead;              // seconds of sound made ahead of what has been played
    double post;              // seconds of sound gathered for each play (0: at every frame)
    std::size_t gather = 0;   // the sound path's (SoundPath)
    bool silent = false;      // no sound is heard: silence as long as the frames goes to the speaker
  };

  Pacer(Speaker& speaker, double rate, const Pace& pace, double gainDb = audio::kDefaultGainDb);

  // The card's sound, from its rate on.
  void soundRate(double hz);
  void sound(const std::int16_t* samples, std::size_t count);
  // Ahead of the moment a seek lands on: the sound path starts anew (what the old one still
  // held back is dropped) and warms up on the card's sound unheard, then goes live.
  void warm(std::uint64_t framesAtRate);
  void warmed() { path_->live(); }
  // A seek: what was not given to the speaker yet goes, and with `flush` what it holds too;
  // the path starts anew, none of the frames kept is shown any more, and the card's sound
  // of the old place (a seek back's run winding down) is dropped until warm() or resume().
  void cut(bool flush = false);
  // After the run: the sound still held back, to the speaker.
  void finish();

  // A displayed frame (as it is to be shown), kept with its place in the sound.
  const PacedFrame& keep(const pc::Frame& f);
  // The sound made so far to the speaker: a post's worth, or all of it.
  void post(bool all = false);
  // Waits while the sound made is more than the lead ahead of what has been played (not
  // heard: however late the output, the lead stays queued); once for each frame kept.
  void pace();

  // An end to the run at its next safe point: no more waits. resume() for the next run.
  void stop() { stopping_ = true; }
  bool stopping() const { return stopping_; }
  void resume() {
    stopping_ = false;
    cut_ = false;
    frames_.clear();
  }

  // The frame to show now: the newest that will have been heard `ahead` seconds from now,
  // when what is shown now is seen; nil when it is shown already.
  const PacedFrame* frameToDraw(double ahead);
  // After a seek while paused (a frame step): the first frame displayed at or after `frame`
  // is shown as soon as it is made, its sound unheard, and none of the frames made before.
  void drawAtOnce(std::uint64_t frame) {
    frames_.clear();
    atOnce_ = frame;
  }
  // The number of the frame shown last; while a step's frame is still to come, that frame, so
  // that a step pressed before the one before it has landed goes on from where that lands.
  std::uint64_t shownFrame() const { return atOnce_.value_or(shown_); }
  std::optional<std::uint64_t> toDrawAtOnce() const { return atOnce_; }
  // Paused, the show waits (the page's: its sound stands still, and so would the show).
  void setPaused(bool paused) { paused_ = paused; }
  // The frame shown last, shown again.
  void redraw() { redraw_ = true; }

  double rate() const { return rate_; }
  double made() const { return made_; }  // the sound made, in frames at the output's rate

 private:
  void newPath();
  bool awaitingAtOnce() const;  // a frame to show at once not made yet
  bool ahead() const;           // the sound made more than the lead ahead of what is played

  Speaker& speaker_;
  double rate_;
  Pace pace_;
  double gainDb_;
  std::unique_ptr<audio::SoundPath> path_;
  double cardRate_ = 0;
  double made_ = 0;   // the card's output so far, in frames at the output's rate
  double given_ = 0;  // frames of it given to the speaker
  std::vector<float> out_;
  std::deque<PacedFrame> frames_;
  std::uint64_t drawn_ = ~std::uint64_t{0};
  std::uint64_t shown_ = 0;
  std::optional<std::uint64_t> atOnce_;
  bool redraw_ = false;
  // The first frame of a run or after a seek: shown once heard, whatever came after it by then.
  std::optional<std::uint64_t> first_;
  std::optional<std::uint64_t> lastDisplayed_;
  pc::Time lastTime_ = 0;
  bool stopping_ = false;
  bool paused_ = false;
  bool paced_ = true;  // no frame kept since the last pace()
  bool cut_ = false;   // cut at a seek, the new place's path not begun
};

// Virtual time, with the front end's turn at every idle wait of the show: its main loop
// waiting for the next frame (the one place the page yields from).
class PacedTime final : public pc::TimeSource {
 public:
  explicit PacedTime(Pacer& pacer) : pacer_(pacer) {}
  pc::Time afterAccess(pc::Time now, pc::Time cost) override { return now + cost; }
  pc::Time idleUntil(pc::Time now, pc::Time next) override {
    pacer_.pace();
    return next > now ? next : now;
  }
  bool followsHost() const override { return false; }

 private:
  Pacer& pacer_;
};

}  // namespace host
