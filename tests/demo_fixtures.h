// Small fixtures for the demo driver's tests: picture files of the show's fixed shape, a
// scratch directory, and plain reference renderers to compare the fast ones against.
#pragma once

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "demo/demo.h"

namespace fixture {

// A 65,536-byte page as the renderers address it.
using PageBytes = std::vector<std::uint8_t>;
inline PageBytes MakePage(std::uint8_t fill = 0) { return PageBytes(65536, fill); }

// The bytes of a picture file: an 18-byte header, 256 colour-map entries stored blue,
// green, red, then 200 rows of 320 pixels, bottom row first.
inline std::vector<std::uint8_t> TgaBytes(const std::function<std::uint8_t(int x, int y)>& pixel,
                                          const std::function<std::array<std::uint8_t, 3>(int i)>& rgb) {
  std::vector<std::uint8_t> f = {0, 1, 1, 0, 0, 0, 1, 24, 0, 0, 0, 0, 64, 1, 200, 0, 8, 0};
  for (int i = 0; i < 256; ++i) {
    auto c = rgb(i);
    f.insert(f.end(), {c[2], c[1], c[0]});
  }
  for (int y = 199; y >= 0; --y)
    for (int x = 0; x < 320; ++x) f.push_back(pixel(x, y));
  return f;
}

inline void WriteFile(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                          static_cast<std::streamsize>(bytes.size()));
}

// A picture whose pixels and colours tell its number apart from the others.
inline std::vector<std::uint8_t> NumberedPicture(int n) {
  return TgaBytes([n](int x, int y) { return static_cast<std::uint8_t>((x * 3 + y * 7 + n * 50) & 0xFF); },
                  [n](int i) {
                    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                                       static_cast<std::uint8_t>(n * 60)};
                  });
}

// The show's four picture names as the host stores them.
inline const char* const kPictureFiles[4] = {"fistass.tga", "e.tga", "löytö.tga", "eludomi.tga"};

class ScratchDir {
 public:
  // In the temporary directory, or under `base` (a test that drops to another user needs
  // one that every user can enter: TMPDIR may not be).
  explicit ScratchDir(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::string pattern = (base / "retrace-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // The four pictures, or all but the one numbered skip.
  void WritePictures(int skip = 0) const {
    for (int n = 1; n <= 4; ++n)
      if (n != skip) WriteFile(path_ / kPictureFiles[n - 1], NumberedPicture(n));
  }

 private:
  std::filesystem::path path_;
};

// Runs a body once with the renderers' vector row loops (where the processor has them) and
// once with the plain ones, which must give the same bytes.
template <typename Body>
void WithEachRowLoop(Body body) {
  const bool available = VectorLoops;
  for (bool vector : {available, false}) {
    VectorLoops = vector;
    body();
  }
  VectorLoops = available;
}

// The zoom as described: per screen row a source row, then per pixel a 16-bit fraction and a
// 16-bit integer part, the pixel read before the step is added.
inline void ReferenceZoomBlit(const std::uint8_t* page, std::int32_t originX, std::int32_t originY, std::int32_t stepX,
                              std::int32_t stepY, std::uint8_t* screen) {
  const std::uint32_t stepLow = static_cast<std::uint32_t>(stepX) & 0xFFFF;
  const std::uint32_t stepHigh = static_cast<std::uint32_t>(stepX) >> 16;
  for (std::int64_t i = 0; i < 200; ++i) {
    std::int64_t y = static_cast<std::int64_t>(originY) + i * stepY;
    std::int64_t r = y >= 0 ? y / 65536 : -((-y + 65535) / 65536);
    std::uint32_t position = static_cast<std::uint32_t>(r * 320) * 65536u + static_cast<std::uint32_t>(originX);
    std::uint32_t fraction = position & 0xFFFF, whole = position >> 16;
    for (int k = 0; k < 320; ++k) {
      fraction += stepLow;
      std::uint32_t carry = fraction >> 16;
      fraction &= 0xFFFF;
      screen[i * 320 + k] = page[whole];
      whole = (whole + stepHigh + carry) & 0xFFFF;
    }
  }
}

inline void ReferenceDrawZoom(const std::uint8_t* page, std::int32_t stepX, std::int32_t stepY, std::uint8_t* screen) {
  ReferenceZoomBlit(page, static_cast<std::int32_t>((65536 - static_cast<std::int64_t>(stepX)) * 160),
                    static_cast<std::int32_t>((65536 - static_cast<std::int64_t>(stepY)) * 100), stepX, stepY, screen);
}

// The spark-and-smear effect as described, step by step, with its own generator and screen.
struct ReferenceSmear {
  std::uint32_t seed = 0;
  std::vector<std::uint8_t> screen = std::vector<std::uint8_t>(65536);

  std::uint16_t Random(std::uint16_t n) {
    seed = seed * 134775813u + 1u;
    return static_cast<std::uint16_t>((static_cast<std::uint64_t>(seed) * n) >> 32);
  }

  // Step by step as described: the 8-bit fraction, the 16-bit offsets, the word blend.
  void Pass(PageBytes*& p, PageBytes*& q, int dx, int dy) {
    std::swap(p, q);
    PageBytes& P = *p;
    const PageBytes& Q = *q;
    for (int i = 0; i < 200; ++i) {
      std::uint16_t d = static_cast<std::uint16_t>(320 * i);
      std::uint16_t s = static_cast<std::uint16_t>((3 * i / 4 + 25 + dy) * 320 + 20 + dx);
      std::uint8_t f = 0;
      for (int n = 0; n < 160; ++n) {
        screen[d] = P[d];
        screen[d + 1] = P[d + 1];
        unsigned a = Q[d] | Q[d + 1] << 8;
        unsigned b = Q[s] | Q[static_cast<std::uint16_t>(s + 1)] << 8;
        unsigned w = (((a + b + 0x0303) % 65536) >> 1) & 0x3F3F;
        P[d] = static_cast<std::uint8_t>(w);
        P[d + 1] = static_cast<std::uint8_t>(w >> 8);
        d = static_cast<std::uint16_t>(d + 2);
        unsigned sum = f + 192u;
        f = static_cast<std::uint8_t>(sum);
        s = static_cast<std::uint16_t>(s + 1 + (sum > 255 ? 1 : 0));
      }
    }
  }

  void Frame(PageBytes*& a, PageBytes*& b, double t) {
    double r = 25 / (std::sin(0.1 * t) + 1.2);
    int x = static_cast<int>(std::trunc(std::sin(0.1256567 * t) * r));
    int y = static_cast<int>(std::trunc(std::cos(0.153452 * t) * r));
    for (int row = y + 95; row <= y + 105; ++row)
      for (int col = x + 155; col <= x + 165; ++col) (*a)[static_cast<std::uint16_t>(row * 320 + col)] = static_cast<std::uint8_t>(Random(32));
    int x2 = static_cast<int>(std::trunc(std::sin(0.1256567 * t) * 25));
    int y2 = static_cast<int>(std::trunc(std::cos(0.153452 * t) * 25));
    Pass(a, b, x2 / 3, y2 / 3);
  }
};

}  // namespace fixture
