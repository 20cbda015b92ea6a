// Video of the show: its displayed frames and its sound as an MP4 or Matroska file (H.264
// and AAC) made by the ffmpeg program. Frames are enlarged with sharp pixels to a 4:3 size
// (or to 1280x800 marked with a 5:6 sample aspect); the frame rate is the VGA's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "pc/vga.h"

namespace host::capture {

inline constexpr int kFrameBytes = pc::kScreenBytes * 3;
// 25,175,000 dots a second, 800 x 449 dots a frame: 70.086 frames a second.
inline constexpr std::int64_t kFrameRateNum = 25'175'000;
inline constexpr std::int64_t kFrameRateDen = 359'200;
inline constexpr int kSoundRate = 48'000;  // stereo, 16-bit

// The sizes a video can have. All but the last have square pixels at 4:3; 1600x1200 is
// five by six whole pixels for each of the VGA's. 1280x800 is four by four, shown at 4:3
// only by players that honour its 5:6 sample aspect.
struct Size {
  int width, height;
  int sarNum, sarDen;
};
inline constexpr Size kSizes[] = {{1600, 1200, 1, 1}, {1280, 960, 1, 1}, {960, 720, 1, 1}, {1280, 800, 5, 6}};

enum class Container { Mp4, Matroska };

struct Settings {
  Size size = kSizes[0];
  int quality = 23;  // x264's constant rate factor: lower is better and larger
  Container container = Container::Mp4;
  unsigned encoders = 0;  // side by side; 0: EncodersFor(0)
  bool overlay = false;   // each frame comes with an overlay to burn in (addFrame's)
};

// Encoders side by side for the outputs' threads (OutputThreads: as asked, else the cores
// the process may run on): one for every two.
unsigned EncodersFor(unsigned threads);

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The picture of a displayed frame as 320x200 RGB, 3 bytes a pixel, top row first. Only the
// graphics mode has a picture; text mode shows black.
void FrameToRgb(const pc::Frame& frame, std::uint8_t* rgb);

// About how large a video of so many seconds is, for checking the room before recording.
// Its temporary files beside it take a fraction of that.
std::uint64_t EstimatedBytes(const Settings& settings, double seconds);

// Collects frames and sound, then makes the file. Frames are encoded in segments of five
// seconds by several ffmpeg processes at once while the sound goes to a temporary file;
// finish() joins them with a last run, into the output file or, given a descriptor, down the
// stream (an MP4 stream down a pipe is fragmented; a descriptor of a file gets the whole
// file). Nothing is left behind on any path: a failure or destruction before finish()
// removes the temporary files and never touches the output.
class Encoder {
 public:
  // Throws Error when ffmpeg is missing or the temporary files cannot be made. `name` is
  // what messages call the output.
  Encoder(const std::filesystem::path& output, const Settings& settings = {}, std::string name = {});
  Encoder(int outputFd, const Settings& settings, std::string name);
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Frame k is shown from k * 359,200 / 25,175,000 seconds on; the sound starts at 0.
  // With Settings::overlay, the frame's overlay (view::PackLayer's) comes with it.
  void addFrame(const pc::Frame& frame, const std::uint8_t* overlay = nullptr);
  // Interleaved left and right samples at kSoundRate.
  void addSound(const std::int16_t* interleaved, std::size_t frames);
  // Sound shorter than the frames is padded with silence. Throws Error when ffmpeg fails.
  // The encoders mostly work here, after the show: `progress` hears of each segment done.
  // Once `stopping` says so, the segments encoded by then are the video, with their sound,
  // within moments. The frames the video holds: fewer when stopped; 0 when none of it
  // had been encoded, and then the output is left as it was.
  std::uint64_t finish(const std::function<void(std::uint64_t done, std::uint64_t segments)>& progress = {},
                       const std::function<bool()>& stopping = {});

  std::uint64_t frames() const { return frames_; }

 private:
  void start(const std::filesystem::path& besides);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint64_t frames_ = 0;
  std::uint64_t soundFrames_ = 0;
  std::vector<std::uint8_t> record_;
};

}  // namespace host::capture
