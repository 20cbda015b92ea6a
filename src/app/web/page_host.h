// The web page as a run's outlet. The machine runs in virtual time, so the page shows
// the very frames the recorder writes; it is paced by the sound (host::Pacer): when the show
// waits for its next frame, the page yields to the browser until its next refresh while the
// sound made runs further ahead of what has been played than the lead. Each frame is kept
// with the place in the sound where it belongs, and the page draws the one heard when it is seen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/audio/audio.h"
#include "host/run/console_text.h"
#include "host/stage/outlet.h"
#include "host/stage/pacer.h"
#include "pc/time_source.h"
#include "host/view/calm.h"

namespace web {

// What the page hears and where the sound goes: the browser's side, or a test's; wait()
// gives the browser its turn, until its display's next refresh.
using Speaker = host::Speaker;
using ShownFrame = host::PacedFrame;

class PageOutlet final : public host::Outlet {
 public:
  static constexpr double kLead = 0.15;  // seconds of sound made ahead of what is heard
  // Seconds of sound a post takes to the speaker: each is a message to the audio thread and
  // a task there, so few and large, the queue still holding most of the lead.
  static constexpr double kPostEvery = 0.05;
  static constexpr std::size_t kFramesKept = host::Pacer::kFramesKept;

  PageOutlet(Speaker& speaker, double rate, double gainDb = host::audio::kDefaultGainDb);

  // Each run's time: virtual, paced by the sound (PacedTime).
  std::unique_ptr<pc::TimeSource> time() { return std::make_unique<host::PacedTime>(pacer_); }

  // Another run on the same page (a seek back): its sound goes on where it was. Frames
  // made before it are not drawn after it.
  void begin(host::Show&, bool again) override {
    if (again) resume();
  }
  void resume() { pacer_.resume(); }
  void picture(const pc::Frame& f) override;
  bool hears() const override { return true; }
  void soundRate(double hz) override { pacer_.soundRate(hz); }
  void sound(const std::int16_t* samples, std::size_t count) override { pacer_.sound(samples, count); }
  void console(std::string_view text) override { console_.write(text); }

  // From the page, at any time: an end to the run at its next frame (a new show to start).
  void stop() { pacer_.stop(); }
  bool ending() const override { return pacer_.stopping(); }
  void letGo() override { stop(); }
  // After the run: the sound still held back.
  void finish() { pacer_.finish(); }
  // Ahead of the moment a seek lands on: the sound path starts anew (what the old position
  // still held back is dropped) and warms up on the card's sound unheard, then goes live.
  void warm(std::uint64_t framesAtRate) override { pacer_.warm(framesAtRate); }
  void warmed() override { pacer_.warmed(); }
  // A seek: the sound of the old place, queued or still to be posted, is never heard, and
  // the frames kept of it are not drawn.
  void cutSound() override { pacer_.cut(true); }

  // The frame to draw now: the newest that will have been heard `ahead` seconds from now,
  // when what is drawn now is seen; nil when it is drawn already.
  const ShownFrame* frameToDraw(double ahead) { return pacer_.frameToDraw(ahead); }
  // After a seek while paused (a frame step): the first frame displayed at or after `frame`
  // is drawn as soon as it is made, its sound unheard, and none of the frames made before.
  void drawAtOnce(std::uint64_t frame) override { pacer_.drawAtOnce(frame); }
  // The number of the frame drawn last; while a step's frame is still to come, that frame.
  std::uint64_t shownFrame() const override { return pacer_.shownFrame(); }
  // Paused, the show stands at the frame displayed last, whatever the lead: a step ahead
  // from there is the next frame, not a run from the start.
  void setPaused(bool paused) { pacer_.setPaused(paused); }
  // The frame a seek while paused is to draw, until it is drawn.
  std::optional<std::uint64_t> toDrawAtOnce() const { return pacer_.toDrawAtOnce(); }
  // The frame drawn last, drawn again (paused, with the overlay turned on or off).
  void redraw() { pacer_.redraw(); }
  const std::string& consoleText() const { return console_.text(); }
  // The calm mode: the frames kept from here on held to at most three flashes a second.
  void setCalm(bool on) { calm_ = on ? std::make_unique<view::Calm>() : nullptr; }
  bool calm() const { return calm_ != nullptr; }
  // Told of every frame as it is made, before its sound goes to the speaker (a recording).
  std::function<void(const ShownFrame&)> made;

 private:
  host::Pacer pacer_;
  host::ConsoleText console_;
  std::unique_ptr<view::Calm> calm_;
};

}  // namespace web
