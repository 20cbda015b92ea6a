// The default pictures in the fixed TGA shape, and the show directory the build makes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "default_show.h"
#include "demo_fixtures.h"
#include "pictures.h"
#include "tga_writer.h"

namespace {

using showgen::Height;
using showgen::Picture;
using showgen::Width;

// The expected size is an 18-byte header, 256 palette entries of 3 bytes (768) and 320 * 200
// pixels: 18 + 768 + 64000 = 64786. Pixels therefore start at offset 786.
TEST(ShowTga, FileHasTheLoadersShapeWithRowsBottomUpAndColoursBlueFirst) {
  Picture p;
  // Two different marks, in opposite rows and different columns, so that a wrong row order or a
  // mirrored row shows in the offsets checked below.
  p.at(0, 0) = 7;          // top left
  p.at(5, Height - 1) = 9;  // bottom row
  // Three different bytes, so that any swap of channels shows; entry 1 is stored at 18 + 3.
  p.palette[1] = {0x03, 0x80, 0xFF};
  const std::vector<uint8_t> f = showgen::writeTga(p);
  ASSERT_EQ(f.size(), 64786u);
  EXPECT_EQ(f[0], 0) << "no identification field";
  EXPECT_EQ(f[1], 1) << "colour map present";
  EXPECT_EQ(f[2], 1) << "uncompressed, colour-mapped";
  EXPECT_EQ(f[3] | f[4] << 8, 0) << "map starts at entry 0";
  EXPECT_EQ(f[5] | f[6] << 8, 256);
  EXPECT_EQ(f[7], 24);
  EXPECT_EQ(f[12] | f[13] << 8, 320);
  EXPECT_EQ(f[14] | f[15] << 8, 200);
  EXPECT_EQ(f[16], 8);
  EXPECT_EQ(f[17] & 0x30, 0) << "origin lower left";
  EXPECT_EQ(f[18 + 3], 0xFF);  // blue
  EXPECT_EQ(f[18 + 4], 0x80);  // green
  EXPECT_EQ(f[18 + 5], 0x03);  // red
  EXPECT_EQ(f[786 + 5], 9) << "the first stored row is the bottom one";
  EXPECT_EQ(f[786 + 199 * 320], 7) << "the last stored row is the top one";
}

// Holds a function rather than a picture, so each picture is made inside the test that loops over
// the table, not during static initialisation.
struct Named {
  const char* name;
  std::function<Picture()> make;
};

const Named Pictures[] = {
    {"title card", showgen::titleCard},
    {"spiral", showgen::spiral},
    {"landscape", showgen::landscape},
    {"closing card", showgen::closingCard},
};

TEST(ShowPictures, EachUsesManyColoursWithBlackAtIndexZero) {
  for (const Named& n : Pictures) {
    SCOPED_TRACE(n.name);
    const Picture p = n.make();
    EXPECT_EQ(p.palette[0].r | p.palette[0].g | p.palette[0].b, 0) << "the zoom's bands beyond the picture";
    // Counts the palette indices in use, so two entries of equal colour count as two.
    const std::set<uint8_t> used(p.pixels.begin(), p.pixels.end());
    EXPECT_GE(used.size(), 32u);
  }
}

// The spiral is zoomed about the corner of pixel (160, 100): it must be symmetric about that
// point and hold detail at every scale from a few pixels out to the edges.
TEST(ShowPictures, SpiralIsSymmetricAboutTheZoomCentreWithDetailAtEveryScale) {
  const Picture p = showgen::spiral();
  // Pixel (x, y) is paired with (319 - x, 199 - y), which puts the centre on the corner between
  // columns 159 and 160 and rows 99 and 100.
  int mirrored = 0;
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) mirrored += p.at(x, y) == p.at(Width - 1 - x, Height - 1 - y);
  EXPECT_GT(mirrored, Width * Height * 99 / 100);
  // Half-sizes 4, 8, 16, 32 and 64; the next, 128, would reach beyond the 100 rows on either side
  // of the centre. Each ring leaves out the inner pixels: for 4, an 8 by 8 square without its
  // middle 3 by 3.
  for (int half = 4; half <= 96; half *= 2) {
    std::set<uint8_t> colours;
    for (int y = 100 - half; y < 100 + half; ++y)
      for (int x = 160 - half; x < 160 + half; ++x)
        if (std::abs(x - 160) >= half / 2 || std::abs(y - 100) >= half / 2) colours.insert(p.at(x, y));
    EXPECT_GE(colours.size(), 8u) << "ring of half-size " << half;
  }
}

// A file that cannot be opened reads as empty, so it fails the caller's comparison instead of
// throwing.
std::vector<uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A set, because directory iteration has no specified order.
std::set<std::string> Listing(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// The names the show opens, and nothing half-written beside them.
const std::set<std::string> ShowNames = {"happo.s3m", "fistass.tga", "e.tga", "l\xc3\xb6yt\xc3\xb6.tga", "eludomi.tga"};

TEST(ShowDirectory, BuildWroteTheToolsFilesUnderTheNamesTheShowOpens) {
  const std::filesystem::path dir = SHOWGEN_SHOW_DIR;
  std::set<std::string> names;
  for (const showgen::ShowFile& file : showgen::defaultShow()) {
    SCOPED_TRACE(file.name);
    names.insert(file.name);
    if (file.name.ends_with(".tga")) {
      EXPECT_EQ(file.bytes.size(), 64786u) << "the loader's fixed shape";
    }
    EXPECT_EQ(readFile(dir / file.name), file.bytes);
  }
  EXPECT_EQ(names, ShowNames);
}

TEST(ShowDirectory, WritingLeavesExactlyTheFiveFilesAndReplacesOldOnes) {
  fixture::ScratchDir scratch;
  // Nothing here creates these two levels, so writeShow has to.
  const std::filesystem::path dir = scratch.path() / "new" / "show";
  showgen::writeShow(dir);
  EXPECT_EQ(Listing(dir), ShowNames);
  // The temporary stream closes at the end of the statement, so the stale bytes are on disk before
  // the second write.
  std::ofstream(dir / "e.tga", std::ios::trunc) << "stale";
  showgen::writeShow(dir);
  EXPECT_EQ(Listing(dir), ShowNames);
  EXPECT_EQ(readFile(dir / "e.tga"), showgen::writeTga(showgen::spiral()));
}

}  // namespace
