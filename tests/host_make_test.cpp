// retrace-make: pictures from PNG and JPEG, modules the show can play, and whole shows.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "demo_fixtures.h"
#include "host/check/check.h"
#include "app/make/make.h"
#include "app/make/page.h"
#include "module_writers.h"
#include "player/s3m_format.h"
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

// Three instruments, each its own sample, struck in turn twice a pattern; fifteen orders at
// a fast tempo, so that a run of the show ends with the song.
playertest::Song Fitting3() {
  playertest::Song s;
  s.speed = 1;
  s.tempo = 255;
  for (int i = 0; i < 3; ++i) {
    s.instruments.push_back(playertest::Sample(500 + 100 * i, 40));
    for (std::size_t k = 0; k < s.instruments.back().data.size(); ++k)
      s.instruments.back().data[k] = static_cast<std::uint8_t>(16 * i + k % 7);
  }
  std::map<int, std::vector<playertest::Event>> rows;
  for (int r = 0; r < 6; ++r) rows[8 * r] = {playertest::Event{0, 0x40, 1 + r % 3}};
  s.patterns.push_back(playertest::PackRows(rows));
  s.orders = std::vector<std::uint8_t>(15, 0);
  s.orders.push_back(255);
  return s;
}

// A square stays square on the 4:3 screen (on the VGA's tall pixels: 1.2 times as wide as
// tall in stored pixels), the colours are the DAC's 6 bits, and black is colour 0.
TEST(MakePicture, ASquarePhotoFillsTheScreenAndStaysSquare) {
  ScratchDir dir;
  WritePng(dir / "square.png", 300, 300, [](int x, int y) {
    bool inside = x >= 100 && x < 200 && y >= 100 && y < 200;
    return inside ? std::array<std::uint8_t, 3>{255, 0, 0} : std::array<std::uint8_t, 3>{0, 0, 255};
  });
  const std::vector<std::uint8_t> tga = make::MakePicture(dir / "square.png");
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
  const std::vector<std::uint8_t> out = make::MakeModule(dir / "in.s3m", {{1, 2}});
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

// A made module as the loader reads it: each instrument's record and sample, and the
// instrument of every note in pattern order.
struct Made {
  explicit Made(const std::vector<std::uint8_t>& b) : bytes(b) {
    std::memcpy(&header, b.data(), sizeof header);
    for (unsigned n = 0; n < header.InstrumentCount; ++n) {
      const std::size_t at = 16u * word(InstrumentTableAt(header) + 2 * n);
      InstrumentHeader ins;
      std::memcpy(&ins, &b.at(at + sizeof ins - 1) - (sizeof ins - 1), sizeof ins);  // at() for the bounds
      records.push_back(ins);
    }
    for (unsigned p = 0; p < header.PatternCount; ++p) {
      const std::size_t at = 16u * word(PatternTableAt(header) + 2 * p), end = at + word(at);
      for (std::size_t i = at + 2; i < end;) {
        const unsigned what = b.at(i++);
        if (what & EntryNote) notes.push_back(b.at(i + 1)), i += 2;
        if (what & EntryVolume) i += 1;
        if (what & EntryCommand) i += 2;
      }
    }
  }
  unsigned word(std::size_t at) const { return bytes.at(at) | bytes.at(at + 1) << 8; }
  std::vector<std::uint8_t> sample(unsigned n) const {  // of instrument n, from 1
    const InstrumentHeader& ins = records.at(n - 1);
    if (ins.Kind != KindSampled) return {};
    return {bytes.begin() + SampleAt(ins), bytes.begin() + SampleAt(ins) + ins.Length};
  }

  std::vector<std::uint8_t> bytes;
  ModuleHeader header;
  std::vector<InstrumentHeader> records;
  std::vector<int> notes;
};

// Pairs that chain or cross each other each put their instrument in place, and an effect
// past the module's last instrument adds the slots it needs, empty: the rest keeps its
// samples, and the show strikes the effect with the instrument asked.
// --effects' pairs are whole numbers in range, not what a wrapped conversion makes of them.
TEST(MakeModule, EffectsPairsAreWholeNumbersInRange) {
  EXPECT_EQ(make::ParseEffects("1=5,7=2"), (std::map<int, int>{{1, 5}, {7, 2}}));
  EXPECT_EQ(make::ParseEffects("10=255"), (std::map<int, int>{{10, 255}}));
  EXPECT_EQ(make::ParseEffects(""), (std::map<int, int>{}));
  for (const char* bad : {"1=4294967301", "4294967297=5", "1=99999999999999999999", "1=0", "0=1", "1=-1", "1=256", "1=5,", "=5", "1=",
                          "1=5x", " 1=5", "1=5,7", "a=b", "1=2=3"}) {
    try {
      make::ParseEffects(bad);
      ADD_FAILURE() << bad << " was taken";
    } catch (const make::MakeError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("--effects takes pairs EFFECT=INSTRUMENT of whole numbers from 1 to 255", 0), 0u) << e.what();
    }
  }
}

