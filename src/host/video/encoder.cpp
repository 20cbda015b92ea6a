#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "host/video/process.h"
#include "host/video/video.h"

namespace video {

namespace fs = std::filesystem;

void frameToRgb(const pc::Frame& frame, std::uint8_t* rgb) {
  if (frame.mode != 0x13) {
    std::memset(rgb, 0, kFrameBytes);
    return;
  }
  std::uint8_t lut[256][3];
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) lut[i][c] = pc::dacTo8Bits((*frame.dac)[3 * i + c]);
  for (int i = 0; i < pc::kScreenBytes; ++i) std::memcpy(rgb + 3 * i, lut[frame.pixels[i]], 3);
}

namespace {

std::string lastLine(const fs::path& log) {
  std::ifstream in(log);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  return last;
}

// ffmpeg reads "name:" as a protocol and "-name" as an option; an absolute file: URL is
// always the file itself.
std::string fileUrl(const fs::path& p) { return "file:" + fs::absolute(p).string(); }

std::string rateArg() { return std::to_string(kFrameRateNum) + "/" + std::to_string(kFrameRateDen); }

}  // namespace

struct Encoder::Impl {
  fs::path output;
  fs::path ffmpeg;
  fs::path dir;  // the temporary folder beside the output
  std::optional<ChildProcess> encode;
  std::FILE* sound = nullptr;
  bool done = false;

  ~Impl() {
    encode.reset();  // kills an encoder still running
    if (sound) std::fclose(sound);
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }

  [[noreturn]] void fail(const std::string& what, const fs::path& log) {
    std::string detail = lastLine(log);
    throw Error(what + (detail.empty() ? "" : ": " + detail));
  }
};

Encoder::Encoder(const fs::path& output) : impl_(std::make_unique<Impl>()), rgb_(kFrameBytes) {
  Impl& m = *impl_;
  m.output = output;
  auto ffmpeg = findProgram("ffmpeg");
  if (!ffmpeg) throw Error("the ffmpeg program is needed to write a video and was not found (Debian: apt-get install ffmpeg)");
  m.ffmpeg = *ffmpeg;

  // Beside the output, so the finished file can be renamed into place.
  fs::path parent = fs::absolute(output).parent_path();
  std::string name = ".";
  name += output.filename().string();
  name += ".tmp-XXXXXX";
  std::string tmpl = (parent / name).string();
  if (!::mkdtemp(tmpl.data()))
    throw Error("cannot make a temporary folder beside " + output.string() + ": " + std::strerror(errno));
  m.dir = tmpl;

  m.sound = std::fopen((m.dir / "sound.raw").c_str(), "wb");
  if (!m.sound) throw Error("cannot write " + (m.dir / "sound.raw").string() + ": " + std::strerror(errno));

  std::vector<std::string> args = {
      "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
      "-f", "rawvideo", "-pixel_format", "rgb24", "-video_size", "320x200", "-framerate", rateArg(), "-i", "pipe:0",
      // Four by four with nearest samples keeps the pixels sharp and the 2x2 chroma blocks
      // inside one pixel; the 5:6 sample aspect makes it 4:3 on screen.
      "-vf", "scale=" + std::to_string(kOutputWidth) + ":" + std::to_string(kOutputHeight) +
                 ":flags=neighbor:out_color_matrix=bt709:out_range=tv,format=yuv420p,setsar=5/6",
      "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv",
      "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-an", "-f", "mp4", fileUrl(m.dir / "video.mp4")};
  try {
    m.encode.emplace(m.ffmpeg, args, m.dir / "encode.log", true);
  } catch (const std::system_error& e) {
    throw Error(std::string("cannot start ffmpeg: ") + e.what());
  }
}

Encoder::~Encoder() = default;

void Encoder::addFrame(const pc::Frame& frame) {
  frameToRgb(frame, rgb_.data());
  addRgbFrame(rgb_.data());
}

void Encoder::addRgbFrame(const std::uint8_t* rgb) {
  Impl& m = *impl_;
  if (m.done || !m.encode) throw Error("the video is already finished");
  if (!m.encode->write(rgb, kFrameBytes)) {
    m.encode->wait();
    m.encode.reset();
    m.fail("ffmpeg stopped while encoding the video", m.dir / "encode.log");
  }
  ++frames_;
}

void Encoder::addSound(const std::int16_t* interleaved, std::size_t count) {
  Impl& m = *impl_;
  if (m.done || !m.sound) throw Error("the video is already finished");
  // The temporary file is little-endian PCM, as the host's own samples are.
  if (std::fwrite(interleaved, 4, count, m.sound) != count)
    throw Error("cannot write the video's sound: " + std::string(std::strerror(errno)));
  soundFrames_ += count;
}

void Encoder::finish() {
  Impl& m = *impl_;
  if (m.done) return;
  if (!m.encode) throw Error("the video could not be encoded");
  if (frames_ == 0) throw Error("no frames to put in the video");

  int status = m.encode->wait();
  m.encode.reset();
  if (status != 0) m.fail("ffmpeg could not encode the video", m.dir / "encode.log");

  // As much sound as the pictures last, at least.
  auto wanted = static_cast<std::uint64_t>((static_cast<pc::Wide>(frames_) * kFrameRateDen * kSoundRate + kFrameRateNum - 1) /
                                           kFrameRateNum);
  static const std::int16_t silence[2 * 1024] = {};
  while (soundFrames_ < wanted) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(wanted - soundFrames_, 1024));
    addSound(silence, n);
  }
  int closed = std::fclose(m.sound);
  m.sound = nullptr;
  if (closed != 0) throw Error("cannot write the video's sound: " + std::string(std::strerror(errno)));

  fs::path joined = m.dir / "joined.mp4";
  std::vector<std::string> args = {
      "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
      "-i", fileUrl(m.dir / "video.mp4"),
      "-f", "s16le", "-ar", std::to_string(kSoundRate), "-ac", "2", "-i", fileUrl(m.dir / "sound.raw"),
      "-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy", "-c:a", "aac", "-b:a", "192k",
      "-movflags", "+faststart", "-f", "mp4", fileUrl(joined)};
  try {
    ChildProcess mux(m.ffmpeg, args, m.dir / "mux.log", false);
    status = mux.wait();
  } catch (const std::system_error& e) {
    throw Error(std::string("cannot start ffmpeg: ") + e.what());
  }
  if (status != 0) m.fail("ffmpeg could not add the sound to the video", m.dir / "mux.log");

  std::error_code ec;
  fs::rename(joined, m.output, ec);
  if (ec) throw Error("cannot write " + m.output.string() + ": " + ec.message());
  m.done = true;
  fs::remove_all(m.dir, ec);
  m.dir.clear();
}

}  // namespace video
