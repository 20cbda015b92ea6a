// retrace-record as a user runs it: the built program on a scratch directory.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "demo_fixtures.h"
#include "host/capture/outputs.h"
#include "host/capture/video_encoder.h"
#include "app/window/scaler.h"
#include "host_tools.h"
#include "player_fixture.h"
#include "trace_reader.h"

namespace {

namespace fs = std::filesystem;
using fixture::ScratchDir;

// Runs the built recorder through the shell on scratch directories and judges it by what it leaves
// behind: exit status, console text, trace, PNG frames, WAV and video. Record gathers the status
// and both console streams into a Ran; the other results are read back from disk with ReadTrace,
// Slurp, ReadWav and libpng. Expected values are worked out here, for instance as the CRC of a
// screen drawn by a reference routine. Two tests on colours skip the program and call the capture
// and window code directly with a made-up frame.
struct Ran {
  int status;
  std::string out, err;
};

// Binary mode keeps PNG, WAV and video bytes as they are. A file that cannot be opened reads as an
// empty string, so two absent files would compare equal; a test that compares files needs another
// check that they exist.
std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs the recorder with the scratch directory as its working directory's neighbour.
Ran Record(const ScratchDir& dir, const std::string& args) {
  fs::path out = dir / "stdout", err = dir / "stderr";
  // The arguments go to the shell unquoted, so the paths in them must hold no spaces or shell
  // characters.
  std::string command = std::string(RETRACE_RECORD) + " " + args + " >" + out.string() + " 2>" + err.string();
  int raw = std::system(command.c_str());
  // If the shell did not exit normally the status is -1, which no test expects. Both streams are
  // read here, before their files go.
  Ran r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out), Slurp(err)};
  // The two files lie in the scratch directory itself, so they must be gone before a test compares
  // its listing from before and after a run.
  fs::remove(out);
  fs::remove(err);
  return r;
}

// Eight lower-case digits with leading zeros, because the trace's checksums are compared as text.
std::string Hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

std::uint32_t Crc(const std::uint8_t* data, std::size_t n) {
  return static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), data, static_cast<uInt>(n)));
}

