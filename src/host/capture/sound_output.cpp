// The recording's sound and video: the card's output through the resampler into a WAV file
// and, with the displayed frames, into an MP4 or Matroska file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "host/capture/outputs.h"

namespace record {

namespace fs = std::filesystem;

std::string SoundOutput::open(const std::optional<fs::path>& wav, VideoOutput* video) {
  video_ = video;
  if (!wav) return "";
  if (std::string e = wavPath_.open(*wav); !e.empty()) return e;
  try {
    if (wavPath_.streamed())
      wav_ = std::make_unique<host::audio::WavWriter>(wavPath_.fd(), wavPath_.name());
    else
      wav_ = std::make_unique<host::audio::WavWriter>(wavPath_.path(), host::audio::kOutputRate, wavPath_.name());
  } catch (const host::audio::AudioError& e) {
    return e.what();
  }
  return "";
}

// The resampler costs less per frame in large pushes: the card's frames are gathered here,
// on the show's thread, and handed over whole.
constexpr std::size_t kPushFrames = 16384;

SoundOutput::SoundOutput(double gainDb, unsigned threads)
    : path_(host::audio::kOutputRate, 0, [this](const std::int16_t* s, std::size_t n) { emit(s, n); }, gainDb),
      worker_(threads > 1 ? 1 : 0, 8) {
  // With a core to spare beside the show's and the sound's own, the two channels are
  // resampled side by side.
  if (threads > 2) path_.setResamplerThreads(2);
}

void SoundOutput::rate(double hz) {
  if (!gathered_.empty()) {
    worker_.run([this, chunk = std::move(gathered_)] { path_.frames(chunk.data(), chunk.size() / 2); });
    gathered_.clear();
  }
  worker_.run([this, hz] { path_.rate(hz); });
}

void SoundOutput::frames(const std::int16_t* samples, std::size_t count) {
  gathered_.insert(gathered_.end(), samples, samples + 2 * count);
  if (gathered_.size() < 2 * kPushFrames) return;
  worker_.run([this, chunk = std::move(gathered_)] { path_.frames(chunk.data(), chunk.size() / 2); });
  gathered_.clear();
}

// After a write error the rest of the sound goes nowhere.
void SoundOutput::emit(const std::int16_t* samples, std::size_t count) {
  const std::uint64_t at = made_;
  made_ += count;
  const std::uint64_t first = std::max(at, keepFrom_), end = std::min(made_, keepTo_);
  if (first >= end) return;
  samples += 2 * (first - at);
  count = static_cast<std::size_t>(end - first);
  written_ += count;
  if (!error().empty()) return;
  try {
    if (wav_) wav_->write(samples, count);
    if (video_) video_->addSound(samples, count);
  } catch (const std::exception& e) {
    failed(e.what());
  }
}

void SoundOutput::finish(double endSeconds) {
  worker_.drain();
  if (!gathered_.empty()) path_.frames(gathered_.data(), gathered_.size() / 2);
  gathered_.clear();
  path_.finish();
  path_.padTo(static_cast<std::uint64_t>(std::llround(endSeconds * host::audio::kOutputRate)));
}

std::string SoundOutput::describe() const {
  if (!wav_ && wavPath_.name().empty()) return "";  // the video's sound alone
  char text[64];
  std::snprintf(text, sizeof text, " (%.1f s of 48 kHz stereo sound)", static_cast<double>(written_) / host::audio::kOutputRate);
  return wavPath_.name() + text;
}

std::string SoundOutput::commit() {
  if (!error().empty()) return error();
  if (!wav_) return "";
  try {
    wav_->close();
  } catch (const host::audio::AudioError& e) {
    return e.what();
  }
  return wavPath_.commit();
}

void SoundOutput::abandon() {
  wav_.reset();
  wavPath_.abandon();
}

std::string VideoOutput::open(const fs::path& target, video::Settings settings, std::optional<video::Container> container,
                              double seconds) {
  std::string ext = target.extension().string();
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // A name that promises another container would hold what it does not say.
  if (!ext.empty() && ext != ".mp4" && ext != ".mkv" && !host::GoesToStandardOutput(target))
    return target.string() + ": a video is written as MP4 (.mp4) or Matroska (.mkv), not as " + ext.substr(1);
  if (std::string e = path_.open(target); !e.empty()) return e;
  if (!path_.streamed()) {
    // The video and, beside it while it is made, its sound: checked before the show runs.
    const std::uint64_t need = video::estimatedBytes(settings, seconds) * 11 / 10;
    std::error_code ec;
    const fs::space_info room = fs::space(fs::absolute(path_.path()).parent_path(), ec);
    if (!ec && room.available < need) {
      const std::string name = path_.name();
      path_.abandon();
      char text[320];
      std::snprintf(text, sizeof text,
                    "%s: about %.0f MB are needed for %.0f s of video at %dx%d, and only %.0f MB are free there "
                    "(a smaller --video-size or a higher --video-quality takes less)",
                    name.c_str(), double(need) / 1e6, seconds, settings.size.width, settings.size.height,
                    double(room.available) / 1e6);
      return text;
    }
  }
  settings.container = container       ? *container
                       : ext == ".mkv" ? video::Container::Matroska
                       : ext == ".mp4" || !path_.streamed() ? video::Container::Mp4
                                        : video::Container::Matroska;
  settings_ = settings;
  try {
    if (path_.streamed())
      encoder_ = std::make_unique<video::Encoder>(path_.fd(), settings, path_.name());
    else
      encoder_ = std::make_unique<video::Encoder>(path_.path(), settings, path_.name());
  } catch (const video::Error& e) {
    path_.abandon();
    return e.what();
  }
  return "";
}

void VideoOutput::displayed(const pc::Frame& frame) {
  if (!encoder_ || !error().empty()) return;
  try {
    encoder_->addFrame(frame, overlay_);
    ++frames_;
  } catch (const video::Error& e) {
    failed(e.what());
  }
}

void VideoOutput::addSound(const std::int16_t* samples, std::size_t count) {
  if (encoder_) encoder_->addSound(samples, count);  // its errors reach the sound's caller
}

std::string VideoOutput::describe() const {
  if (noneKept_) return "none of " + path_.name() + " (no part of it was encoded yet)";
  return path_.name() + " (" + std::to_string(settings_.size.width) + "x" + std::to_string(settings_.size.height) + ", " +
         (settings_.container == video::Container::Mp4 ? "MP4" : "Matroska") + ", " + std::to_string(frames_) +
         " frames with their sound)";
}

std::string VideoOutput::commit() {
  if (!error().empty()) return error();
  try {
    frames_ = encoder_->finish(progress_, stopping_);
  } catch (const video::Error& e) {
    return e.what();
  }
  encoder_.reset();
  if (frames_ == 0) {
    noneKept_ = true;
    path_.abandon();
    return "";
  }
  return path_.commit();
}

void VideoOutput::abandon() {
  encoder_.reset();
  path_.abandon();
}

}  // namespace record
