// The recording's sound: the card's output through the sound path into a WAV file and to
// the video, which carries it beside the frames.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/capture/outputs.h"

namespace host::capture {

namespace fs = std::filesystem;

std::string SoundOutput::open(const std::optional<fs::path>& file, VideoOutput* video, SoundFormat::Depth depth) {
  video_ = video;
  if (!file) return "";
  const auto kind = SoundKindOf(*file);
  if (!kind) return "the sound file's name must end in " + SoundEndings() + ": " + file->string();
  const SoundFormat format{*kind, depth};
  if (std::string e = CheckSoundFormat(format); !e.empty()) return file->string() + ": " + e;
  if (std::string e = wavPath_.open(*file); !e.empty()) return e;
  try {
    if (wavPath_.streamed()) {
      if (format.kind != SoundFormat::Kind::Wav)
        throw host::audio::AudioError(wavPath_.name() + ": a stream is written as WAV; name it .wav, or - for standard output");
      wav_ = std::make_unique<SoundWriter>(wavPath_.fd(), wavPath_.name(), depth);
    } else {
      wav_ = std::make_unique<SoundWriter>(wavPath_.path(), format, wavPath_.name());
    }
  } catch (const host::audio::AudioError& e) {
    wavPath_.abandon();
    return e.what();
  }
  return "";
}

// The resampler costs less per frame in large pushes: the card's frames are gathered here,
// on the show's thread, and handed over whole.
constexpr std::size_t kPushFrames = 16384;

SoundOutput::SoundOutput(double gainDb, unsigned threads)
    : path_(host::audio::kOutputRate, 0, host::audio::SoundPath::FineConsumer([this](const float* s, std::size_t n) { emit(s, n); }), gainDb),
      writer_(threads > 2 ? 1 : 0, 8, "sound-level"),
      worker_(threads > 1 ? 1 : 0, 8, "sound-resample") {
  // With three threads on two cores each is on the critical path and the hand-offs cost more
  // than they share out (measured: njam's song 0.37 of the peer's time on two threads, 0.45 to
  // 0.48 on three): the level stage gets a thread of its own from three cores on.
  if (threads > 2) path_.handOff({[this](std::function<void()> job) { writer_.run(std::move(job)); }, [this] { writer_.drain(); }});
}

void SoundOutput::rate(double hz) {
  handOver();
  worker_.run([this, hz] { path_.rate(hz); });
}

void SoundOutput::frames(const std::int16_t* samples, std::size_t count) {
  if (gathered_.capacity() == 0) gathered_.reserve(2 * kPushFrames + 2 * 1024);  // a push and a card's block
  gathered_.insert(gathered_.end(), samples, samples + 2 * count);
  if (gathered_.size() >= 2 * kPushFrames) handOver();
}

// What is gathered goes to the sound path: on this thread it is used where it stands.
void SoundOutput::handOver() {
  if (gathered_.empty()) return;
  if (!worker_.threaded()) {
    path_.frames(gathered_.data(), gathered_.size() / 2);
    gathered_.clear();
    return;
  }
  worker_.run([this, chunk = std::move(gathered_)] { path_.frames(chunk.data(), chunk.size() / 2); });
  gathered_ = {};
}

// After a write error the rest of the sound goes nowhere.
void SoundOutput::emit(const float* samples, std::size_t count) {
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
    if (video_) {
      rounded_.resize(2 * count);
      host::audio::Round16(samples, 2 * count, rounded_.data());
      video_->addSound(rounded_.data(), count);
    }
  } catch (const std::exception& e) {
    failed(e.what());
  }
}

void SoundOutput::finish(double endSeconds) {
  worker_.drain();
  writer_.drain();
  if (!gathered_.empty()) path_.frames(gathered_.data(), gathered_.size() / 2);
  gathered_.clear();
  // The sound ends with the run: the filter's last output frames may stand past its end.
  const auto end = static_cast<std::uint64_t>(std::llround(endSeconds * host::audio::kOutputRate));
  keepTo_ = std::min(keepTo_, end);
  path_.finish();
  path_.padTo(end);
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

}  // namespace host::capture
