// The sound file in every format the recorder writes: read back through libsndfile, the
// lossless ones hold the sound path's samples exactly (rounded to their depth), the lossy
// ones a recognisable tone; and the names and depths the recorder refuses.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "demo_fixtures.h"
#include "host/capture/sound_writer.h"
#include "app/record/options.h"

namespace {

using host::capture::SoundFormat;
using K = SoundFormat::Kind;
using D = SoundFormat::Depth;

// A second of a 1 kHz tone in 16-bit steps with fractions, as the sound path gives it.
std::vector<float> Tone() {
  // Two floats a frame, left then right, so 48000 frames take 96000 floats.
  std::vector<float> s(2 * 48000);
  // Both channels hold the same value. The peak, about 20000.7, stays inside the 16-bit range, so
  // nothing clips, and the 0.37 offset makes rounding show: sample 0 is 0 at 16 bits but 95/256 at
  // 24.
  for (std::size_t i = 0; i < 48000; ++i)
    s[2 * i] = s[2 * i + 1] = 20000.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 48000)) + 0.37f;
  return s;
}

struct Read {
  SF_INFO info{};
  std::vector<double> samples;  // in 16-bit steps
};

Read ReadBack(const std::filesystem::path& path) {
  Read r;
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &r.info);
  // A fatal ASSERT cannot be used in a function that returns a value, so a failed open is recorded
  // here and the caller gets an empty Read with zero frames.
  EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
  if (!f) return r;
  r.samples.resize(static_cast<std::size_t>(r.info.frames) * 2);
  // Integer samples come back scaled to full scale 1.0, whatever their depth, so one factor of
  // 32768 below turns them all into 16-bit steps: a 24-bit 95 becomes 95/256.
  sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
  sf_readf_double(f, r.samples.data(), r.info.frames);
  sf_close(f);
  for (double& s : r.samples) s *= 32768;
  return r;
}

TEST(SoundFormats, EachFormatHoldsTheSoundAsItsDepthAllows) {
  fixture::ScratchDir dir;
  const std::vector<float> tone = Tone();
  struct Case {
    const char* name;
    SoundFormat format;
    int major, subtype;
    // A negative step marks float, which is stored unrounded and compared with the tone itself.
    double step;  // what one unit of the file is, in 16-bit steps: 0 for the lossy ones
  };
  for (const Case& c : {Case{"a.wav", {K::Wav, D::Pcm16}, SF_FORMAT_WAV, SF_FORMAT_PCM_16, 1},
                        Case{"b.wav", {K::Wav, D::Pcm24}, SF_FORMAT_WAV, SF_FORMAT_PCM_24, 1.0 / 256},
                        Case{"c.wav", {K::Wav, D::Float}, SF_FORMAT_WAV, SF_FORMAT_FLOAT, -1},
                        Case{"d.flac", {K::Flac, D::Pcm16}, SF_FORMAT_FLAC, SF_FORMAT_PCM_16, 1},
                        Case{"e.flac", {K::Flac, D::Pcm24}, SF_FORMAT_FLAC, SF_FORMAT_PCM_24, 1.0 / 256},
                        Case{"f.ogg", {K::Vorbis, D::Pcm16}, SF_FORMAT_OGG, SF_FORMAT_VORBIS, 0},
                        Case{"g.opus", {K::Opus, D::Pcm16}, SF_FORMAT_OGG, SF_FORMAT_OPUS, 0}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::capture::SoundKindOf(c.name), c.format.kind);
    {
      host::capture::SoundWriter w(dir.path() / c.name, c.format);
      w.write(tone.data(), 20000);  // in two pieces
      // write() counts frames while the pointer counts floats, so 20000 frames on is 40000 floats
      // on.
      w.write(tone.data() + 40000, 28000);
      w.close();
      EXPECT_EQ(w.frames(), 48000u);
    }
    const Read r = ReadBack(dir.path() / c.name);
    EXPECT_EQ(r.info.samplerate, 48000);
    EXPECT_EQ(r.info.channels, 2);
    EXPECT_EQ(r.info.format & SF_FORMAT_TYPEMASK, c.major);
    // Vorbis and Opus share the Ogg container, so only the subtype tells them apart.
    EXPECT_EQ(r.info.format & SF_FORMAT_SUBMASK, c.subtype);
    if (c.step != 0) {
      // This must stop the test on a mismatch, because the loop indexes the tone by the file's
      // sample count.
      ASSERT_EQ(r.info.frames, 48000);
      for (std::size_t i = 0; i < r.samples.size(); ++i) {
        const double want = c.step > 0 ? std::nearbyint(tone[i] / c.step) * c.step : tone[i];
        // The tolerance is far below a 24-bit step (about 0.0039), so a sample one unit off fails.
        ASSERT_NEAR(r.samples[i], want, 1e-6) << "sample " << i;
      }
    } else {
      // Lossy: as long give or take the codec's own padding, and the tone well above the error.
      EXPECT_NEAR(static_cast<double>(r.info.frames), 48000, 1000);
      double best = 0;
      // The codec may shift the sound, so each shift up to 400 frames either way is tried and the
      // best ratio kept.
      for (int lag = -400; lag <= 400; ++lag) {
        double signal = 0, error = 0;
        for (std::size_t i = 4800; i < 43000; ++i) {
          // Adding 400 keeps the cast from seeing a negative lag, and the 800 taken off undoes it:
          // the index is 2 * (i + lag), the left channel. Frames 4400 to 43399 are touched, clear
          // of both ends.
          const double want = tone[2 * i], got = r.samples[2 * (i + static_cast<std::size_t>(lag + 400)) - 800];
          signal += want * want;
          error += (got - want) * (got - want);
        }
        best = std::max(best, 10 * std::log10(signal / error));
      }
      // 20 dB means the error has less than a hundredth of the tone's energy.
      EXPECT_GT(best, 20) << "dB of the tone against its error";
    }
  }
}

