// The module's instruments, synthesized. The numbers of the first ten are fixed by the show:
// its effects follow instruments 1, 3, 4, 7 and 10.
#pragma once

#include <vector>

#include "s3m_writer.h"

namespace showgen {

enum Instrument : uint8_t {
  Crash = 1,    // flashes the title card
  Kick = 2,
  Clap = 3,     // inverts the colours
  OpenHat = 4,  // steps the colour rotation
  Bass = 5,
  Snare = 6,
  Tom = 7,      // cuts in a zoom of the spiral
  ClosedHat = 8,
  Pad = 9,
  Stab = 10,    // cuts in a zoom of the landscape
  Lead = 11,
  Pluck = 12,
  Bell = 13,
  Riser = 14,
  InstrumentCount = 14,
};

// Sample offset (in 256-byte steps, for the O command) at which the pad's swell is over.
constexpr uint8_t PadSustainOffset = 0x40;

std::vector<Sample> makeInstruments();  // instrument 1 first

}  // namespace showgen
