// Pages, 32- and 16-bit block moves and fills, the BIOS mode switch and the DAC.
#include <cstring>

#include "support/support.h"

namespace {

constexpr std::uint16_t kDacWriteIndex = 0x3C8;
constexpr std::uint16_t kDacData = 0x3C9;

}  // namespace

void SupportUnitStart() {}

void AllocPage(Page& page) {
  // The heap hands out 8-byte granules: pad until its top starts a paragraph, so the
  // 65,536-byte block that follows fills a whole segment.
  while (HeapTopOffset() != 0) (void)GetMem(8);
  auto* block = static_cast<std::uint8_t*>(GetMem(65535));
  page = block - NormalisedOffset(block);
}

void CopyDwords(FarPtr source, FarPtr destination, std::uint16_t count) {
  std::uint16_t s = source.Offset, d = destination.Offset;
  if (static_cast<std::uint32_t>(s) + 4u * count <= 65536 && static_cast<std::uint32_t>(d) + 4u * count <= 65536) {
    std::memcpy(destination.Segment + d, source.Segment + s, 4u * count);
    return;
  }
  for (std::uint32_t n = 0; n < 4u * count; ++n)
    destination.Segment[static_cast<std::uint16_t>(d + n)] = source.Segment[static_cast<std::uint16_t>(s + n)];
}

void FillDwords(FarPtr destination, std::uint16_t count, std::uint32_t value) {
  for (std::uint32_t n = 0; n < count; ++n)
    for (int b = 0; b < 4; ++b)
      destination.Segment[static_cast<std::uint16_t>(destination.Offset + 4 * n + b)] =
          static_cast<std::uint8_t>(value >> (8 * b));
}

void FillWords(FarPtr destination, std::uint16_t count, std::uint16_t value) {
  for (std::uint32_t n = 0; n < count; ++n)
    for (int b = 0; b < 2; ++b)
      destination.Segment[static_cast<std::uint16_t>(destination.Offset + 2 * n + b)] =
          static_cast<std::uint8_t>(value >> (8 * b));
}

void SetVideoMode(std::uint8_t mode) { BiosSetVideoMode(mode); }

void SetDacColor(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  PortOut8(kDacWriteIndex, index);
  PortOut8(kDacData, red);
  PortOut8(kDacData, green);
  PortOut8(kDacData, blue);
}

// The platform's own loop of SetDacColor's writes (platform.cpp).
void DacWriteColours(std::uint8_t first, const std::uint8_t* rgb, std::uint16_t count);

void SetDacColors(std::uint8_t first, const std::uint8_t* rgb, std::uint16_t count) { DacWriteColours(first, rgb, count); }
