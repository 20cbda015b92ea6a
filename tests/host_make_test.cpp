// retrace-make: pictures from PNG and JPEG, modules the show can play, and whole shows.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "demo_fixtures.h"
#include "host/check/check.h"
#include "host/make/make.h"
#include "player_fixture.h"

namespace {

namespace fs = std::filesystem;
using fixture::ScratchDir;

void WritePng(const fs::path& p, int w, int h, const std::function<std::array<std::uint8_t, 3>(int, int)>& colour) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto c = colour(x, y);
      std::copy(c.begin(), c.end(), &rgb[(static_cast<std::size_t>(y) * w + x) * 3]);
    }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGB;
  ASSERT_TRUE(png_image_write_to_file(&image, p.c_str(), 0, rgb.data(), 0, nullptr));
}

// A square stays square on the 4:3 screen (on the VGA's tall pixels: 1.2 times as wide as
// tall in stored pixels), the colours are the DAC's 6 bits, and black is colour 0.
TEST(MakePicture, ASquarePhotoFillsTheScreenAndStaysSquare) {
  ScratchDir dir;
  WritePng(dir / "square.png", 300, 300, [](int x, int y) {
    bool inside = x >= 100 && x < 200 && y >= 100 && y < 200;
    return inside ? std::array<std::uint8_t, 3>{255, 0, 0} : std::array<std::uint8_t, 3>{0, 0, 255};
  });
  const std::vector<std::uint8_t> tga = host::make::MakePicture(dir / "square.png");
  ASSERT_EQ(tga.size(), 64786u);
  EXPECT_EQ(tga[2], 1);
  EXPECT_EQ((std::array{tga[18], tga[19], tga[20]}), (std::array<std::uint8_t, 3>{0, 0, 0})) << "colour 0 is black";
  for (int i = 0; i < 768; ++i) ASSERT_EQ(tga[18 + i] & 3, 0) << "6 bits a channel";
  // The red square, found by its colour: rows are stored bottom-up.
  int x0 = 320, x1 = -1, y0 = 200, y1 = -1;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      const std::uint8_t index = tga[786 + 320 * (199 - y) + x];
      if (tga[18 + 3 * index + 2] > 200 && tga[18 + 3 * index] < 50) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  const double w = x1 - x0 + 1, h = y1 - y0 + 1;
  EXPECT_NEAR(w, 80, 2);  // a third of the 240-pixel-wide picture in the middle of the screen
  EXPECT_NEAR(w / h, 1.2, 0.05);
  EXPECT_NEAR((x0 + x1) / 2.0, 159.5, 1.5);
  // The screen's sides are black: the square photo leaves room on a 4:3 screen.
  EXPECT_EQ(tga[786], 0);
  EXPECT_EQ(tga[786 + 319], 0);
}

// A 16-bit stereo sample becomes 8-bit mono, unsigned, rounded from the mean of its two
// channels; every other byte stays; and the effects' instruments swap places as asked.
TEST(MakeModule, SamplesTheShowCanPlayAndEffectsWhereAsked) {
  playertest::Song song;
  song.instruments.push_back(playertest::Sample(8));
  song.instruments.push_back(playertest::Sample(8));
  // Unsigned 16-bit: left 0x8000 0xC000 0x4000 0xFFFF, right 0x8000 0xC000 0xC000 0xFFFF.
  song.instruments[1].data = {0x00, 0x80, 0x00, 0xC0, 0x00, 0x40, 0xFF, 0xFF, 0x00, 0x80, 0x00, 0xC0, 0x00, 0xC0, 0xFF, 0xFF};
  song.instruments[1].length = 4;
  song.instruments[1].flags = 4 | 2;
  song.patterns.push_back(playertest::PackRows({{0, {playertest::Event{0, 0x40, 1}, playertest::Event{1, 0x40, 2}}}}));
  ScratchDir dir;
  const std::vector<std::uint8_t> original = song.bytes();
  fixture::WriteFile(dir / "in.s3m", original);
  const std::vector<std::uint8_t> out = host::make::MakeModule(dir / "in.s3m", {{1, 2}});
  ASSERT_GE(out.size(), original.size());
  auto word = [&](std::size_t at) { return unsigned(out[at] | out[at + 1] << 8); };
  const std::size_t instruments = 96 + word(32);
  // Instrument 1 is now the converted one.
  const std::size_t rec = 16u * word(instruments);
  EXPECT_EQ(out[rec + 31] & 6, 0);
  const std::size_t data = 16u * (out[rec + 13] << 16 | word(rec + 14));
  ASSERT_LE(data + 4, out.size());
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + data, out.begin() + data + 4), (std::vector<std::uint8_t>{128, 192, 128, 255}));
  // The notes name the swapped numbers.
  const std::size_t pattern = 16u * word(instruments + 2 * word(34));
  EXPECT_EQ(out[pattern + 4], 2) << "channel 0's note names instrument 2 now";
  EXPECT_EQ(out[pattern + 7], 1);
  // Nothing else moved: the header past the fields the conversion owns is the original's.
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 42, original.begin()));

  fixture::WriteFile(dir / "out.s3m", out);
  dir.WritePictures();
  fs::rename(dir / "out.s3m", dir / "happo.s3m");
  for (const host::Finding& f : host::CheckShow(host::ShowSetup(dir.path()), false))
    EXPECT_EQ(f.text.find("16-bit"), std::string::npos) << f.text;
}

