// A picture a person has, decoded (by libvips natively, by the browser in the page), made
// into one the show reads: fitted to the 4:3 screen as the VGA shows 320x200 and quantised
// to 256 colours of the DAC's 6 bits, black at index 0. The same code for retrace-make and
// for the page, so a picture looks the same from both.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace host::picture {

struct PictureError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How a picture of another shape meets the 4:3 screen: whole, with black where its shape
// leaves room, or filling the screen, its overflow cut off evenly at both sides.
enum class Fit { Letterbox, Crop };

struct Rgb {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // 3 bytes a pixel, sRGB
};

// Straight (not premultiplied) RGBA on black, as a canvas gives it.
Rgb OnBlack(const std::uint8_t* rgba, int width, int height);

// Far larger than the screen wants, a picture is shrunk first by a whole factor (1: not),
// each pixel the mean of its block (as libvips shrinks: retrace-make shrinks there, as it
// reads, so that a large photo is never held whole); the fitting averages the rest.
int ShrinkFactor(int width, int height, Fit fit);
Rgb Shrunk(const Rgb& in, int factor);

// 320x200 RGBA: each pixel 1 wide and 1.2 tall on the screen, the average of the picture
// under it.
std::vector<std::uint8_t> Fitted(const Rgb& in, Fit fit);

// The show's picture: an uncompressed colour-mapped TGA of 64,786 bytes, rows bottom-up,
// quantised with libimagequant, dithered where that looks better. PictureError when the
// quantiser fails.
std::vector<std::uint8_t> ShowPicture(const Rgb& in, Fit fit);

}  // namespace host::picture
