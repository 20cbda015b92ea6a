// Video of the show: its displayed frames and its sound as an MP4 file (H.264 and AAC) made
// by the ffmpeg program. Frames are scaled by four with sharp pixels to 1280x800 and marked
// with a 5:6 sample aspect, so players show them at 4:3; the frame rate is the VGA's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "pc/vga.h"

namespace video {

inline constexpr int kFrameBytes = pc::kScreenBytes * 3;
// 25,175,000 dots a second, 800 x 449 dots a frame: 70.086 frames a second.
inline constexpr std::int64_t kFrameRateNum = 25'175'000;
inline constexpr std::int64_t kFrameRateDen = 359'200;
inline constexpr int kSoundRate = 48'000;  // stereo, 16-bit
inline constexpr int kOutputWidth = 1280, kOutputHeight = 800;

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The picture of a displayed frame as 320x200 RGB, 3 bytes a pixel, top row first. Only the
// graphics mode has a picture; text mode shows black.
void frameToRgb(const pc::Frame& frame, std::uint8_t* rgb);

// Collects frames and sound, then makes the file. Frames run through one ffmpeg process
// into a temporary video while the sound goes to a temporary file; finish() joins them with
// a second run. Nothing is left behind on any path: a failure or destruction before
// finish() removes the temporary files and never touches the output.
class Encoder {
 public:
  // Throws Error when ffmpeg is missing or the temporary files cannot be made.
  explicit Encoder(const std::filesystem::path& output);
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Frame k is shown from k * 359,200 / 25,175,000 seconds on; the sound starts at 0.
  void addFrame(const pc::Frame& frame);
  void addRgbFrame(const std::uint8_t* rgb);  // kFrameBytes
  // Interleaved left and right samples at kSoundRate.
  void addSound(const std::int16_t* interleaved, std::size_t frames);
  // Sound shorter than the frames is padded with silence. Throws Error when ffmpeg fails.
  void finish();

  std::uint64_t frames() const { return frames_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint64_t frames_ = 0;
  std::uint64_t soundFrames_ = 0;
  std::vector<std::uint8_t> rgb_;
};

}  // namespace video
