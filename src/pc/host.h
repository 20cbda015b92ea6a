// Everything the machine tells the world around it goes through one interface: the host's.
// A front end, a test or a benchmark is a host; the null host drops everything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pc/trace_record.h"
#include "pc/vga.h"

namespace pc {

class Host {
 public:
  virtual ~Host() = default;
  // Each displayed frame, as the beam starts to scan it; the devices' output is handed
  // over up to that moment.
  virtual void displayed(const Frame& frame) = 0;
  // Whether the sound card's output is wanted at all: a host that does not listen spares
  // the card its mixing (its voices run on all the same).
  virtual bool listens() const = 0;
  // The sound card's output: frames from now on come at hz per second ...
  virtual void soundRate(double hz) = 0;
  // ... count of them, 16-bit, left and right interleaved.
  virtual void sound(const std::int16_t* samples, std::size_t count) = 0;
  // Text the program writes to the console.
  virtual void console(std::string_view text) = 0;
  // A keystroke has reached the keyboard buffer.
  virtual void keyStored() = 0;
  // What the program reports for a trace, at the machine's time as it reports it.
  virtual void trace(const TraceRecord& record, Time at) = 0;
  // Whether anything of the screen is seen: the displayed frames' pixels, or the drawn
  // screens a trace reports. A host that sees none spares the show its drawing, which costs
  // no machine time and changes nothing it hears or is told but the pixels.
  virtual bool looks() const { return true; }
};

class NullHost : public Host {
 public:
  void displayed(const Frame&) override {}
  bool listens() const override { return false; }
  void soundRate(double) override {}
  void sound(const std::int16_t*, std::size_t) override {}
  void console(std::string_view) override {}
  void keyStored() override {}
  void trace(const TraceRecord&, Time) override {}
};

}  // namespace pc