TEST(MakeModule, EffectsPlaceTheirInstrumentsAndAddSlots) {
  playertest::Song song = Fitting3();
  ScratchDir dir;
  fixture::WriteFile(dir / "in.s3m", song.bytes());
  const Made before(song.bytes());
  ASSERT_EQ(before.notes, (std::vector<int>{1, 2, 3, 1, 2, 3}));

  const Made crossed(make::MakeModule(dir / "in.s3m", {{1, 3}, {3, 1}}));
  EXPECT_EQ(crossed.notes, (std::vector<int>{3, 2, 1, 3, 2, 1}));
  EXPECT_EQ(crossed.sample(1), before.sample(3));
  EXPECT_EQ(crossed.sample(3), before.sample(1));

  const Made chained(make::MakeModule(dir / "in.s3m", {{1, 3}, {3, 2}}));
  EXPECT_EQ(chained.notes, (std::vector<int>{2, 3, 1, 2, 3, 1}));
  EXPECT_EQ(chained.sample(1), before.sample(3));
  EXPECT_EQ(chained.sample(2), before.sample(1));
  EXPECT_EQ(chained.sample(3), before.sample(2));

  const std::vector<std::uint8_t> grown = make::MakeModule(dir / "in.s3m", {{10, 2}, {7, 1}});
  const Made slots(grown);
  ASSERT_EQ(slots.header.InstrumentCount, 10);
  EXPECT_EQ(slots.notes, (std::vector<int>{7, 10, 3, 7, 10, 3}));
  EXPECT_EQ(slots.sample(10), before.sample(2));
  EXPECT_EQ(slots.sample(7), before.sample(1));
  EXPECT_EQ(slots.sample(3), before.sample(3));
  for (unsigned n : {1u, 2u, 4u, 5u, 6u, 8u, 9u}) EXPECT_NE(slots.records.at(n - 1).Kind, KindSampled) << n;
  EXPECT_EQ(std::string(slots.bytes.begin(), slots.bytes.begin() + 28), std::string(before.bytes.begin(), before.bytes.begin() + 28));

  fixture::WriteFile(dir / "happo.s3m", grown);
  dir.WritePictures();
  bool told = false;
  for (const host::Finding& f : host::CheckShow(host::ShowSetup(dir.path()))) {
    EXPECT_EQ(f.text.find("cut short"), std::string::npos) << f.text;
    EXPECT_EQ(f.text.find("while loading"), std::string::npos) << f.text;
    if (f.text.find("the effects:") != std::string::npos) {
      told = true;
      EXPECT_NE(f.text.find("instrument 7 (zooms of the spiral) struck"), std::string::npos) << f.text;
      EXPECT_NE(f.text.find("instrument 10 (zooms of the landscape) struck 30 times"), std::string::npos) << f.text;
    }
  }
  EXPECT_TRUE(told);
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
      {"module " + d + "/not-a-picture.png" + out, "not-a-picture.png: neither an S3M nor a module"},
      {"module " + d + "/folder" + out, "folder: Is a directory"},
      {"module " + show + "/happo.s3m" + out + " --effects 2=1", "--effects: 2 drives no effect"},
      {"module " + show + "/happo.s3m" + out + " --effects 1=5,1=6", "effect 1 is given two instruments, 5 and 6"},
      {"module " + show + "/happo.s3m" + out + " --effects 1=2,3=2", "instrument 2 cannot drive both 1 and 3"},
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

namespace {

// Another format made an S3M, with the effects moved as for an S3M.
TEST(MakeModule, ConvertsOtherFormatsAndMovesTheirEffects) {
  ScratchDir dir;
  modwriter::Song song;
  song.orders = {0};
  for (int k = 0; k < 7; ++k) {
    modwriter::Instrument ins;
    ins.sample.data.assign(100 + 10 * k, static_cast<std::int16_t>(1000 * k));
    song.instruments.push_back(ins);
  }
  song.at(0, 0, 0) = modwriter::Cell{49, 7, -1, -1, 0};
  const std::vector<std::uint8_t> xm = modwriter::WriteXm(song);
  {
    std::ofstream out(dir / "tune.xm", std::ios::binary);
    out.write(reinterpret_cast<const char*>(xm.data()), static_cast<std::streamsize>(xm.size()));
  }
  std::vector<std::string> notes;
  const std::vector<std::uint8_t> s3m = make::MakeModule(dir / "tune.xm", {{1, 7}}, &notes);
  ModuleHeader h;
  ASSERT_GE(s3m.size(), sizeof h);
  std::memcpy(&h, s3m.data(), sizeof h);
  ASSERT_TRUE(IsS3mHeader(h));
  ASSERT_FALSE(notes.empty());
  EXPECT_NE(notes.front().find("converted from"), std::string::npos);
  // Instrument 7's 160-byte sample is instrument 1's now.
  InstrumentHeader first;
  const std::size_t at = 16u * (s3m[InstrumentTableAt(h)] | s3m[InstrumentTableAt(h) + 1] << 8);
  std::memcpy(&first, s3m.data() + at, sizeof first);
  EXPECT_EQ(first.Length, 160u);

  const std::vector<std::uint8_t> text(300, 'x');
  {
    std::ofstream out(dir / "notes.txt", std::ios::binary);
    out.write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(text.size()));
  }
  EXPECT_THROW(make::MakeModule(dir / "notes.txt"), make::MakeError);
}

}  // namespace

