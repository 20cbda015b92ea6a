// retrace-make picture on the pictures people have: every orientation a camera tags, CMYK,
// transparency, 16-bit, grey, palettes, every kind of TGA and the formats phones and the web
// hand out, each made by ImageMagick from one upright sRGB picture and fitted as that is.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "demo_fixtures.h"
#include "host/files/input_file.h"
#include "app/make/make.h"
#include "host/picture/picture.h"
#include "host_tools.h"

namespace {

namespace fs = std::filesystem;
using fixture::ScratchDir;
using make::Fit;
using make::MakePicture;

bool Convert(const std::string& args) { return std::system(("convert " + args + " 2>/dev/null").c_str()) == 0; }

std::vector<std::uint8_t> Bytes(const fs::path& p) {
  std::vector<std::uint8_t> bytes;
  EXPECT_FALSE(host::ReadInput(p, bytes, SIZE_MAX, host::kPictureInput)) << p;
  return bytes;
}

// A made picture's 320x200 pixels as the DAC shows them, 3 bytes each, top row first.
std::vector<int> Shown(const std::vector<std::uint8_t>& tga) {
  std::vector<int> rgb;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      const std::uint8_t index = tga.at(786 + 320 * (199 - y) + x);
      for (int c = 2; c >= 0; --c) rgb.push_back(tga[18 + 3 * index + c] * 255 / 252);
    }
  return rgb;
}

double Psnr(const std::vector<int>& a, const std::vector<int>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / std::max(sum, 1.0));
}

// The camera's orientation tag as the first segment of a JPEG: an EXIF block of one entry.
void TagOrientation(const fs::path& jpeg, int orientation) {
  std::vector<std::uint8_t> b = Bytes(jpeg);
  ASSERT_TRUE(b.size() > 2 && b[0] == 0xFF && b[1] == 0xD8);
  const std::vector<std::uint8_t> exif = {0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                                          1,    0,    0x12, 1, 3, 0, 1, 0, 0, 0, static_cast<std::uint8_t>(orientation),
                                          0,    0,    0,    0, 0, 0, 0};
  b.insert(b.begin() + 2, exif.begin(), exif.end());
  fixture::WriteFile(jpeg, b);
}

class PeoplesPictures : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveProgram("convert")) GTEST_SKIP() << "needs ImageMagick's convert";
    // Upright and lopsided, so that any turn or mirror shows: four colours of quadrant, a
    // gradient across, a bar near the top left.
    ASSERT_TRUE(Convert("-size 400x300 gradient:white-black -rotate 90 -resize 400x300! "
                        "\\( \\( -size 200x150 xc:'#d02020' xc:'#20a040' +append \\) "
                        "\\( -size 200x150 xc:'#2040d0' xc:'#e0c030' +append \\) -append \\) -compose multiply -composite "
                        "-fill '#f0f0f0' -draw 'rectangle 30,20 170,50' -colorspace sRGB PNG24:" +
                        (dir / "upright.png").string()));
    reference = Shown(MakePicture(dir / "upright.png"));
  }
  fs::path at(const std::string& name) const { return dir / name; }

  ScratchDir dir;
  std::vector<int> reference;
};

