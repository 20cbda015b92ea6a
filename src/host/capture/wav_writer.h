// The recording's sound as a WAV file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "host/audio/audio.h"

namespace host::capture {

// A WAV file of 16-bit stereo PCM through libsndfile; or, on a descriptor that cannot seek
// (a pipe), a stream whose header gives its lengths as unknown (all ones), as streaming
// writers do, so that readers take everything up to the end.
class WavWriter {
 public:
  // Throws host::audio::AudioError naming the file (or `name`, when given) when it cannot be created.
  explicit WavWriter(const std::filesystem::path& path, int rate = host::audio::kOutputRate, std::string name = {});
  // On an open descriptor, which stays the caller's; `name` is what errors call it.
  WavWriter(int fd, std::string name, int rate = host::audio::kOutputRate);
  ~WavWriter();  // closes the file if close() was not called; errors are then lost
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  void write(const std::int16_t* frames, std::size_t count);  // throws AudioError
  void close();                                              // throws AudioError
  std::uint64_t frames() const { return frames_; }

 private:
  [[noreturn]] void fail(const char* what);
  void writeRaw(const void* data, std::size_t size);

  std::string name_;
  void* file_ = nullptr;  // SNDFILE*, or nil for a stream
  int streamFd_ = -1;     // a stream written by hand
  std::uint64_t frames_ = 0;
};

}  // namespace host::capture
