/*
 * Flattens the palette to red, green, blue triples, entry 2 filling bytes 6 to 8, and has
 * PictureFile build the file from them and the pixels.
 */
#include "tga_writer.h"

#include "demo/picture_file.h"

namespace showgen {

std::vector<uint8_t> writeTga(const Picture& picture) {
  std::array<uint8_t, 768> rgb{};
  for (size_t i = 0; i < picture.palette.size(); ++i) {
    rgb[3 * i] = picture.palette[i].r;
    rgb[3 * i + 1] = picture.palette[i].g;
    rgb[3 * i + 2] = picture.palette[i].b;
  }
  return PictureFile(picture.pixels.data(), rgb.data());
}

}  // namespace showgen