TEST(RecordRun, TraceFollowsTheShowFrameByFrame) {
  // No happo.s3m is put in the directory, which gives the one line expected on standard error and
  // holds the show at order 0 for the whole run. Two keys are asked for, at 3 and 5 seconds, and
  // the first one ends it.
  ScratchDir dir;
  dir.WritePictures();
  Ran r = Record(dir, "--dir " + dir.path().string() + " --seconds 3 --key-at 5 --trace " + (dir / "t.jsonl").string() +
                          " --quiet");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "retrace-record: " + (dir / "happo.s3m").string() + ": missing: the show plays in silence\n");
  EXPECT_EQ(r.out, "");  // a key ended the show: no sign-off
  std::vector<Event> ev = ReadTrace(dir / "t.jsonl");
  ASSERT_GT(ev.size(), 3u);
  EXPECT_EQ(ev.front().at("ev"), "start");
  EXPECT_EQ(ev.front().at("tick"), "0");
  EXPECT_EQ(ev.front().at("card"), "0x240");
  EXPECT_EQ(ev.back().at("ev"), "end");
  EXPECT_EQ(ev.back().at("code"), "0");

  // Picture 2 as the show loads it, and its palette as the colour registers get it.
  std::vector<std::uint8_t> file = fixture::NumberedPicture(2), page(65536, 0), dac;
  // The picture file has 18 bytes of header and 768 of palette, so its pixels start at 786. Its
  // rows run from the bottom up: screen row 0 comes from file row 199. The page's last 1536 bytes
  // stay zero.
  for (int y = 0; y < 200; ++y) std::copy_n(&file[786 + 320 * (199 - y)], 320, &page[320 * y]);
  // Palette entries are stored blue, green, red, hence the order 2, 1, 0. Dropping two bits turns
  // 8-bit values into the DAC's 6 bits, 255 into 63.
  for (int i = 0; i < 256; ++i)
    for (int c : {2, 1, 0}) dac.push_back(static_cast<std::uint8_t>(file[18 + 3 * i + c] >> 2));
  const std::string dacOfPicture2 = Hex(Crc(dac.data(), dac.size()));

  int keys = 0, displays = 0, draws = 0;
  // Ticks are not negative, so -1 stands for no display seen yet.
  double lastDisplayTick = -1, firstDisplayTick = -1;
  std::string firstTime;
  for (std::size_t i = 0; i < ev.size(); ++i) {
    const Event& e = ev[i];
    const std::string& kind = e.at("ev");
    if (kind == "key") {
      ++keys;
      // Ticks count the PC timer's 1193182 Hz clock, so the key at 3 seconds falls at tick
      // 3579546, give or take one.
      EXPECT_NEAR(std::stod(e.at("tick")), 3 * 1193182.0, 1);
    } else if (kind == "display") {
      // The displays must be numbered from 0 without a gap; the count moves on inside the
      // assertion.
      ASSERT_EQ(std::stoi(e.at("k")), displays++);
      double tick = std::stod(e.at("tick"));
      if (firstDisplayTick < 0) firstDisplayTick = tick;
      lastDisplayTick = tick;
    } else if (kind == "frame") {
      // Each callback is followed by its draw, for the same count and clock.
      ASSERT_LT(i + 1, ev.size());
      const Event& d = ev[i + 1];
      ASSERT_EQ(d.at("ev"), "draw");
      if (firstTime.empty()) firstTime = e.at("time");
      EXPECT_EQ(d.at("n"), e.at("n"));
      EXPECT_EQ(d.at("time"), e.at("time"));
      EXPECT_EQ(e.at("order"), "0");
      EXPECT_EQ(e.at("mode"), "2");
      EXPECT_EQ(e.at("picture"), "2");
      EXPECT_EQ(e.at("palette"), "2");
      EXPECT_EQ(e.at("rotation"), "0");
      EXPECT_EQ(e.at("flash"), "false");
      EXPECT_EQ(e.at("dac"), dacOfPicture2);
    } else if (kind == "draw") {
      ++draws;
      const double t = std::stod(e.at("time"));
      // The show's clock moves 0.7 for each count. The allowance is for the difference between
      // multiplying here and whatever rounding the show's own sum has gathered.
      EXPECT_NEAR(t, 0.7 * std::stoi(e.at("n")), 1e-9);
      const std::int32_t sx = std::stoi(e.at("stepX")), sy = std::stoi(e.at("stepY"));
      // The sine swings the horizontal step between 0 and 70000 and the vertical one between 0 and
      // 90000. At count 1 the time is 0.7, the sine of 0.49 is about 0.4706, and the horizontal
      // step comes to 51472.
      EXPECT_EQ(sx, std::lround(35000 * std::sin(t * t) + 35000));
      EXPECT_EQ(sy, std::lround(45000 * std::sin(t * t * 1.236156) + 45000));
      std::vector<std::uint8_t> screen(64000);
      // The screen is drawn again from the picture and the traced steps, so a single wrong pixel
      // in the recorder's screen changes the checksum. The assertion stops at the first draw that
      // differs, as later ones would repeat the failure.
      fixture::ReferenceDrawZoom(page.data(), sx, sy, screen.data());
      ASSERT_EQ(e.at("screen"), Hex(Crc(screen.data(), screen.size()))) << "draw " << e.at("n");
    }
  }
  EXPECT_EQ(keys, 1);  // the second key comes after the end
  // Three seconds at about 70 frames a second make 210, which leaves some twenty frames of slack.
  EXPECT_GT(draws, 190);
  // The number of intervals is one less than the number of displays. The rate expected is VGA's
  // 25175000 Hz pixel clock over 800 by 449 dots, about 70.086.
  const double rate = (displays - 1) / ((lastDisplayTick - firstDisplayTick) / 1193182.0);
  EXPECT_NEAR(rate, 70.086, 0.01);
  EXPECT_EQ(firstTime, "0.69999999999999996");  // 17 significant digits read back exactly
}

