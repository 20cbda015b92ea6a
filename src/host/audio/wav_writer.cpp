/*
 * Writes 16-bit stereo WAV through libsndfile; a failed open, write or close becomes an AudioError
 * naming the path.
 */
#include <sndfile.h>

#include <string>

#include "host/audio/audio.h"

namespace host::audio {

WavWriter::WavWriter(const std::filesystem::path& path, int rate) : path_(path) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  file_ = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file_) fail("cannot create");
}

WavWriter::~WavWriter() {
  if (file_) sf_close(static_cast<SNDFILE*>(file_));
}

void WavWriter::fail(const char* what) {
  // After a failed open file_ is null, and libsndfile then gives that open's reason.
  std::string reason = sf_strerror(static_cast<SNDFILE*>(file_));
  throw AudioError(std::string(what) + " " + path_.string() + ": " + reason);
}

// A frame is a left and right pair: count 100 reads 200 samples.
void WavWriter::write(const std::int16_t* frames, std::size_t count) {
  if (!file_) throw AudioError("write to closed WAV file " + path_.string());
  auto want = static_cast<sf_count_t>(count);
  if (sf_writef_short(static_cast<SNDFILE*>(file_), frames, want) != want) fail("cannot write");
  frames_ += count;
}

void WavWriter::close() {
  if (!file_) return;
  auto* file = static_cast<SNDFILE*>(file_);
  // Cleared before closing, so the destructor cannot close the handle again when this throws.
  file_ = nullptr;
  if (sf_close(file) != 0) throw AudioError("cannot finish " + path_.string() + ": " + sf_strerror(nullptr));
}

}  // namespace host::audio
