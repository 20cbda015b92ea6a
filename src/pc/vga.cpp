#include "pc/vga.h"

namespace pc {

namespace {

std::uint64_t dotsAt(Time now) { return scaleExactly<Vga::kDotHz, kCrystalHz>(now); }

// The DAC contents the BIOS loads for mode 13h: 16 colours, 16 greys, then nine rings of 24
// hues (three saturations at three intensities), then black.
std::array<std::uint8_t, 768> defaultDac() {
  std::array<std::uint8_t, 768> d{};
  static constexpr std::uint8_t ega[16][3] = {
      {0, 0, 0},    {0, 0, 42},  {0, 42, 0},  {0, 42, 42},  {42, 0, 0},  {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
      {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63}, {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  static constexpr std::uint8_t grey[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
  // Per intensity and saturation: the five levels a channel steps through from low to high.
  static constexpr std::uint8_t levels[3][3][5] = {
      {{0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63}},
      {{0, 7, 14, 21, 28}, {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28}},
      {{0, 4, 8, 12, 16}, {8, 10, 12, 14, 16}, {11, 12, 13, 15, 16}}};
  int i = 0;
  for (auto& c : ega) { d[3 * i] = c[0]; d[3 * i + 1] = c[1]; d[3 * i + 2] = c[2]; ++i; }
  for (auto g : grey) { d[3 * i] = d[3 * i + 1] = d[3 * i + 2] = g; ++i; }
  for (auto& intensity : levels) {
    for (auto& l : intensity) {
      // Around the hue circle from blue: one channel rises or falls by one level per step.
      for (int h = 0; h < 24; ++h) {
        int seg = h / 4, s = h % 4;
        std::uint8_t up = l[s], down = l[4 - s], hi = l[4], lo = l[0];
        std::uint8_t r, g, b;
        switch (seg) {
          case 0: r = up; g = lo; b = hi; break;    // blue to magenta
          case 1: r = hi; g = lo; b = down; break;  // magenta to red
          case 2: r = hi; g = up; b = lo; break;    // red to yellow
          case 3: r = down; g = hi; b = lo; break;  // yellow to green
          case 4: r = lo; g = hi; b = up; break;    // green to cyan
          default: r = lo; g = down; b = hi; break; // cyan to blue
        }
        d[3 * i] = r; d[3 * i + 1] = g; d[3 * i + 2] = b;
        ++i;
      }
    }
  }
  return d;  // entries 248..255 stay black
}

}  // namespace

Vga::Vga() { dac_ = defaultDac(); }

void Vga::setMode(std::uint8_t mode) {
  mode_ = mode & 0x7F;
  if ((mode & 0x80) == 0) memory_.fill(0);  // bit 7 asks the BIOS to keep the memory
  dac_ = defaultDac();
  writeIndex_ = readIndex_ = 0;
  writeComponent_ = readComponent_ = 0;
}

void Vga::write(std::uint16_t port, std::uint8_t value) {
  switch (port) {
    case 0x3C7: readIndex_ = value; readComponent_ = 0; break;
    case kDacWriteIndexPort: setDacWriteIndex(value); break;
    case kDacDataPort: writeDacData(value); break;
    default: break;
  }
}

std::uint8_t Vga::read(std::uint16_t port, Time now) {
  switch (port) {
    case 0x3C8: return writeIndex_;
    case 0x3C9: {
      std::uint8_t v = dac_[3 * readIndex_ + readComponent_];
      if (++readComponent_ == 3) { readComponent_ = 0; ++readIndex_; }
      return v;
    }
    case kInputStatusPort: return inputStatus(now);
    default: return 0xFF;
  }
}

// Polling loops read the status thousands of times a frame: keep the value with the span of
// time over which it holds, which ends at the next edge of the blanking or retrace signal.
std::uint8_t Vga::statusAt(Time now) {
  std::uint64_t dots = dotsAt(now);
  std::uint64_t dot = dots % kDotsPerFrame;
  std::uint64_t line = dot / kDotsPerLine, x = dot % kDotsPerLine;
  bool retrace = line >= kRetraceFirstLine && line < kRetraceFirstLine + kRetraceLines;
  bool blank = line >= 400 || x >= 640;
  cachedStatus_ = static_cast<std::uint8_t>((retrace ? 8 : 0) | (blank ? 1 : 0));
  std::uint64_t edge = dots - x + (x < 640 && line < 400 ? 640 : kDotsPerLine);
  statusFrom_ = scaleExactly<kCrystalHz, kDotHz, true>(dots);
  if (statusFrom_ > now) statusFrom_ = now;
  statusUntil_ = scaleExactly<kCrystalHz, kDotHz, true>(edge);
  return cachedStatus_;
}

bool Vga::inRetrace(Time now) const {
  std::uint64_t line = dotsAt(now) % kDotsPerFrame / kDotsPerLine;
  return line >= kRetraceFirstLine && line < kRetraceFirstLine + kRetraceLines;
}

std::uint64_t Vga::frameAt(Time now) { return dotsAt(now) / kDotsPerFrame; }

Time Vga::frameStart(std::uint64_t frame) {
  if (frame > ~std::uint64_t{0} / kDotsPerFrame) return static_cast<Time>((Wide{frame} * kDotsPerFrame * kCrystalHz + kDotHz - 1) / kDotHz);
  return scaleExactly<kCrystalHz, kDotHz, true>(frame * kDotsPerFrame);
}

}  // namespace pc