// Fitted as the upright picture is: within a few dB of it (two quantisations of one picture
// differ by their dithering), and far from it turned or mirrored.
TEST_F(PeoplesPictures, EachFittedAsTheUprightPicture) {
  const std::string up = at("upright.png").string();
  struct Case {
    std::string name, convert;  // the arguments that make it from the upright picture
    int orientation = 0;        // the JPEG's orientation tag
    std::string first = "";     // what is done to the upright picture first, the reference's too
    std::string seen = "";      // what is done to the reference alone: how it should look
  };
  // Transparent at the left, half so in the middle, opaque at the right; seen on black.
  const std::string mask = "\\( -size 100x300 xc:black xc:gray50 -size 200x300 xc:white +append \\)";
  const std::string alpha = mask + " -alpha off -compose copy_opacity -composite", onBlack = mask + " -compose multiply -composite";
  std::vector<Case> cases;
  const char* stored[9] = {"", "", "-flop", "-rotate 180", "-flip", "-transpose", "-rotate 270", "-transverse", "-rotate 90"};
  for (int n = 1; n <= 8; ++n) cases.push_back({"orientation" + std::to_string(n) + ".jpg", std::string(stored[n]) + " -quality 95", n});
  cases.push_back({"orientation6.tif", "-rotate 270 -orient RightTop"});
  cases.push_back({"cmyk.jpg", "-colorspace CMYK -quality 95"});
  cases.push_back({"deep.png", "-depth 16"});
  cases.push_back({"deep.tif", "-depth 16"});
  cases.push_back({"alpha.png", alpha, 0, "", onBlack});
  cases.push_back({"alpha16.png", alpha + " -depth 16", 0, "", onBlack});
  cases.push_back({"greyalpha.png", alpha, 0, "-colorspace Gray", onBlack});
  // ImageMagick stores a TGA's rows as they are in memory and marks them by the picture's
  // orientation: flipped first, they are a true bottom-up TGA.
  cases.push_back({"truecolour.tga", "-flip -orient BottomLeft -compress None"});
  cases.push_back({"rle.tga", "-flip -orient BottomLeft -compress RLE"});
  cases.push_back({"alpha.tga", alpha + " -flip -orient BottomLeft", 0, "", onBlack});
  cases.push_back({"topdown.tga", "-orient TopLeft -compress None"});
  cases.push_back({"grey.tga", "-flip -orient BottomLeft", 0, "-colorspace Gray"});
  cases.push_back({"colourmapped.tga", "-flip -orient BottomLeft -type Palette", 0, "-colors 256"});
  cases.push_back({"grey.png", "", 0, "-colorspace Gray"});
  cases.push_back({"grey16.png", "-depth 16", 0, "-colorspace Gray"});
  cases.push_back({"grey.jpg", "-quality 95", 0, "-colorspace Gray"});
  cases.push_back({"palette.png", "-type Palette", 0, "-colors 200"});
  cases.push_back({"photo.gif", "", 0, "-colors 256"});
  cases.push_back({"lossless.webp", "-define webp:lossless=true"});
  cases.push_back({"photo.webp", "-quality 90"});
  cases.push_back({"photo.heic", "-quality 90"});
  cases.push_back({"photo.bmp", ""});
  cases.push_back({"photo.tif", ""});
  cases.push_back({"large.jpg", "-filter box -resize 1000% -quality 95"});  // shrunk in two steps
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool own = !c.first.empty() || !c.seen.empty();
    if (!Convert(up + " " + c.first + " " + c.convert + " " + at(c.name).string()) ||
        (own && !Convert(up + " " + c.first + " " + c.seen + " PNG24:" + at("reference.png").string()))) {
      ADD_FAILURE() << "ImageMagick cannot write " << c.name;
      continue;
    }
    const std::vector<int> wanted = own ? Shown(MakePicture(at("reference.png"))) : reference;
    if (c.orientation > 1) {
      EXPECT_LT(Psnr(Shown(MakePicture(at(c.name))), wanted), 20) << "untagged, it is turned or mirrored";
    }
    if (c.orientation) TagOrientation(at(c.name), c.orientation);
    EXPECT_GT(Psnr(Shown(MakePicture(at(c.name))), wanted), 28);
  }
}

// A 24-bit TGA written by the format's own layout: rows from the bottom up (descriptor 0x00,
// as GIMP and most programs write) or from the top down (0x20).
std::vector<std::uint8_t> Tga(const std::vector<std::uint8_t>& rgb, int w, int h, bool topDown) {
  std::vector<std::uint8_t> b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
                                 static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8), 24, static_cast<std::uint8_t>(topDown ? 0x20 : 0)};
  for (int row = 0; row < h; ++row) {
    const int y = topDown ? row : h - 1 - row;
    for (int x = 0; x < w; ++x)
      for (int c = 2; c >= 0; --c) b.push_back(rgb[(static_cast<std::size_t>(y) * w + x) * 3 + c]);
  }
  return b;
}