// A stream (a pipe) is a WAV stream at any depth, its lengths unknown.
TEST(SoundFormats, AStreamIsWavAtItsDepth) {
  const std::vector<float> tone = Tone();
  for (auto [depth, format, bits] : {std::tuple{D::Pcm16, 1, 16}, std::tuple{D::Pcm24, 1, 24}, std::tuple{D::Float, 3, 32}}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::vector<std::uint8_t> got;
    // The pipe is drained while the writer runs, since a full pipe would block it. The loop ends
    // only at end of file, so the write end must be closed before the join.
    std::thread reader([&] {
      std::uint8_t buffer[65536];
      for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) got.insert(got.end(), buffer, buffer + n);
    });
    {
      host::capture::SoundWriter w(fds[1], "pipe", depth);
      w.write(tone.data(), 100);
      w.close();
    }
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    // A 44-byte header, then 100 stereo frames: 444 bytes at 16 bits, 644 at 24, 844 at 32. The
    // fixed offsets below rely on this size.
    ASSERT_EQ(got.size(), 44 + 100 * 2 * static_cast<std::size_t>(bits / 8));
    EXPECT_EQ(got[20] | got[21] << 8, format);
    EXPECT_EQ(got[34] | got[35] << 8, bits);
    // The AND of the RIFF and data length fields is 0xFF only if all eight bytes are.
    EXPECT_EQ(got[4] & got[5] & got[6] & got[7] & got[40] & got[41] & got[42] & got[43], 0xFF) << "lengths unknown";
    // The second frame's left sample as written.
    const std::size_t at = 44 + 2 * static_cast<std::size_t>(bits / 8);
    // tone[2] is about 2610.93, so 2611 is expected here.
    if (bits == 16) {
      EXPECT_EQ(static_cast<std::int16_t>(got[at] | got[at + 1] << 8), std::lrint(tone[2]));
    } else if (bits == 24) {
      // The three bytes go into the top of a 32-bit integer, so the shift back down carries the
      // sign.
      EXPECT_EQ((static_cast<std::int32_t>(got[at] << 8 | got[at + 1] << 16 | got[at + 2] << 24) >> 8), std::lrint(tone[2] * 256));
    } else {
      float f;
      std::memcpy(&f, &got[at], 4);
      // Float files use full scale 1.0, and dividing by a power of two is exact here, so strict
      // equality holds.
      EXPECT_EQ(f, tone[2] / 32768.0f);
    }
  }
}

TEST(SoundFormats, TheRecorderTakesTheFormatFromTheNameAndRefusesOthers) {
  struct Case {
    std::vector<std::string> args;
    bool good;
    // Cases that give no depth expect 16 bits, the default.
    D depth = D::Pcm16;
  };
  for (const Case& c : {Case{{"--wav", "a.WAV"}, true}, Case{{"--wav", "a.flac"}, true}, Case{{"--wav", "a.ogg"}, true},
                        Case{{"--wav", "a.opus"}, true}, Case{{"--wav", "-"}, true}, Case{{"--wav", "sound"}, true},
                        Case{{"--wav", "a.wav", "--sound-depth", "24"}, true, D::Pcm24},
                        Case{{"--wav", "a.wav", "--sound-depth=float"}, true, D::Float},
                        Case{{"--wav", "a.flac", "--sound-depth", "24"}, true, D::Pcm24},
                        Case{{"--wav", "a.mp3"}, false}, Case{{"--wav", "a.wav.txt"}, false},
                        Case{{"--wav", "a.flac", "--sound-depth", "float"}, false},
                        Case{{"--wav", "a.opus", "--sound-depth", "24"}, false}, Case{{"--wav", "a.ogg", "--sound-depth", "float"}, false},
                        Case{{"--wav", "a.wav", "--sound-depth", "32"}, false}, Case{{"--sound-depth", "24"}, false}}) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    SCOPED_TRACE(what);
    auto p = record::ParseCommandLine(c.args);
    if (!c.good) {
      EXPECT_NE(p.said.error, "");
      if (c.args[1] == "a.mp3") {
        // The refusal must also list the endings that are accepted.
        EXPECT_NE(p.said.error.find(".wav, .flac, .ogg or .opus"), std::string::npos) << p.said.error;
      }
      continue;
    }
    // The options are compared only once parsing has reported no error.
    ASSERT_EQ(p.said.error, "");
    EXPECT_EQ(p.options.soundDepth, c.depth);
  }
}

}  // namespace
