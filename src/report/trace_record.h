// What a program reports of itself for a trace: plain numbers, handed to the host as they
// are, so that a host never looks into the program's memory. On real hardware the report
// goes nowhere. Neither the program's nor the machine's: both sides read it, and it reads
// neither.
#pragma once

#include <cstdint>
#include <variant>

namespace report {

// The frame callback, as it returns.
struct TraceFrame {
  static constexpr std::int8_t kNoPalette = -1, kGradientPalette = 0;
  std::uint32_t count;       // frames counted after it
  std::uint8_t order;        // the song position it saw
  std::int16_t mode;         // the effect it chose
  std::uint8_t picture;      // 1..4, 0 while none
  std::int8_t palette;       // a picture's 1..4, or one of the two above
  std::int16_t rotation;     // 0..2
  bool flash;
  double time;               // the effect clock after it
  const std::uint8_t* dac;   // the colour values it wrote, in write order
  std::uint16_t dacCount;    // 768, or 0 when it wrote none
};

// The main loop has drawn.
struct TraceDraw {
  std::uint32_t count;         // the frame count it drew for
  std::int16_t mode;
  std::uint8_t picture;        // 1..4, 0 for none
  double time;                 // the effect clock it used
  bool zoomed;                 // whether the steps apply
  std::int32_t stepX, stepY;
  const std::uint8_t* screen;  // the 64,000 bytes drawn
};

// A row tick of the music.
struct TraceRow {
  static constexpr std::int16_t kNoPattern = -1;
  std::uint8_t order;
  std::uint8_t row;
  std::int16_t pattern;
  std::uint8_t speed = 0;  // ticks a row
  std::uint8_t tempo = 0;  // the tick rate: tempo * 2 / 5 per second
};

// A note starts.
struct TraceNote {
  std::uint8_t channel;
  std::uint8_t instrument;
  std::uint8_t volume;
  std::uint8_t voice;        // 32 when it got none
  std::uint16_t freq;        // the frequency value written
  std::uint32_t start;       // sound-memory addresses given to the voice
  std::uint32_t loopStart;
  std::uint32_t end;
  bool loop;
};

// An exit procedure is about to run.
struct TraceExitProc {
  const char* name;
};

using TraceRecord = std::variant<TraceFrame, TraceDraw, TraceRow, TraceNote, TraceExitProc>;

}  // namespace report
