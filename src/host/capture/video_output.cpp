// The recording's video: the displayed frames, with the sound the sound output hands it,
// into an MP4 or Matroska file through the encoder, its room checked before the show runs.
#include <cctype>
#include <cstdio>
#include <system_error>

#include "host/capture/outputs.h"

namespace host::capture {

namespace fs = std::filesystem;

std::string VideoOutput::open(const fs::path& target, Settings settings, std::optional<Container> container,
                              double seconds) {
  std::string ext = target.extension().string();
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // A name that promises another container would hold what it does not say.
  if (!ext.empty() && ext != ".mp4" && ext != ".mkv" && !host::GoesToStandardOutput(target))
    return target.string() + ": a video is written as MP4 (.mp4) or Matroska (.mkv), not as " + ext.substr(1);
  if (std::string e = path_.open(target); !e.empty()) return e;
  if (!path_.streamed()) {
    // The video and, beside it while it is made, its sound: checked before the show runs.
    const std::uint64_t need = EstimatedBytes(settings, seconds) * 11 / 10;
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
                       : ext == ".mkv" ? Container::Matroska
                       : ext == ".mp4" || !path_.streamed() ? Container::Mp4
                                        : Container::Matroska;
  settings_ = settings;
  try {
    if (path_.streamed())
      encoder_ = std::make_unique<Encoder>(path_.fd(), settings, path_.name());
    else
      encoder_ = std::make_unique<Encoder>(path_.path(), settings, path_.name());
  } catch (const Error& e) {
    path_.abandon();
    return e.what();
  }
  return "";
}

void VideoOutput::displayed(const pc::Frame& frame) {
  if (!encoder_ || !error().empty()) return;
  try {
    encoder_->addFrame(frame, overlay_);
  } catch (const Error& e) {
    failed(e.what());
  }
}

void VideoOutput::addSound(const std::int16_t* samples, std::size_t count) {
  if (encoder_) encoder_->addSound(samples, count);  // its errors reach the sound's caller
}

std::string VideoOutput::describe() const {
  if (frames_ == 0) return "none of " + path_.name() + " (no part of it was encoded yet)";
  return path_.name() + " (" + std::to_string(settings_.size.width) + "x" + std::to_string(settings_.size.height) + ", " +
         (settings_.container == Container::Mp4 ? "MP4" : "Matroska") + ", " + std::to_string(frames_) +
         " frames with their sound)";
}

std::string VideoOutput::commit() {
  if (!error().empty()) return error();
  try {
    frames_ = encoder_->finish(progress_, stopping_);
  } catch (const Error& e) {
    return e.what();
  }
  encoder_.reset();
  if (frames_ == 0) {  // stopped before any of it was encoded
    path_.abandon();
    return "";
  }
  return path_.commit();
}

void VideoOutput::abandon() {
  encoder_.reset();
  path_.abandon();
}

}  // namespace host::capture
