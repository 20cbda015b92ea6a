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

std::string StagedPath::open(const fs::path& target) {
  target_ = target;
  std::error_code ec;
  auto status = fs::status(target, ec);
  if (fs::is_directory(status)) return target.string() + ": is a directory";
  inPlace_ = fs::exists(status) && !fs::is_regular_file(status);
  if (inPlace_) return "";
  fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string ext = target.extension().string();  // writers that choose a format by it
  std::string name(".");
  name += target.filename().string();
  name += ".partial-XXXXXX";
  name += ext;
  std::string pattern = (dir / name).string();
  int fd = ::mkstemps(pattern.data(), static_cast<int>(ext.size()));
  if (fd < 0) return target.string() + ": " + std::strerror(errno);
  ::close(fd);
  temporary_ = pattern;
  return "";
}

std::string StagedPath::commit() {
  if (inPlace_ || temporary_.empty()) return "";
  // mkstemps makes the file private; give it the usual rights.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(temporary_.c_str(), 0666 & ~mask);
  std::error_code ec;
  fs::rename(temporary_, target_, ec);
  if (ec) return target_.string() + ": " + ec.message();
  temporary_.clear();
  return "";
}

void StagedPath::abandon() {
  if (inPlace_ || temporary_.empty()) return;
  std::error_code ec;
  fs::remove(temporary_, ec);
  temporary_.clear();
}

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

// The resampler costs less per frame in large pushes, and its output does not depend on how
// the input is split.
constexpr std::size_t kPushFrames = 16384;

void SoundOutput::rate(double hz) {
  resample();
  resampler_.setInputRate(hz);
}

void SoundOutput::emit(const std::int16_t* samples, std::size_t count) {
  if (count == 0 || !error().empty()) return;
  try {
    if (wav_) wav_->write(samples, count);
    if (video_) video_->addSound(samples, count);
  } catch (const std::exception& e) {
    failed(e.what());
  }
  emitted_ += count;
}

void SoundOutput::frames(const std::int16_t* samples, std::size_t count) {
  in_.insert(in_.end(), samples, samples + 2 * count);
  if (in_.size() >= 2 * kPushFrames) resample();
}

void SoundOutput::resample() {
  if (in_.empty()) return;
  out_.clear();
  resampler_.push(in_.data(), in_.size() / 2, out_);
  in_.clear();
  emit(out_.data(), out_.size() / 2);
}

void SoundOutput::finish(double endSeconds) {
  resample();
  out_.clear();
  if (resampler_.inputRate() > 0) resampler_.finish(out_);
  emit(out_.data(), out_.size() / 2);
  auto total = static_cast<std::uint64_t>(std::llround(endSeconds * host::audio::kOutputRate));
  std::vector<std::int16_t> silence(2 * 4096, 0);
  while (emitted_ < total && error().empty())
    emit(silence.data(), std::min<std::uint64_t>(4096, total - emitted_));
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
