// The recording's sound and video: the card's output through the resampler into a WAV file
// and, with the displayed frames, into an MP4 file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "host/record/output.h"

namespace record {

namespace fs = std::filesystem;

std::string SoundOutput::open(const std::optional<fs::path>& wav, VideoOutput* video) {
  video_ = video;
  if (!wav) return "";
  if (std::string e = wavPath_.open(*wav); !e.empty()) return e;
  try {
    wav_ = std::make_unique<host::audio::WavWriter>(wavPath_.path());
  } catch (const host::audio::AudioError& e) {
    return e.what();
  }
  return "";
}

// The resampler costs less per frame in large pushes.
constexpr std::size_t kPushFrames = 16384;

SoundOutput::SoundOutput()
    : path_(host::audio::kOutputRate, kPushFrames, [this](const std::int16_t* s, std::size_t n) { emit(s, n); }) {}

// After a write error the rest of the sound goes nowhere.
void SoundOutput::emit(const std::int16_t* samples, std::size_t count) {
  if (!error().empty()) return;
  try {
    if (wav_) wav_->write(samples, count);
    if (video_) video_->addSound(samples, count);
  } catch (const std::exception& e) {
    failed(e.what());
  }
}

void SoundOutput::finish(double endSeconds) {
  path_.finish();
  path_.padTo(static_cast<std::uint64_t>(std::llround(endSeconds * host::audio::kOutputRate)));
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

std::string VideoOutput::open(const fs::path& target) {
  if (std::string e = path_.open(target); !e.empty()) return e;
  try {
    encoder_ = std::make_unique<video::Encoder>(path_.path());
  } catch (const video::Error& e) {
    path_.abandon();
    return e.what();
  }
  return "";
}

void VideoOutput::displayed(const pc::Frame& frame) {
  if (!encoder_ || !error().empty()) return;
  try {
    encoder_->addFrame(frame);
  } catch (const video::Error& e) {
    failed(e.what());
  }
}

void VideoOutput::addSound(const std::int16_t* samples, std::size_t count) {
  if (encoder_) encoder_->addSound(samples, count);  // its errors reach the sound's caller
}

std::string VideoOutput::commit() {
  if (!error().empty()) return error();
  try {
    encoder_->finish();
  } catch (const video::Error& e) {
    return e.what();
  }
  encoder_.reset();
  return path_.commit();
}

void VideoOutput::abandon() {
  encoder_.reset();
  path_.abandon();
}

}  // namespace record
