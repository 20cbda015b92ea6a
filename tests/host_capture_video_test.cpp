/*
 * Feeds the capture encoder synthetic pictures and sound, then reads the written video back
 * through ffprobe and ffmpeg to check its streams, rate, colours and timing. Synthetic makes each
 * picture from its frame number alone, so the checking side rebuilds what it expects instead of
 * storing it. An encoder takes frames, optionally sound, then finish(); where a folder or file is
 * inspected afterwards, an inner scope usually destroys the encoder first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/capture/video_encoder.h"
#include "host_tools.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 400;  // past the first segment of the encoder (350 frames)
constexpr int kFlashFrame = 360;
// Colours in 6-bit DAC values, apart enough to tell after chroma subsampling.
constexpr std::uint8_t kBars[8][3] = {{63, 0, 0}, {0, 63, 0}, {0, 0, 63}, {63, 63, 0},
                                      {0, 63, 63}, {63, 0, 63}, {0, 0, 0}, {32, 32, 32}};

// Rounds up to the first sample at or after the start of frame k. At 125875/1796 frames a second
// and 48,000 samples a second a frame lasts about 684.87 samples, so frame 1 starts at 685 and
// frame 8 at 5,479. The product needs 64 bits: 400 * 1796 * 48000 is already about 34 billion.
std::int64_t FrameStartSample(int k) { return (std::int64_t{k} * host::capture::kFrameRateDen * host::capture::kSoundRate + host::capture::kFrameRateNum - 1) / host::capture::kFrameRateNum; }

// A frame handed out points into this object's pixels and palette: the object must outlive it, and
// the next call to frame() repaints the picture behind it.
struct Synthetic {
  std::array<std::uint8_t, 768> dac{};
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(pc::kScreenBytes);
  Synthetic() {
    for (int i = 0; i < 8; ++i) std::memcpy(&dac[3 * i], kBars[i], 3);
    dac[3 * 255] = dac[3 * 255 + 1] = dac[3 * 255 + 2] = 63;
  }
  // Eight bars of 40 columns that move one bar a frame; the flash frame is all white.
  pc::Frame frame(int k) {
    // Frame 0 shows colours 0 to 7 from the left; in frame 1 the first bar shows colour 1. A
    // picture dropped or doubled therefore puts wrong colours in those after it.
    for (int y = 0; y < pc::kScreenHeight; ++y)
      for (int x = 0; x < pc::kScreenWidth; ++x)
        pixels[y * pc::kScreenWidth + x] = static_cast<std::uint8_t>(k == kFlashFrame ? 255 : (x / 40 + k) % 8);
    return pc::Frame{static_cast<std::uint64_t>(k), 0, 0x13, pixels.data(), &dac};
  }
};

class VideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  }
  // Gives one key=value line per entry. An empty stream leaves the selection out, for entries
  // about the container.
  std::string Probe(const fs::path& file, const std::string& stream, const std::string& entries) {
    return CommandOutput("ffprobe -v error " + (stream.empty() ? std::string() : "-select_streams " + stream) + " -show_entries " + entries +
                         " -of default=noprint_wrappers=1 '" + file.string() + "'");
  }
  TempDir tmp;
};

TEST_F(VideoTest, SyntheticSequenceHasItsStreamsRateFramesAndSoundInStep) {
  fs::path out = tmp / "out.mp4";
  {
    host::capture::Encoder enc(out);
    Synthetic s;
    std::vector<std::int16_t> sound;
    for (int k = 0; k < kFrames; ++k) {
      enc.addFrame(s.frame(k));
      // Silence, then a loud burst from the flash frame's start on, fed in uneven pieces.
      std::int64_t from = FrameStartSample(k), to = FrameStartSample(k + 1);
      sound.clear();
      for (std::int64_t i = from; i < to; ++i) {
        // A square wave that changes sign every 24 samples, so 1,000 Hz, lasting three frames.
        // Both channels get the same value, hence the size halved for addSound.
        std::int16_t v = i >= FrameStartSample(kFlashFrame) && i < FrameStartSample(kFlashFrame + 3) ? ((i / 24) % 2 ? 20000 : -20000) : 0;
        sound.push_back(v);
        sound.push_back(v);
      }
      enc.addSound(sound.data(), sound.size() / 2);
    }
    EXPECT_EQ(enc.frames(), static_cast<std::uint64_t>(kFrames));
    enc.finish();
  }
  ASSERT_TRUE(fs::exists(out));
  EXPECT_EQ(fs::directory_iterator(tmp.path)->path(), out) << "temporary files left behind";

  EXPECT_EQ(Probe(out, "v:0", "stream=codec_name,width,height,sample_aspect_ratio,display_aspect_ratio,r_frame_rate,nb_frames"),
            "codec_name=h264\nwidth=1600\nheight=1200\nsample_aspect_ratio=1:1\ndisplay_aspect_ratio=4:3\n"
            "r_frame_rate=125875/1796\nnb_frames=" + std::to_string(kFrames) + "\n");
  EXPECT_EQ(Probe(out, "a:0", "stream=codec_name,sample_rate,channels"), "codec_name=aac\nsample_rate=48000\nchannels=2\n");
  double seconds = kFrames * double(host::capture::kFrameRateDen) / host::capture::kFrameRateNum;
  // substr(9) drops "duration=". The pictures last 400 * 1796 / 125875, about 5.707 s; the sound's
  // margin is wider, as AAC comes in packets of 1,024 samples, about 21 ms.
  EXPECT_NEAR(std::atof(Probe(out, "v:0", "stream=duration").substr(9).c_str()), seconds, 1e-3);
  EXPECT_NEAR(std::atof(Probe(out, "a:0", "stream=duration").substr(9).c_str()), seconds, 0.03);

  // The pictures back at 320x200: every frame's bars in the right place and colour.
  fs::path raw = tmp / "frames.rgb";
  int status = 0;
  CommandOutput("ffmpeg -v error -i '" + out.string() + "' -vf scale=320:200:flags=neighbor -f rawvideo -pix_fmt rgb24 '" +
                    raw.string() + "'", &status);
  ASSERT_EQ(status, 0);
  auto rgb = ReadBytes(raw);
  ASSERT_EQ(rgb.size(), std::size_t{kFrames} * host::capture::kFrameBytes);
  Synthetic s;
  int worst = 0;
  for (int k = 0; k < kFrames; ++k) {
    pc::Frame f = s.frame(k);
    // Rows 20, 80 and 140 by eight columns: 24 points a frame, away from the bar edges where
    // chroma subsampling mixes colours.
    for (int y = 20; y < 200; y += 60)
      for (int x = 20; x < 320; x += 40) {  // bar centres
        int i = y * 320 + x;
        for (int c = 0; c < 3; ++c)
          worst = std::max(worst, std::abs(int(rgb[std::size_t(k) * host::capture::kFrameBytes + 3 * i + c]) - pc::dacTo8Bits((*f.dac)[3 * f.pixels[i] + c])));
      }
  }
  EXPECT_LE(worst, 8) << "largest colour error over all bar centres";

  // The burst begins where the flash frame begins, within a quarter of a frame.
  fs::path pcm = tmp / "sound.pcm";
  CommandOutput("ffmpeg -v error -i '" + out.string() + "' -f s16le -ac 2 -ar 48000 '" + pcm.string() + "'", &status);
  ASSERT_EQ(status, 0);
  auto bytes = ReadBytes(pcm);
  std::int64_t onset = -1;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 4) {
    // Four bytes make one stereo sample, of which only the left channel is read. The cast restores
    // the sign: bytes E0 B1 give -20000.
    auto v = static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8);
    if (std::abs(int(v)) > 10000) {
      onset = static_cast<std::int64_t>(i / 4);
      break;
    }
  }
  // The flash frame starts at sample 246,554 and the margin is about 171 samples; an onset still
  // at -1 fails here too.
  EXPECT_NEAR(double(onset), double(FrameStartSample(kFlashFrame)), host::capture::kSoundRate / 70.086 / 4);
}

// Every size shows at 4:3: square pixels, or 1280x800 with its sample aspect; as Matroska
// too.
TEST_F(VideoTest, EverySizeShowsAtFourToThree) {
  for (const host::capture::Size& size : host::capture::kSizes) {
    for (host::capture::Container container : {host::capture::Container::Mp4, host::capture::Container::Matroska}) {
      const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
      SCOPED_TRACE(name);
      fs::path out = tmp / (name + (container == host::capture::Container::Mp4 ? ".mp4" : ".mkv"));
      {
        host::capture::Settings settings;
        settings.size = size;
        settings.container = container;
        host::capture::Encoder enc(out, settings);
        Synthetic s;
        for (int k = 0; k < 10; ++k) enc.addFrame(s.frame(k));
        enc.finish();
      }
      // 1280x800 is 1.6 to 1, so its pixels must be 5:6 to show at 4:3.
      EXPECT_EQ(Probe(out, "v:0", "stream=width,height,display_aspect_ratio"),
                "width=" + std::to_string(size.width) + "\nheight=" + std::to_string(size.height) + "\ndisplay_aspect_ratio=4:3\n");
      EXPECT_EQ(Probe(out, "", "format=format_name"),
                container == host::capture::Container::Mp4 ? "format_name=mov,mp4,m4a,3gp,3g2,mj2\n" : "format_name=matroska,webm\n");
    }
  }
}

TEST_F(VideoTest, MissingSoundBecomesSilenceAsLongAsThePictures) {
  fs::path out = tmp / "quiet.mp4";
  {
    host::capture::Encoder enc(out);
    Synthetic s;
    for (int k = 0; k < 35; ++k) enc.addFrame(s.frame(k));
    enc.finish();
  }
  // 35 frames last about 0.499 s, though addSound was never called.
  double seconds = 35 * double(host::capture::kFrameRateDen) / host::capture::kFrameRateNum;
  EXPECT_NEAR(std::atof(Probe(out, "a:0", "stream=duration").substr(9).c_str()), seconds, 0.03);
}

// An encoder destroyed without finish(), and one whose finish() throws for want of a frame, must
// both have cleaned up once they are gone, so the folder is inspected after their scopes. A
// missing folder is refused by the constructor itself.
TEST_F(VideoTest, AbandonedOrFailedEncodingLeavesNothingBehind) {
  {
    host::capture::Encoder enc(tmp / "never.mp4");
    Synthetic s;
    enc.addFrame(s.frame(0));
  }
  {
    host::capture::Encoder enc(tmp / "empty.mp4");
    EXPECT_THROW(enc.finish(), host::capture::Error);
  }
  EXPECT_TRUE(fs::is_empty(tmp.path));
  EXPECT_THROW(host::capture::Encoder(tmp / "no-such-folder" / "x.mp4"), host::capture::Error);
}

TEST_F(VideoTest, OddOutputNamesAreFilesNotOptionsOrProtocols) {
  // A leading dash, ffmpeg's pipe: prefix, and a space with a single quote.
  for (std::string name : {"-y.mp4", "pipe:1.mp4", "a b's.mp4"}) {
    fs::path out = tmp / name;
    host::capture::Encoder enc(out);
    Synthetic s;
    enc.addFrame(s.frame(0));
    enc.finish();
    EXPECT_TRUE(fs::is_regular_file(out)) << name;
  }
}

// A plain TEST, since it must run where ffmpeg is absent. An empty folder as PATH hides an
// installed one; the old value is copied first because setenv may invalidate what getenv returned,
// and put back for later tests in this process.
TEST(VideoNoFfmpeg, SaysSoClearly) {
  TempDir empty;
  const char* old = std::getenv("PATH");
  std::string saved = old ? old : "";
  ::setenv("PATH", empty.path.c_str(), 1);
  try {
    host::capture::Encoder enc(empty / "x.mp4");
    ADD_FAILURE() << "no error without ffmpeg";
  } catch (const host::capture::Error& e) {
    EXPECT_NE(std::string(e.what()).find("ffmpeg"), std::string::npos) << e.what();
  }
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_TRUE(fs::is_empty(empty.path));
}

TEST(VideoRgb, DacToEightBitsAndTextModeIsBlack) {
  EXPECT_EQ(pc::dacTo8Bits(0), 0);
  EXPECT_EQ(pc::dacTo8Bits(63), 255);
  // Plain multiplication by four would give 128 here and 252 for 63.
  EXPECT_EQ(pc::dacTo8Bits(32), 130);
  std::array<std::uint8_t, 768> dac{};
  dac[3 * 7] = 63, dac[3 * 7 + 1] = 21, dac[3 * 7 + 2] = 1;
  std::vector<std::uint8_t> pixels(pc::kScreenBytes, 0);
  pixels[321] = 7;
  // Filled with 99 so that a byte left unwritten cannot pass for black.
  std::vector<std::uint8_t> rgb(host::capture::kFrameBytes, 99);
  host::capture::FrameToRgb({0, 0, 0x13, pixels.data(), &dac}, rgb.data());
  // Pixel 321 is row 1, column 1; its bytes start at 3 * 321 = 963.
  EXPECT_EQ((std::array{rgb[963], rgb[964], rgb[965]}), (std::array<std::uint8_t, 3>{255, 85, 4}));
  EXPECT_EQ(rgb[0], 0);
  host::capture::FrameToRgb({0, 0, 0x03, pixels.data(), &dac}, rgb.data());
  EXPECT_EQ(std::count(rgb.begin(), rgb.end(), 0), host::capture::kFrameBytes);
}

}  // namespace
