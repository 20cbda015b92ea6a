// Where a run goes out to a person or a file: the window, the page, the recorder. The stage
// (stage.h) is the machine's host and hands each outlet only what it is to show, play or
// write; the outlet never holds the machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pc/time.h"
#include "pc/trace_record.h"
#include "pc/vga.h"

namespace host {

class Show;

class Outlet {
 public:
  virtual ~Outlet() = default;

  // A run begins, the first or again from the start after a seek back: its show may still
  // be given keys or a time limit.
  virtual void begin(Show& /*show*/, bool /*again*/) {}
  // Each displayed frame to be shown; none while a seek catches up.
  virtual void picture(const pc::Frame& frame) = 0;
  // Whether the card's sound is wanted at all, its rate from now on, and its frames
  // (16-bit, left and right interleaved).
  virtual bool hears() const { return false; }
  virtual void soundRate(double /*hz*/) {}
  virtual void sound(const std::int16_t* /*samples*/, std::size_t /*count*/) {}
  // Whether anything of the screen is seen (pc::Host::looks).
  virtual bool looks() const { return true; }
  // Whether the run is to end at this frame (the page's end, asked from outside the run).
  virtual bool ending() const { return false; }
  // The show's console text.
  virtual void console(std::string_view text) = 0;
  // What the show reports for a trace, and each keystroke it is given, at the machine's time.
  virtual void record(const pc::TraceRecord& /*record*/, pc::Time /*at*/) {}
  virtual void keyStored(pc::Time /*at*/) {}

  // For a viewer. The number of the frame a person sees now.
  virtual std::uint64_t shownFrame() const { return 0; }
  // A seek: the sound still queued of the old place goes.
  virtual void cutSound() {}
  // A seek back ends the run at its next safe point, for another from the start: whatever
  // the outlet holds the run in lets it go.
  virtual void letGo() {}
  // Ahead of the moment a seek lands on, the sound path starts afresh and warms up on the
  // card's sound unheard (with how many frames the card has made at its rate), then goes live.
  virtual void warm(std::uint64_t /*framesAtRate*/) {}
  virtual void warmed() {}
  // The viewer's volume, mute or pause changed; its scaling changed.
  virtual void levelChanged() {}
  virtual void scalingChanged() {}
  // The frame seen now, as a screenshot.
  virtual void screenshot(std::uint64_t /*frame*/) {}
  // A seek while paused (a step): the first frame at or after `frame` is drawn as soon as it
  // is made.
  virtual void drawAtOnce(std::uint64_t /*frame*/) {}
  // While paused, the picture held: waits a little for the person (false: the outlet does
  // not hold the run, its sound standing still does).
  virtual bool waitPaused() { return false; }
};

}  // namespace host