// A show published as one file: the page's style and scripts inside it, nothing in a script
// able to close its element, and what the scripts would fetch (the WebAssembly, the show's
// files) as base64 beside them; a folder that is not the page is named.
TEST(MakePage, OneFileHoldsThePageAndTheShow) {
  ScratchDir dir;
  const fs::path page = dir.path() / "page";
  fs::create_directories(page);
  auto text = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  for (const char* name : make::kPageFiles) fixture::WriteFile(page / name, text(std::string("/* ") + name + " */"));
  fixture::WriteFile(page / "index.html", text("<head><link rel=\"stylesheet\" href=\"retrace.css\"></head>\n"
                                               "<script src=\"retrace.js\"></script>\n<script src=\"page.js\"></script>\n"));
  fixture::WriteFile(page / "page.js", text("const end = '</script>'; // <!-- a comment\n"));
  fixture::WriteFile(page / "retrace.wasm", {0, 'a', 's', 'm', 1, 0, 0, 0});
  std::array<std::vector<std::uint8_t>, 5> show{text("M"), text("T1"), text("T22"), text("T333"), text("T4444")};

  const make::Page made = make::MakePage(page, show);
  EXPECT_EQ(made.files.size(), std::size(make::kPageFiles) + 5);
  EXPECT_EQ(made.files.at("show/happo.s3m"), show[0]);
  EXPECT_EQ(made.files.at("show/l\xc3\xb6yt\xc3\xb6.tga"), show[3]);
  const std::string& html = made.html;
  EXPECT_NE(html.find("<style>\n/* retrace.css */</style>"), std::string::npos);
  EXPECT_NE(html.find("/* retrace.js */"), std::string::npos);
  EXPECT_NE(html.find("const end = '<\\/script>'; // <\\!-- a comment"), std::string::npos);
  EXPECT_EQ(html.find("src=\"retrace.js\""), std::string::npos);
  EXPECT_NE(html.find("\"retrace.wasm\": \"AGFzbQEAAAA=\""), std::string::npos);    // base64, padded
  EXPECT_NE(html.find("\"show/e.tga\": \"VDIy\""), std::string::npos);             // "T22"
  EXPECT_NE(html.find("\"show/eludomi.tga\": \"VDQ0NDQ=\""), std::string::npos);   // "T4444"

  fs::remove(page / "own-show.js");
  try {
    make::MakePage(page, show);
    ADD_FAILURE() << "a folder without own-show.js taken for the page";
  } catch (const make::MakeError& e) {
    EXPECT_NE(std::string(e.what()).find("not the page's folder"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("own-show.js"), std::string::npos) << e.what();
  }
}
