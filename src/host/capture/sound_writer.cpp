#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/capture/sound_writer.h"
#include "host/files/output_file.h"

namespace host::capture {

using host::audio::AudioError;

std::optional<SoundFormat::Kind> SoundKindOf(const std::filesystem::path& name) {
  std::string ending = name.extension().string();
  for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ending.empty() || ending == ".wav") return SoundFormat::Kind::Wav;
  if (ending == ".flac") return SoundFormat::Kind::Flac;
  if (ending == ".ogg" || ending == ".oga") return SoundFormat::Kind::Vorbis;
  if (ending == ".opus") return SoundFormat::Kind::Opus;
  return std::nullopt;
}

std::optional<SoundFormat::Depth> ParseSoundDepth(const std::string& text) {
  if (text == "16") return SoundFormat::Depth::Pcm16;
  if (text == "24") return SoundFormat::Depth::Pcm24;
  if (text == "float" || text == "32f") return SoundFormat::Depth::Float;
  return std::nullopt;
}

std::string CheckSoundFormat(const SoundFormat& f) {
  using K = SoundFormat::Kind;
  if (f.kind == K::Flac && f.depth == SoundFormat::Depth::Float) return "FLAC holds 16 or 24 bits, not floating point";
  if ((f.kind == K::Vorbis || f.kind == K::Opus) && f.depth != SoundFormat::Depth::Pcm16)
    return std::string(f.kind == K::Vorbis ? "Ogg Vorbis" : "Opus") + " codes the sound in its own way: it takes no depth";
  return "";
}

std::string SoundEndings() { return ".wav, .flac, .ogg or .opus"; }

namespace {

int Major(SoundFormat::Kind kind) {
  switch (kind) {
    case SoundFormat::Kind::Wav: return SF_FORMAT_WAV;
    case SoundFormat::Kind::Flac: return SF_FORMAT_FLAC;
    case SoundFormat::Kind::Vorbis: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case SoundFormat::Kind::Opus: return SF_FORMAT_OGG | SF_FORMAT_OPUS;
  }
  return SF_FORMAT_WAV;
}

SF_INFO Info(const SoundFormat& f, int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = Major(f.kind);
  if (f.kind == SoundFormat::Kind::Wav || f.kind == SoundFormat::Kind::Flac)
    info.format |= f.depth == SoundFormat::Depth::Pcm24 ? SF_FORMAT_PCM_24 : f.depth == SoundFormat::Depth::Float ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16;
  return info;
}

void Put16(std::uint8_t*& p, unsigned v) {
  *p++ = static_cast<std::uint8_t>(v);
  *p++ = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t*& p, std::uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p, v >> 16);
}

// A 16-bit step in 24 bits: 256 of them, rounded to nearest (even on a tie).
std::int32_t To24(float x) {
  return static_cast<std::int32_t>(std::lrint(std::clamp(x * 256.0f, -8388608.0f, 8388607.0f)));
}

}  // namespace

static_assert(std::endian::native == std::endian::little, "stream samples are written as the host holds them");

SoundWriter::SoundWriter(const std::filesystem::path& path, SoundFormat format, std::string name, int rate)
    : name_(name.empty() ? path.string() : std::move(name)), format_(format) {
  if (std::string e = CheckSoundFormat(format_); !e.empty()) throw AudioError(name_ + ": " + e);
  openFile(-1, path, rate);
}

SoundWriter::SoundWriter(int fd, std::string name, SoundFormat::Depth depth, int rate)
    : name_(std::move(name)), format_{SoundFormat::Kind::Wav, depth} {
  if (::lseek(fd, 0, SEEK_CUR) >= 0) {  // a file behind the descriptor: its header is mended at the end
    openFile(fd, {}, rate);
    return;
  }
  streamFd_ = fd;
  const unsigned bytes = depth == SoundFormat::Depth::Pcm16 ? 2 : depth == SoundFormat::Depth::Pcm24 ? 3 : 4;
  std::uint8_t header[44];
  std::uint8_t* p = header;
  std::memcpy(p, "RIFF", 4), p += 4;
  Put32(p, 0xFFFFFFFFu);
  std::memcpy(p, "WAVEfmt ", 8), p += 8;
  Put32(p, 16);
  Put16(p, depth == SoundFormat::Depth::Float ? 3 : 1);  // IEEE float, or PCM
  Put16(p, 2);
  Put32(p, static_cast<std::uint32_t>(rate));
  Put32(p, static_cast<std::uint32_t>(rate) * 2 * bytes);
  Put16(p, 2 * bytes);
  Put16(p, 8 * bytes);
  std::memcpy(p, "data", 4), p += 4;
  Put32(p, 0xFFFFFFFFu);
  writeRaw(header, sizeof header);
}