#ifdef RETRACE_MAKE
struct Ran {
  int status;
  std::string err;
};

Ran RunMake(const ScratchDir& dir, const std::string& args, const std::string& asUser = "") {
  const std::string command = asUser + RETRACE_MAKE + " " + args + " 2>" + (dir / "err").string();
  const int status = std::system(command.c_str());
  std::ifstream err(dir / "err");
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(std::istreambuf_iterator<char>(err), {})};
}

// Every bad input: one line with the reason, in the system's words where the system gave
// one, status 2, nothing written.
TEST(MakeProgram, ABadInputWritesNothing) {
  ScratchDir dir;
  fixture::WriteFile(dir / "not-a-picture.png", {1, 2, 3});
  fs::create_directory(dir / "folder");
  const std::string d = dir.path().string(), show = SHOWGEN_SHOW_DIR, out = " " + d + "/out.tga";
  const struct {
    std::string args, says;
  } bad[] = {
      {"picture " + d + "/not-a-picture.png" + out, "not-a-picture.png: "},
      {"picture " + d + "/missing.png" + out, "missing.png: No such file or directory"},
      {"picture " + d + "/folder" + out, "folder: Is a directory"},
      {"module " + d + "/not-a-picture.png" + out, "not an S3M module"},
      {"module " + d + "/folder" + out, "folder: Is a directory"},
      {"module " + show + "/happo.s3m" + out + " --effects 2=1", "--effects: 2 drives no effect"},
      {"show " + d + "/new --module " + show + "/happo.s3m --pictures a b c d", "a: No such file or directory"},
      {"show " + d + "/new --module " + d + "/folder --pictures a b c d", "folder: Is a directory"},
      {"show " + d + "/new --module " + show + "/happo.s3m --pictures " + show + "/e.tga " + d + "/folder " + show + "/e.tga " +
           show + "/e.tga",
       "folder: Is a directory"},
      {"frobnicate", "--help"},
  };
  for (const auto& [args, says] : bad) {
    const Ran r = RunMake(dir, args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.tga"));
    EXPECT_FALSE(fs::exists(dir / "new"));
  }
}

// A file the user may not read is said to be that, not missing, nor anything else.
TEST(MakeProgram, SaysAFileCannotBeReadInTheSystemsWords) {
  ScratchDir dir;
  fs::permissions(dir.path(), fs::perms::all, fs::perm_options::add);  // another user may enter
  fixture::WriteFile(dir / "locked.png", {1, 2, 3});
  fs::permissions(dir / "locked.png", fs::perms::owner_write);
  const std::string asOther = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups -- " : "";
  const Ran r = RunMake(dir, "picture " + (dir / "locked.png").string() + " /nonexistent/out.tga", asOther);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "retrace-make: " + (dir / "locked.png").string() + ": Permission denied\n");
}
#endif

}  // namespace