TEST(RecordRun, AShowThatPlaysToItsEndTracesItsRowsAndNotes) {
  ScratchDir dir;
  dir.WritePictures();
  const playertest::Song song =
      playertest::FastSong(playertest::PackRows({{5, {playertest::Event{2, 0x40, 7, 33}}}}), 16, 10, playertest::Sample());
  fixture::WriteFile(dir / "happo.s3m", song.bytes());
  // With neither --seconds nor a key the show runs to its own end, and without --quiet its closing
  // text reaches standard output.
  Ran r = Record(dir, "--dir " + dir.path().string() + " --card none --trace " + (dir / "t.jsonl").string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Retrace: a real-time show for VGA and wavetable sound.\n"
            "Copyright (C) 2026 the Retrace authors. All rights reserved.\n");
  int rows = 0, notes = 0;
  std::string lastOrder;
  std::vector<Event> ev = ReadTrace(dir / "t.jsonl");
  EXPECT_EQ(ev.front().at("card"), "null");
  for (const Event& e : ev) {
    if (e.at("ev") == "row") {
      ++rows;
      EXPECT_EQ(e.at("pattern"), "0");
      ASSERT_TRUE(e.count("order") && e.count("row"));
    } else if (e.at("ev") == "note") {
      ++notes;
      EXPECT_EQ(e.at("channel"), "2");
      EXPECT_EQ(e.at("instrument"), "7");
      EXPECT_EQ(e.at("volume"), "33");
      for (const char* k : {"voice", "freq", "start", "loopStart", "end", "loop"}) EXPECT_TRUE(e.count(k)) << k;
    } else if (e.at("ev") == "frame") {
      lastOrder = e.at("order");
    }
  }
  EXPECT_GE(rows, 15 * 64);
  // The single note sits at row 5 of the pattern, so orders 0 to 14 give one each.
  EXPECT_EQ(notes, 15);  // the show ends within a frame of order 15, before its row 5
  EXPECT_EQ(lastOrder, "15");
}

TEST(RecordRun, FramesAreOnePngPerDisplayedFrame) {
  ScratchDir dir;
  dir.WritePictures();
  fs::path frames = dir / "frames";  // created by the recorder
  // The trace of the same run tells how many frames were displayed, which is the number of PNG
  // files to expect.
  Ran r = Record(dir, "--dir " + dir.path().string() + " --seconds 0.5 --quiet --frames " + frames.string() + " --trace " +
                          (dir / "t.jsonl").string());
  ASSERT_EQ(r.status, 0) << r.err;
  int displays = 0;
  for (const Event& e : ReadTrace(dir / "t.jsonl")) displays += e.at("ev") == "display";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(frames)) names.push_back(entry.path().filename().string());
  // Directory order is unspecified. The six-digit numbers make the order of the names the order of
  // the frames.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(static_cast<int>(names.size()), displays);
  EXPECT_EQ(names.front(), "frame-000000.png");
  char last[32];
  std::snprintf(last, sizeof last, "frame-%06d.png", displays - 1);
  EXPECT_EQ(names.back(), last);
  std::string png = Slurp(frames / names.back());
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // After the 8-byte signature and the header chunk's length and type, the width and height stand
  // at 16 and 20, high byte first: 0x140 is 320 and 0xC8 is 200. The explicit length of 8 is
  // needed because the literal holds zero bytes.
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x01\x40\0\0\0\xC8", 8));  // 320 x 200
  EXPECT_EQ(png[24], 8);   // bits per channel
  EXPECT_EQ(png[25], 2);   // RGB
}

// A frame of known colour indices and DAC values, through the PNG writer and back.
TEST(RecordRun, PngHoldsTheDacColoursScaledToEightBits) {
  ScratchDir dir;
  std::vector<std::uint8_t> pixels(64000);
  for (int i = 0; i < 64000; ++i) pixels[i] = static_cast<std::uint8_t>(i % 4);
  std::array<std::uint8_t, 768> dac{};
  const std::uint8_t colours[4][3] = {{0, 0, 0}, {63, 32, 1}, {21, 42, 63}, {10, 20, 30}};
  for (int c = 0; c < 4; ++c) std::copy_n(colours[c], 3, &dac[3 * c]);
  // The frame points at the pixels and the palette, so both must outlive the call that writes it.
  pc::Frame frame{0, 0, 0x13, pixels.data(), &dac};
  std::FILE* f = std::fopen((dir / "one.png").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(host::capture::WritePng(f, frame), "");
  // Closing flushes what the C library still buffers; the file must be whole before libpng opens
  // it by name.
  std::fclose(f);

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir / "one.png").c_str()));
  ASSERT_EQ(image.width, 320u);
  ASSERT_EQ(image.height, 200u);
  // The format has to be set between the two libpng calls and before the buffer is sized, since
  // PNG_IMAGE_SIZE depends on it.
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  // Full scale 63 becomes 255, and 32 becomes 129.52, rounded to 130.
  auto scaled = [](int v) { return static_cast<int>(std::lround(v * 255.0 / 63)); };
  for (int i = 0; i < 64000; ++i)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(rgb[3 * i + c], scaled(colours[i % 4][c])) << i;
}

