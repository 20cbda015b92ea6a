// Making a show's files from a person's own: a picture from any one a person has, a module the
// show can play from an S3M it cannot. Each returns the file's bytes, or throws MakeError
// with one line that says what is wrong with the input.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/picture/picture.h"

namespace make {

struct MakeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// An input that is a module cut short, damaged or too large to convert: as every program
// says of it, with their status for it.
struct DamagedInput : MakeError {
  using MakeError::MakeError;
};

// How a picture of another shape meets the 4:3 screen (host/picture/picture.h).
using host::picture::Fit;

// The picture as the show reads it, from any picture libvips reads (PNG, JPEG, WebP, HEIC,
// GIF, BMP, TIFF, TGA...), upright by its orientation tag, in sRGB, transparent parts on
// black: scaled to a 4:3 screen as the VGA shows 320x200 (its pixels 1.2 times as tall as
// wide), quantised to 256 colours of 6 bits a channel with black at index 0, dithered where
// that looks better; an uncompressed colour-mapped TGA of 64,786 bytes, rows bottom-up.
// `notes` gets, once, what the picture library warned of while reading it.
std::vector<std::uint8_t> MakePicture(const std::filesystem::path& in, Fit fit = Fit::Letterbox,
                                      std::vector<std::string>* notes = nullptr);

// Why `out` may not take a file of this kind: its extension names another format. `ext` is
// the one it takes (".tga"); a name without an extension takes any.
std::string OutputNameError(const std::filesystem::path& out, const std::string& ext, const std::string& format);

// The module with samples the show can play: 16-bit made 8-bit, stereo made mono, signed
// made unsigned; every other byte as it was (the new sample data goes at the end of the
// file). Another format (MOD, XM, IT...) is converted first; `notes` gets what the
// conversion says. `effects` maps the instrument numbers the effects follow (1, 3, 4, 7,
// 10) to the module's instruments that should drive them: the two swap places, in the
// patterns too.
std::vector<std::uint8_t> MakeModule(const std::filesystem::path& in, const std::map<int, int>& effects = {},
                                     std::vector<std::string>* notes = nullptr);

// --effects' pairs, "1=5,7=2": each effect and instrument a whole number from 1 to 255.
std::map<int, int> ParseEffects(const std::string& text);

// The instruments the effects follow, in words: "1, 3, 4, 7 and 10".
std::string CueList();

}  // namespace make