void SoundWriter::openFile(int fd, const std::filesystem::path& path, int rate) {
  SF_INFO info = Info(format_, rate);
  errno = 0;
  if (fd >= 0) {
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  } else {
    // Opened without O_TRUNC where the file is empty (a staged file always is): on ext4 a
    // truncation makes the close start writing the whole file back, which nothing here needs.
    const int own = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    struct stat held {};
    if (own < 0 || ::fstat(own, &held) != 0 || (held.st_size > 0 && ::ftruncate(own, 0) != 0)) {
      const int e = errno;
      if (own >= 0) ::close(own);
      errno = e;
      fail("cannot create");
    }
    file_ = sf_open_fd(own, SFM_WRITE, &info, SF_TRUE);
    if (file_) ownFd_ = own;
    else ::close(own);
  }
  if (!file_) fail("cannot create");
  // Floats in, scaled to the file's range as given (1.0 is full scale), never clipped by the
  // library: the level stage's ceiling keeps them within it.
  sf_command(static_cast<SNDFILE*>(file_), SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
}

SoundWriter::~SoundWriter() {
  if (!file_) return;
  try {
    flushPending();
  } catch (const AudioError&) {
  }
  sf_close(static_cast<SNDFILE*>(file_));
}

void SoundWriter::fail(const char* what) {
  // The system's own words where the library has only "System error".
  const int e = errno;
  std::string reason = e != 0 ? std::strerror(e) : sf_strerror(static_cast<SNDFILE*>(file_));
  throw AudioError(std::string(what) + " " + name_ + ": " + reason);
}

void SoundWriter::writeRaw(const void* data, std::size_t size) {
  if (!WriteAll(streamFd_, data, size)) fail("cannot write");
}

void SoundWriter::write(const std::int16_t* frames, std::size_t count) {
  if (format_.depth != SoundFormat::Depth::Pcm16 || format_.kind == SoundFormat::Kind::Vorbis ||
      format_.kind == SoundFormat::Kind::Opus) {
    std::vector<float> f(frames, frames + 2 * count);
    return write(f.data(), count);
  }
  if (streamFd_ >= 0) {
    // The samples as the host has them: little-endian, as WAV wants.
    writeRaw(frames, 4 * count);
    frames_ += count;
    return;
  }
  if (!file_) throw AudioError("write to closed sound file " + name_);
  if (format_.kind != SoundFormat::Kind::Wav) {
    writeShorts(frames, count);
    return;
  }
  // A WAV file's samples go out as they are: a few large writes cost the kernel less than
  // many small ones (ext4 takes them in larger pieces of memory).
  if (pending_.empty() && count >= kPendingFrames) {
    writeShorts(frames, count);
    return;
  }
  pending_.insert(pending_.end(), frames, frames + 2 * count);
  if (pending_.size() >= 2 * kPendingFrames) flushPending();
}

void SoundWriter::writeShorts(const std::int16_t* frames, std::size_t count) {
  auto want = static_cast<sf_count_t>(count);
  errno = 0;
  if (sf_writef_short(static_cast<SNDFILE*>(file_), frames, want) != want) fail("cannot write");
  frames_ += count;
}

void SoundWriter::flushPending() {
  if (pending_.empty()) return;
  try {
    writeShorts(pending_.data(), pending_.size() / 2);
  } catch (...) {
    pending_.clear();  // what failed to go out is not tried again
    throw;
  }
  pending_.clear();
  // Its way to the disk starts now, beside the run, rather than all at once as the file
  // replaces another (ext4 writes a renamed file back before the rename returns).
  if (ownFd_ >= 0) (void)::sync_file_range(ownFd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void SoundWriter::write(const float* frames, std::size_t count) {
  const std::size_t n = 2 * count;
  const bool pcm = format_.kind == SoundFormat::Kind::Wav || format_.kind == SoundFormat::Kind::Flac;
  if (pcm && format_.depth == SoundFormat::Depth::Pcm16) {
    if (file_ && format_.kind == SoundFormat::Kind::Wav) {  // rounded straight into what is held back
      const std::size_t at = pending_.size();
      pending_.resize(at + n);
      host::audio::Round16(frames, n, pending_.data() + at);
      if (pending_.size() >= 2 * kPendingFrames) flushPending();
      return;
    }
    words_.resize(n);
    host::audio::Round16(frames, n, words_.data());
    return write(words_.data(), count);
  }
  if (!file_ && streamFd_ < 0) throw AudioError("write to closed sound file " + name_);
  errno = 0;
  const auto want = static_cast<sf_count_t>(count);
  if (pcm && format_.depth == SoundFormat::Depth::Pcm24) {
    wide_.resize(n);
    if (streamFd_ >= 0) {
      std::vector<std::uint8_t> bytes(3 * n);
      for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<std::uint32_t>(To24(frames[i]));
        bytes[3 * i] = static_cast<std::uint8_t>(v), bytes[3 * i + 1] = static_cast<std::uint8_t>(v >> 8),
        bytes[3 * i + 2] = static_cast<std::uint8_t>(v >> 16);
      }
      writeRaw(bytes.data(), bytes.size());
    } else {
      // libsndfile keeps an int's top 24 bits.
      for (std::size_t i = 0; i < n; ++i) wide_[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(To24(frames[i])) << 8);
      if (sf_writef_int(static_cast<SNDFILE*>(file_), wide_.data(), want) != want) fail("cannot write");
    }
  } else {
    floats_.resize(n);
    for (std::size_t i = 0; i < n; ++i) floats_[i] = frames[i] / 32768.0f;
    if (streamFd_ >= 0)
      writeRaw(floats_.data(), 4 * n);
    else if (sf_writef_float(static_cast<SNDFILE*>(file_), floats_.data(), want) != want)
      fail("cannot write");
  }
  frames_ += count;
}

void SoundWriter::close() {
  streamFd_ = -1;
  if (!file_) return;
  flushPending();
  auto* file = static_cast<SNDFILE*>(file_);
  file_ = nullptr;
  ownFd_ = -1;  // the library closes it
  errno = 0;
  if (sf_close(file) != 0) {
    const int e = errno;
    throw AudioError("cannot finish " + name_ + ": " + (e ? std::strerror(e) : sf_strerror(nullptr)));
  }
}

}  // namespace host::capture