// Every output turns the DAC's 6 bits into 8 the same way, rounded from full scale: the
// PNG frames, the video's frames and the window's colours, over all 64 levels (11 to 15 and
// 48 to 52 among them, where shifting the bits up would come out one off).
TEST(Colours, EveryOutputShowsADacLevelAsTheSameEightBits) {
  std::array<std::uint8_t, 768> dac{};
  // Green runs down while red and blue run up, so all three channels pass through the 64 levels
  // and green cannot be mistaken for a neighbour.
  for (int v = 0; v < 64; ++v) {
    dac[3 * v] = static_cast<std::uint8_t>(v);
    dac[3 * v + 1] = static_cast<std::uint8_t>(63 - v);
    dac[3 * v + 2] = static_cast<std::uint8_t>(v);
  }
  std::vector<std::uint8_t> pixels(64000);
  for (int i = 0; i < 64000; ++i) pixels[i] = static_cast<std::uint8_t>(i % 64);
  const pc::Frame frame{0, 0, 0x13, pixels.data(), &dac};
  // Level 11 gives 44.52 and so 45, where repeating the top bits would give 44; level 48 gives
  // 194, where it would give 195.
  auto want = [&](int index, int c) { return static_cast<int>(std::lround(dac[3 * index + c] * 255.0 / 63)); };

  ScratchDir dir;
  std::FILE* f = std::fopen((dir / "levels.png").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(host::capture::WritePng(f, frame), "");
  std::fclose(f);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir / "levels.png").c_str()));
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> png(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, png.data(), 0, nullptr));

  std::vector<std::uint8_t> video(host::capture::kFrameBytes);
  host::capture::FrameToRgb(frame, video.data());

  window::Picture picture;
  picture.mode = 0x13;
  std::copy(pixels.begin(), pixels.end(), picture.pixels.begin());
  picture.dac = dac;
  const auto lut = window::Colours(picture);

  // Pixel i has colour index i for the first 64 pixels, so one index serves the PNG, the video
  // frame and the window's table.
  for (int i = 0; i < 64; ++i) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(png[3 * i + c], want(i, c)) << "PNG, level " << int(dac[3 * i + c]);
      EXPECT_EQ(video[3 * i + c], want(i, c)) << "video, level " << int(dac[3 * i + c]);
      // The window's table packs a colour into one number, with red in bits 16 to 23, green in 8
      // to 15 and blue in 0 to 7.
      EXPECT_EQ(lut[i] >> (16 - 8 * c) & 0xFF, static_cast<std::uint32_t>(want(i, c))) << "window, level " << int(dac[3 * i + c]);
    }
  }
}

// The show ends while loading as on the PC (the trace's end says 0), and the recorder says
// which file and why, before and after, with a status of its own.
TEST(RecordRun, TheShowsOwnFailureEndsAsTheShowEndsAndIsSaid) {
  ScratchDir dir;
  dir.WritePictures(2);  // no "e.tga"
  Ran r = Record(dir, "--dir " + dir.path().string() + " --quiet --trace " + (dir / "t.jsonl").string());
  // Status 1 sets the show's own failure apart from the recorder's errors, which give 2, while the
  // trace still ends with code 0.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string picture = (dir / "e.tga").string();
  EXPECT_NE(r.err.find("retrace-record: " + picture + ": missing: the show will end while loading\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("retrace-record: the show ended while loading: " + picture + " cannot be opened: No such file or directory"),
            std::string::npos) << r.err;
  std::vector<Event> ev = ReadTrace(dir / "t.jsonl");
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev.front().at("ev"), "start");
  EXPECT_EQ(ev.back().at("ev"), "end");
  EXPECT_EQ(ev.back().at("code"), "0");
  for (const Event& e : ev) EXPECT_NE(e.at("ev"), "frame");
}