// An uncompressed TIFF of `samples` 8-bit samples a pixel, grey (photometric 1): the first
// sample is the grey, the others unspecified extra samples, or left undeclared.
std::vector<std::uint8_t> GreyTiff(const std::vector<std::uint8_t>& grey, int w, int h, int samples, bool declareExtras) {
  std::vector<std::array<std::uint32_t, 4>> tags = {{256, 3, 1, static_cast<std::uint32_t>(w)}, {257, 3, 1, static_cast<std::uint32_t>(h)},
                                                    {258, 3, static_cast<std::uint32_t>(samples), 0}, {259, 3, 1, 1}, {262, 3, 1, 1},
                                                    {273, 4, 1, 0}, {277, 3, 1, static_cast<std::uint32_t>(samples)},
                                                    {278, 3, 1, static_cast<std::uint32_t>(h)},
                                                    {279, 4, 1, static_cast<std::uint32_t>(grey.size() * samples)}, {284, 3, 1, 1}};
  if (declareExtras) tags.push_back({338, 3, static_cast<std::uint32_t>(samples - 1), 0});
  std::vector<std::uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto le = [&b](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const std::uint32_t arrays = 8 + 2 + 12 * static_cast<std::uint32_t>(tags.size()) + 4;  // bits, then extras, then pixels
  const std::uint32_t extras = arrays + 2 * samples, pixels = extras + 2 * samples;
  le(static_cast<std::uint32_t>(tags.size()), 2);
  for (auto [tag, type, count, value] : tags) {
    le(tag, 2), le(type, 2), le(count, 4);
    if (tag == 258 && samples > 2) le(arrays, 4);
    else if (tag == 258) le(8 | (samples == 2 ? 8 << 16 : 0), 4);
    else if (tag == 338 && samples > 3) le(extras, 4);
    else if (tag == 273) le(pixels, 4);
    else if (type == 3) le(value, 2), le(0, 2);
    else le(value, 4);
  }
  le(0, 4);
  for (int i = 0; i < samples; ++i) le(8, 2);
  for (int i = 0; i < samples; ++i) le(0, 2);
  for (std::uint8_t v : grey)
    for (int i = 0; i < samples; ++i) b.push_back(v);
  return b;
}

// Pictures laid out by hand, free of any one program's habits: a TGA's rows follow its
// origin, and a grey TIFF with extra samples stays grey (older ImageMagick, under libvips,
// hands its grey TGAs over so: taken for B_W, one extra band became alpha and darkened it).
// Its warnings (undeclared extra samples, one for each strip read) are said once, in words.
TEST_F(PeoplesPictures, TgaOriginsAndGreyWithExtraSamples) {
  ASSERT_TRUE(Convert(at("upright.png").string() + " -depth 8 rgb:" + at("upright.rgb").string()));
  ASSERT_TRUE(Convert(at("upright.png").string() + " -colorspace Gray -depth 8 gray:" + at("grey.raw").string()));
  ASSERT_TRUE(Convert(at("upright.png").string() + " -colorspace Gray PNG24:" + at("grey.png").string()));
  const std::vector<std::uint8_t> rgb = Bytes(at("upright.rgb")), grey = Bytes(at("grey.raw"));
  ASSERT_EQ(rgb.size(), 400u * 300 * 3);
  ASSERT_EQ(grey.size(), 400u * 300);
  const std::vector<int> greyReference = Shown(MakePicture(at("grey.png")));
  fixture::WriteFile(at("bottomup.tga"), Tga(rgb, 400, 300, false));
  fixture::WriteFile(at("topdown.tga"), Tga(rgb, 400, 300, true));
  EXPECT_GT(Psnr(Shown(MakePicture(at("bottomup.tga"))), reference), 28);
  EXPECT_GT(Psnr(Shown(MakePicture(at("topdown.tga"))), reference), 28);
  for (int samples : {3, 4}) {
    SCOPED_TRACE(samples);
    fixture::WriteFile(at("grey.tif"), GreyTiff(grey, 400, 300, samples, true));
    std::vector<std::string> notes;
    EXPECT_GT(Psnr(Shown(MakePicture(at("grey.tif"), Fit::Letterbox, &notes)), greyReference), 28);
    EXPECT_TRUE(notes.empty()) << notes.front();
  }
  fixture::WriteFile(at("undeclared.tif"), GreyTiff(grey, 400, 300, 3, false));
  std::vector<std::string> notes;
  testing::internal::CaptureStderr();
  const std::vector<int> shown = Shown(MakePicture(at("undeclared.tif"), Fit::Letterbox, &notes));
  const std::string raw = testing::internal::GetCapturedStderr();
  EXPECT_EQ(raw, "");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].rfind(at("undeclared.tif").string() + ": read despite a fault in the file: ", 0), 0u) << notes[0];
  EXPECT_GT(Psnr(shown, greyReference), 28);
}

