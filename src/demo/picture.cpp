// The picture loader: the fixed-shape TGA of picture_file.h. No header field is read.
#include "demo/demo.h"
#include "demo/picture_file.h"

namespace {

// Every failure ends the program at once; the exit chain turns it into a silent exit 0.
void Check(std::uint16_t error) {
  if (error != 0) RunError(error);
}

void ReadExactly(std::uint16_t handle, std::uint8_t* buffer, std::uint16_t count) {
  std::uint16_t got = 0;
  Check(DosRead(handle, buffer, count, got));
  if (got != count) RunError(ErrorDiskRead);
}

}  // namespace

void LoadPicture(const char* name, Palette& palette, Page page) {
  std::uint16_t handle = 0;
  // Read-only: the loader writes nothing, so a read-only file or medium must not stop it.
  Check(DosOpen(name, FileReadOnly, handle));
  Check(DosSeek(handle, PictureColourMapAt));
  std::uint8_t map[768];
  ReadExactly(handle, map, sizeof map);
  FillDwords(FarPtr{page, 0}, 0x4000, 0);  // the zoom can show the bytes past the picture
  for (int row = 199; row >= 0; --row) ReadExactly(handle, page + 320 * row, 320);
  for (int i = 0; i < 256; ++i) {
    palette.Entry[i].Red = static_cast<std::uint8_t>(map[3 * i + 2] >> 2);
    palette.Entry[i].Green = static_cast<std::uint8_t>(map[3 * i + 1] >> 2);
    palette.Entry[i].Blue = static_cast<std::uint8_t>(map[3 * i] >> 2);
  }
  Check(DosClose(handle));
}