TEST(RecordRun, RecorderErrorsGiveOneLineAndStatusTwoAndLeaveNothing) {
  ScratchDir dir;
  dir.WritePictures();
  fs::copy_file(fs::path(SHOWGEN_SHOW_DIR) / "happo.s3m", dir / "happo.s3m");  // a show with nothing to say of itself
  // This file is named as the trace in a case that then fails on its frames folder, so it shows
  // whether an existing output survives a refused run.
  fixture::WriteFile(dir / "old.jsonl", {'o', 'l', 'd', '\n'});
  const std::string show = " --dir " + dir.path().string() + " --seconds 1 --quiet";
  const std::vector<std::string> cases = {
      "--frobnicate",
      "--card 0x245",
      "--seconds",
      "--dir " + (dir / "nowhere").string() + " --trace " + (dir / "t.jsonl").string(),
      show,  // nothing asked to be written
      show + " --trace " + (dir / "nowhere" / "t.jsonl").string(),
      show + " --trace " + dir.path().string(),
      show + " --trace " + (dir / "t.jsonl").string() + " --frames " + (dir / "nowhere" / "frames").string(),
      show + " --trace " + (dir / "old.jsonl").string() + " --frames " + (dir / "e.tga").string(),
      show + " --frames " + (dir / "frames").string() + " --trace /dev/full",  // fails while the show runs
      show + " --wav " + (dir / "nowhere" / "s.wav").string(),
      show + " --wav " + dir.path().string(),
      show + " --wav /dev/full",
      show + " --video " + (dir / "nowhere" / "s.mp4").string(),
  };
  // Taken once, after the set-up. The cases share the directory, so a file left by one would show
  // in its own comparison and in those after it. Names alone are compared here; the old trace's
  // content is checked at the end.
  std::vector<std::string> before;
  for (const auto& e : fs::directory_iterator(dir.path())) before.push_back(e.path().filename().string());
  std::sort(before.begin(), before.end());
  for (const std::string& args : cases) {
    Ran r = Record(dir, args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_TRUE(r.err.starts_with("retrace-record: ")) << args << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
    std::vector<std::string> after;
    for (const auto& e : fs::directory_iterator(dir.path())) after.push_back(e.path().filename().string());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before) << args;
  }
  EXPECT_EQ(Slurp(dir / "old.jsonl"), "old\n");
}