// A picture cut short is refused, every time: libvips's thread pool could take one as whole
// on one run and not on another.
TEST_F(PeoplesPictures, ACutPictureIsRefusedEveryTime) {
  ASSERT_TRUE(Convert(at("upright.png").string() + " -resize 24x96! -depth 16 PNG48:" + at("deep.png").string()));
  std::vector<std::uint8_t> b = Bytes(at("deep.png"));
  b.resize(b.size() * 2 / 3);
  fixture::WriteFile(at("cut.png"), b);
  for (int run = 0; run < 12; ++run) EXPECT_THROW(MakePicture(at("cut.png")), make::MakeError) << run;
}

// Letterboxed, a wide picture is whole with black above and below; cropped, it fills the
// screen and loses its sides evenly.
TEST_F(PeoplesPictures, LetterboxedOrCropped) {
  ASSERT_TRUE(Convert("-size 160x240 xc:red xc:lime xc:blue +append " + at("wide.png").string()));  // 2:1
  auto colour = [](const std::vector<int>& rgb, int x, int y) {
    const int* p = &rgb[(static_cast<std::size_t>(y) * 320 + x) * 3];
    return std::array{p[0] > 128, p[1] > 128, p[2] > 128};
  };
  using C = std::array<bool, 3>;
  const std::vector<int> boxed = Shown(MakePicture(at("wide.png"), Fit::Letterbox));
  EXPECT_EQ(colour(boxed, 160, 10), (C{false, false, false}));
  EXPECT_EQ(colour(boxed, 160, 100), (C{false, true, false}));
  EXPECT_EQ(colour(boxed, 2, 100), (C{true, false, false}));
  EXPECT_EQ(colour(boxed, 160, 190), (C{false, false, false}));
  const std::vector<int> cropped = Shown(MakePicture(at("wide.png"), Fit::Crop));
  // 4:3 of the 2:1 picture is its middle two thirds: a quarter of the screen red, a half green.
  for (int y : {0, 100, 199}) {
    EXPECT_EQ(colour(cropped, 2, y), (C{true, false, false})) << y;
    EXPECT_EQ(colour(cropped, 76, y), (C{true, false, false})) << y;
    EXPECT_EQ(colour(cropped, 84, y), (C{false, true, false})) << y;
    EXPECT_EQ(colour(cropped, 236, y), (C{false, true, false})) << y;
    EXPECT_EQ(colour(cropped, 317, y), (C{false, false, true})) << y;
  }
}

}  // namespace

// The page shrinks a large picture with the shared code where retrace-make has libvips do
// it as it reads: the two agree to the level, at every whole factor.
TEST(PictureShrink, AsLibvipsShrinks) {
  ASSERT_EQ(vips_init("retrace-tests"), 0);
  host::picture::Rgb in{61, 47, {}};
  std::uint32_t noise = 1;
  for (int i = 0; i < 3 * in.width * in.height; ++i) in.pixels.push_back(static_cast<std::uint8_t>((noise = noise * 1664525u + 1013904223u) >> 24));
  for (int factor : {2, 3, 4, 7}) {
    VipsImage* image = vips_image_new_from_memory(in.pixels.data(), in.pixels.size(), in.width, in.height, 3, VIPS_FORMAT_UCHAR);
    VipsImage *cropped = nullptr, *shrunk = nullptr;
    ASSERT_EQ(vips_crop(image, &cropped, 0, 0, in.width / factor * factor, in.height / factor * factor, nullptr), 0);
    ASSERT_EQ(vips_shrink(cropped, &shrunk, factor, factor, nullptr), 0);
    std::size_t size = 0;
    auto* bytes = static_cast<std::uint8_t*>(vips_image_write_to_memory(shrunk, &size));
    const host::picture::Rgb ours = host::picture::Shrunk(in, factor);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + size), ours.pixels) << "factor " << factor;
    EXPECT_EQ(ours.width, vips_image_get_width(shrunk));
    g_free(bytes);
    g_object_unref(shrunk);
    g_object_unref(cropped);
    g_object_unref(image);
  }
}
