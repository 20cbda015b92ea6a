#include "tga_writer.h"

namespace showgen {

std::vector<uint8_t> writeTga(const Picture& picture) {
  std::vector<uint8_t> out(TgaHeaderSize);
  out[1] = 1;   // a colour map follows
  out[2] = 1;   // uncompressed, colour-mapped
  out[5] = 0;   // colour map length 256, low byte
  out[6] = 1;   //   high byte
  out[7] = 24;  // bits per colour map entry
  out[12] = Width & 0xFF;
  out[13] = Width >> 8;
  out[14] = Height & 0xFF;
  out[15] = Height >> 8;
  out[16] = 8;  // bits per pixel
  out[17] = 0;  // origin at the lower left, no alpha
  for (const Rgb& c : picture.palette) {
    out.push_back(c.b);
    out.push_back(c.g);
    out.push_back(c.r);
  }
  for (int y = Height - 1; y >= 0; --y)
    out.insert(out.end(), picture.pixels.begin() + y * Width, picture.pixels.begin() + (y + 1) * Width);
  return out;
}

}  // namespace showgen