// A file this user may not write is refused as a shell's redirection would refuse it, though
// the folder lets anyone replace it: left as it was, nothing beside it. Root may write any
// file, so as root the recorder runs as nobody.
TEST(RecordRun, AFileThisUserMayNotWriteStaysAsItWas) {
  std::string as;
  if (::geteuid() == 0) {
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "runs as root and has no setpriv to be another user";
    as = "setpriv --reuid 65534 --regid 65534 --clear-groups ";
  }
  ScratchDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  for (const char* name : {"kept.wav", "kept.jsonl"}) {
    fixture::WriteFile(dir / name, {'o', 'l', 'd', '\n'});
    fs::permissions(dir / name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  for (const std::string& output : {"--wav " + (dir / "kept.wav").string(), "--trace " + (dir / "kept.jsonl").string()}) {
    // The error text goes to a directory of its own, so it does not count among the files beside
    // the outputs. The shell opens it before setpriv changes the user, so the other user needs no
    // right to write there.
    TempDir said;
    const int raw = std::system((as + RETRACE_RECORD + " " + SHOWGEN_SHOW_DIR + " --quiet --seconds 0.2 " + output + " 2>" +
                                 (said / "err").string()).c_str());
    const std::string err = Slurp(said / "err");
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2) << output << ": " << err;
    EXPECT_NE(err.find(": Permission denied"), std::string::npos) << err;
  }
  for (const char* name : {"kept.wav", "kept.jsonl"}) {
    EXPECT_EQ(Slurp(dir / name), "old\n") << name;
    EXPECT_EQ(fs::status(dir / name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// The same video every time: recordings made side by side, their encoders' threads racing
// one another, give one file byte for byte.
TEST(RecordRun, TheSameVideoEveryRun) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs ffmpeg";
  ScratchDir dir;
  std::string command;
  constexpr int kRuns = 5;
  for (int i = 0; i < kRuns; ++i)
    command += std::string(RETRACE_RECORD) + " " + SHOWGEN_SHOW_DIR + " --quiet --from 88 --to 94 --video " +
               (dir / ("v" + std::to_string(i) + ".mp4")).string() + " & ";
  // The recorders run in the background and the closing wait holds the shell until all have ended.
  // That wait returns 0 even if a recorder failed, so failures have to show in the files: the size
  // check below rules out five empty ones matching.
  ASSERT_EQ(std::system(("(" + command + "wait) >/dev/null 2>&1").c_str()), 0);
  const std::string first = Slurp(dir / "v0.mp4");
  ASSERT_GT(first.size(), 100'000u);
  // Comparing inside EXPECT_TRUE keeps a failure from printing two whole videos.
  for (int i = 1; i < kRuns; ++i) EXPECT_TRUE(Slurp(dir / ("v" + std::to_string(i) + ".mp4")) == first) << "run " << i << " differs";
}

// The little-endian fields of a canonical 44-byte WAV header that matter here.
struct WavShape {
  int channels, rate, bits;
  std::uint32_t dataBytes;
  std::int64_t absSum;  // of all samples: 0 for silence
};

WavShape ReadWav(const fs::path& p) {
  std::string b = Slurp(p);
  // The bytes pass through an unsigned type first, because a plain char may be signed and a value
  // of 0x80 or more would then spread its sign over the upper bits.
  auto u16 = [&](std::size_t at) { return static_cast<int>(static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8); };
  auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at)) | static_cast<std::uint32_t>(u16(at + 2)) << 16; };
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
  std::size_t data = b.find("data");
  WavShape w{u16(22), static_cast<int>(u32(24)), u16(34), data == std::string::npos ? 0 : u32(data + 4), 0};
  // Sound starts 8 bytes past the chunk's name, after its length. Magnitudes are summed so that
  // the two halves of a wave do not cancel out.
  for (std::size_t at = data + 8; at + 1 < b.size(); at += 2) w.absSum += std::abs(static_cast<std::int16_t>(u16(at)));
  return w;
}

TEST(RecordRun, WavHoldsTheRunsSoundFromMachineTimeZero) {
  ScratchDir dir;
  dir.WritePictures();
  playertest::Song song;
  for (int i = 0; i < 10; ++i) song.instruments.push_back(playertest::Sample(4000));
  // The wave changes sides every 16 samples. It goes into element 1 because the note below asks
  // for instrument 2, counted from 1.
  for (std::size_t i = 0; i < 4000; ++i) song.instruments[1].data[i] = (i / 16) % 2 ? 0x40 : 0xC0;  // a square wave
  song.patterns.push_back(playertest::PackRows({{0, {playertest::Event{0, 0x40, 2, 64}}}}));
  song.orders = {0, 0, 255};
  fixture::WriteFile(dir / "happo.s3m", song.bytes());
  // The same song runs with and without a card: both files must have the full length, but the
  // second must be silent.
  for (const char* card : {"0x240", "none"}) {
    fs::path wav = dir / (std::string("s-") + card + ".wav");
    Ran r = Record(dir, "--dir " + dir.path().string() + " --seconds 1.5 --quiet --card " + card + " --wav " + wav.string());
    ASSERT_EQ(r.status, 0) << r.err;
    WavShape w = ReadWav(wav);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.rate, 48000);
    EXPECT_EQ(w.bits, 16);
    // The key at 1.5 s ends the run within a frame or two.
    EXPECT_NEAR(w.dataBytes / 4.0 / 48000, 1.5, 0.05) << card;
    if (std::string(card) == "none")
      EXPECT_EQ(w.absSum, 0);
    else
      EXPECT_GT(w.absSum, 0);
    EXPECT_EQ(fs::status(wav).permissions() & fs::perms::others_read, fs::perms::others_read);
  }
}

TEST(RecordRun, VideoAtTheVgaFrameRateWithItsSound) {
  if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  ScratchDir dir;
  dir.WritePictures();
  fs::path mp4 = dir / "show.mp4";
  Ran r = Record(dir, "--dir " + dir.path().string() + " --seconds 1 --quiet --video " + mp4.string());
  ASSERT_EQ(r.status, 0) << r.err;
  fs::path probe = dir / "probe.txt";
  std::string command = "ffprobe -v error -show_entries stream=codec_name,r_frame_rate -of csv=p=0 " + mp4.string() + " >" + probe.string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The rate is 25175000 / (800 * 449) in lowest terms, about 70.086 frames a second. Sound has no
  // frame rate, hence 0/0.
  EXPECT_EQ(Slurp(probe), "h264,125875/1796\naac,0/0\n");
}

// --calm: the frames written hold no second of more than three flashes (counted here from
// the PNGs by the rule for viewers sensitive to light), the frames it leaves alone are the
// show's own, the trace is the show's own screen as ever, and a stretch is what the whole
// calm run writes of it.
TEST(RecordRun, CalmFramesHoldNoSecondOfMoreThanThreeFlashes) {
  ScratchDir dir;
  auto frames = [&](const char* name, const std::string& more) {
    const fs::path to = dir / name;
    Ran r = Record(dir, std::string(SHOWGEN_SHOW_DIR) + " --seconds 8 --quiet --frames " + to.string() + " --trace " +
                            (dir / (std::string(name) + ".jsonl")).string() + more);
    // This cannot be an ASSERT, which returns without a value and so does not compile in a lambda
    // that returns one.
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(to)) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> bytes;
    for (const auto& n : names) bytes.push_back(Slurp(n));
    return bytes;
  };
  const auto own = frames("own", ""), calm = frames("calm", " --calm"), stretch = frames("stretch", " --calm --from 4 --to 6");
  // The loop further down indexes both runs by one count, so unequal lengths must stop the test
  // here.
  ASSERT_EQ(own.size(), calm.size());
  EXPECT_EQ(Slurp(dir / "own.jsonl"), Slurp(dir / "calm.jsonl"));

  // The mean relative luminance of each calm frame, from its PNG.
  auto luminance = [](const std::string& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return -1.0;
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return -1.0;
    // Undoes the sRGB curve, since luminance is a weighted sum of linear light. The weights add up
    // to 1, so a white frame gives 1.0 and a black one 0.
    auto lin = [](int v) { const double s = v / 255.0; return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4); };
    double sum = 0;
    for (std::size_t i = 0; i < rgb.size(); i += 3) sum += 0.2126 * lin(rgb[i]) + 0.7152 * lin(rgb[i + 1]) + 0.0722 * lin(rgb[i + 2]);
    return sum / static_cast<double>(rgb.size() / 3);
  };
  // Finds the largest number of counted turns in any 71 frames. Low and high hold the extremes
  // since the last turn, and a turn completes when the luminance moves 0.1 away from the opposite
  // extreme. From 0.10 up to 0.25 is one turn; going on to 0.30 adds none, and falling back to
  // 0.18 is the next.
  auto mostTransitions = [&](const std::vector<std::string>& pngs) {
    std::vector<std::size_t> at;  // frames where a turn of 0.1 completes, its darker end below 0.8
    double low = luminance(pngs[0]), high = low;
    int direction = 0;
    bool counted = false;
    for (std::size_t i = 1; i < pngs.size(); ++i) {
      const double y = luminance(pngs[i]);
      low = std::min(low, y);
      high = std::max(high, y);
      if (direction <= 0 && y - low >= 0.1) {
        direction = 1, counted = low < 0.8, low = high = y;
        if (counted) at.push_back(i);
      } else if (direction >= 0 && high - y >= 0.1) {
        direction = -1, counted = y < 0.8, low = high = y;
        if (counted) at.push_back(i);
      } else if (direction < 0 && !counted && y < 0.8 && y <= low) {
        counted = true;
        at.push_back(i);
      }
    }
    std::size_t most = 0;
    for (std::size_t a = 0; a < at.size(); ++a) {
      std::size_t b = a;
      while (b < at.size() && at[b] < at[a] + 71) ++b;
      most = std::max(most, b - a);
    }
    return most;
  };
  // A flash is a rise and a fall, so three flashes are six turns.
  EXPECT_GT(mostTransitions(own), 6u) << "the show's own first seconds flash";
  EXPECT_LE(mostTransitions(calm), 6u) << "three flashes";
  std::size_t same = 0;
  for (std::size_t i = 0; i < own.size(); ++i) same += own[i] == calm[i];
  // Calming must change some frames, yet leave more than half of them byte for byte the show's
  // own.
  EXPECT_LT(same, own.size());
  EXPECT_GT(same, own.size() / 2);

  // The stretch: the whole calm run's frames from 4 s on, in a row.
  ASSERT_GT(stretch.size(), 100u);
  // Four seconds are 280.35 frames, so the stretch begins with frame 281, the first one displayed
  // at or after that time.
  const auto first = static_cast<std::size_t>(std::ceil(4 * 25175000.0 / (800 * 449)));
  ASSERT_LE(first + stretch.size(), calm.size());
  for (std::size_t i = 0; i < stretch.size(); ++i) ASSERT_TRUE(stretch[i] == calm[first + i]) << "frame " << first + i;
}

}  // namespace
