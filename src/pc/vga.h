// The VGA as the show sees it: 64 KB of graphics memory at A000, the DAC, the input status
// register, and a 70.086 Hz frame of 449 lines whose beam position follows machine time.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "pc/time.h"

namespace pc {

inline constexpr std::uint16_t kDacWriteIndexPort = 0x3C8;
inline constexpr std::uint16_t kDacDataPort = 0x3C9;
inline constexpr std::uint16_t kInputStatusPort = 0x3DA;

inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 200;
inline constexpr int kScreenBytes = kScreenWidth * kScreenHeight;

// What a 6-bit DAC value shows as at 8 bits: its share of full scale, rounded, as every
// output turns colours (0 stays 0, 63 becomes 255).
constexpr std::uint8_t dacTo8Bits(std::uint8_t v) { return static_cast<std::uint8_t>(((v & 63) * 255 + 31) / 63); }

// One displayed frame, as the beam starts to scan it.
struct Frame {
  std::uint64_t number;                    // frames counted from machine start
  Time time;                               // when its scan begins
  std::uint8_t mode;                       // BIOS video mode
  const std::uint8_t* pixels;              // kScreenBytes colour indices, top row first
  const std::array<std::uint8_t, 768>* dac;  // 256 entries of 6-bit red, green, blue
};

class Vga {
 public:
  // 25.175 MHz dot clock, 800 dots a line, 449 lines: 400 shown, retrace at lines 412 and 413.
  static constexpr std::uint64_t kDotHz = 25'175'000;
  static constexpr std::uint64_t kDotsPerLine = 800;
  static constexpr std::uint64_t kLines = 449;
  static constexpr std::uint64_t kDotsPerFrame = kDotsPerLine * kLines;
  static constexpr std::uint64_t kRetraceFirstLine = 412;
  static constexpr std::uint64_t kRetraceLines = 2;

  Vga();

  void write(std::uint16_t port, std::uint8_t value);
  std::uint8_t read(std::uint16_t port, Time now);
  // The busiest ports, for the machine's short way.
  void setDacWriteIndex(std::uint8_t index) {
    writeIndex_ = index;
    writeComponent_ = 0;
  }
  void writeDacData(std::uint8_t value) {
    dac_[3 * writeIndex_ + writeComponent_] = value & 0x3F;
    if (++writeComponent_ == 3) {
      writeComponent_ = 0;
      ++writeIndex_;
    }
  }
  // Colours [first, first + count) as the index port and three data writes each load them.
  void writeDacColours(std::uint8_t first, const std::uint8_t* rgb, int count) {
    if (count <= 0) return;
    for (int done = 0; done < count;) {  // up to the index's wrap, then from 0
      const int at = static_cast<std::uint8_t>(first + done), n = std::min(count - done, 256 - at);
      std::uint8_t* to = &dac_[3 * at];
      const std::uint8_t* from = rgb + 3 * done;
      for (int k = 0; k < 3 * n; ++k) to[k] = from[k] & 0x3F;
      done += n;
    }
    writeIndex_ = static_cast<std::uint8_t>(first + count);
    writeComponent_ = 0;
  }
  std::uint8_t inputStatus(Time now) {
    return now >= statusFrom_ && now < statusUntil_ ? cachedStatus_ : statusAt(now);
  }
  // The end of the span over which the status last read holds.
  Time statusUntil() const { return statusUntil_; }

  void setMode(std::uint8_t mode);  // the BIOS mode set: clears memory, loads the default DAC
  std::uint8_t mode() const { return mode_; }

  std::uint8_t* memory() { return memory_.data(); }
  const std::array<std::uint8_t, 768>& dac() const { return dac_; }

  bool inRetrace(Time now) const;
  static std::uint64_t frameAt(Time now);      // index of the frame whose scan includes now
  static Time frameStart(std::uint64_t frame);  // first moment of its scan, rounded up

 private:
  std::uint8_t statusAt(Time now);

  std::uint8_t mode_ = 3;
  Time statusFrom_ = 0, statusUntil_ = 0;  // the input status holds cachedStatus_ in [from, until)
  std::uint8_t cachedStatus_ = 0;
  alignas(64) std::array<std::uint8_t, 65536> memory_{};  // whole cache lines for the renderers
  std::array<std::uint8_t, 768> dac_{};
  std::uint8_t writeIndex_ = 0;
  std::uint8_t readIndex_ = 0;
  int writeComponent_ = 0;
  int readComponent_ = 0;
};

}  // namespace pc
