/*
 * Scales a frame to a fixed size, finds a file name not yet taken and writes the pixels there as
 * an RGB PNG. When writing fails, the file just created is removed and the reason reported.
 */
#include "app/window/screenshot.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace window {

namespace {

std::string WritePng(std::FILE* f, const std::vector<std::uint32_t>& argb, int w, int h) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return "out of memory";
  }
  // Made before setjmp, because libpng reports errors by jumping back there; the row is then still
  // alive and is freed on return.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(3 * w));
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    // A libpng error need not set errno, so EIO is reported when it is 0.
    return std::strerror(errno ? errno : EIO);
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint32_t c = argb[static_cast<std::size_t>(y) * w + x];
      row[3 * x] = static_cast<std::uint8_t>(c >> 16);
      row[3 * x + 1] = static_cast<std::uint8_t>(c >> 8);
      row[3 * x + 2] = static_cast<std::uint8_t>(c);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return "";
}

}  // namespace

std::string SaveScreenshot(const Picture& picture, pc::Time at, const std::filesystem::path& dir, std::string& error) {
  SharpScaler scaler;
  // Exactly 5 columns and 6 rows of output to each VGA pixel, so nothing is blended.
  scaler.resize(kScreenshotWidth, kScreenshotHeight);
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kScreenshotWidth) * kScreenshotHeight);
  scaler.scale(picture, pixels.data(), kScreenshotWidth);
  const double s = pc::timeToSeconds(at);
  for (int n = 0; n < 1000; ++n) {
    char name[64];
    // At 83.46 s the first try is retrace-1m23.5s.png, then retrace-1m23.5s-1.png and so on up to
    // 999.
    std::snprintf(name, sizeof name, n ? "retrace-%dm%04.1fs-%d.png" : "retrace-%dm%04.1fs.png", static_cast<int>(s / 60),
                  s - 60 * static_cast<int>(s / 60), n);
    const std::filesystem::path path = dir / name;
    // Created new, never over a file already there.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      error = path.string() + ": " + std::strerror(errno);
      return "";
    }
    std::FILE* f = ::fdopen(fd, "wb");
    std::string e = f ? WritePng(f, pixels, kScreenshotWidth, kScreenshotHeight) : std::strerror(errno);
    // Closing flushes buffered data, so a full disk may show only here; an earlier error is kept.
    if (f && std::fclose(f) != 0 && e.empty()) e = std::strerror(errno);
    // Without a stream, nothing else would close the descriptor.
    if (!f) ::close(fd);
    if (!e.empty()) {
      std::filesystem::remove(path);
      error = path.string() + ": " + e;
      return "";
    }
    return name;
  }
  error = "too many screenshots of this moment";
  return "";
}

}  // namespace window
