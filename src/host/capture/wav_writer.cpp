/*
 * Writes 16-bit stereo samples as a WAV by one of two routes, chosen when the writer is made. A
 * path or a seekable descriptor goes through libsndfile by way of file_; a descriptor that cannot
 * seek gets a hand-built header and raw samples through streamFd_. Both routes count frames in
 * frames_ and report failures as AudioError. close ends either route, after which write throws.
 */
#include <sndfile.h>
#include <sys/types.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

#include "host/capture/wav_writer.h"

namespace host::capture {

using host::audio::AudioError;

namespace {

SF_INFO Info(int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  return info;
}

// Low byte first, as WAV wants: 0x1234 goes out as 34 12. The pointer is the caller's own and
// moves on, so calls lay the fields end to end.
void Put16(std::uint8_t*& p, unsigned v) {
  *p++ = static_cast<std::uint8_t>(v);
  *p++ = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t*& p, std::uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p, v >> 16);
}

}  // namespace

static_assert(std::endian::native == std::endian::little, "stream samples are written as the host holds them");

WavWriter::WavWriter(const std::filesystem::path& path, int rate, std::string name)
    : name_(name.empty() ? path.string() : std::move(name)) {
  SF_INFO info = Info(rate);
  file_ = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file_) fail("cannot create");
}

WavWriter::WavWriter(int fd, std::string name, int rate) : name_(std::move(name)) {
  if (::lseek(fd, 0, SEEK_CUR) >= 0) {  // a file behind the descriptor: its header is mended at the end
    SF_INFO info = Info(rate);
    // SF_FALSE keeps sf_close from closing the descriptor.
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file_) fail("cannot create");
    return;
  }
  streamFd_ = fd;
  // 12 bytes of RIFF and WAVE, 24 of the format chunk and 8 of the data chunk's head make 44.
  std::uint8_t header[44];
  std::uint8_t* p = header;
  std::memcpy(p, "RIFF", 4), p += 4;
  Put32(p, 0xFFFFFFFFu);
  std::memcpy(p, "WAVEfmt ", 8), p += 8;
  Put32(p, 16);
  Put16(p, 1);  // PCM
  Put16(p, 2);
  Put32(p, static_cast<std::uint32_t>(rate));
  // Bytes a second, at four to a stereo frame: a rate of 44100 gives 176400.
  Put32(p, static_cast<std::uint32_t>(rate) * 4);
  Put16(p, 4);
  Put16(p, 16);
  std::memcpy(p, "data", 4), p += 4;
  Put32(p, 0xFFFFFFFFu);
  writeRaw(header, sizeof header);
}

WavWriter::~WavWriter() {
  if (file_) sf_close(static_cast<SNDFILE*>(file_));
}

void WavWriter::fail(const char* what) {
  // The system's own words where the library has only "System error".
  const int e = errno;
  std::string reason = e != 0 ? std::strerror(e) : sf_strerror(static_cast<SNDFILE*>(file_));
  throw AudioError(std::string(what) + " " + name_ + ": " + reason);
}

void WavWriter::writeRaw(const void* data, std::size_t size) {
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // A pipe may take fewer bytes than asked; the loop goes on from there.
    ssize_t n = ::write(streamFd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("cannot write");
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

void WavWriter::write(const std::int16_t* frames, std::size_t count) {
  if (streamFd_ >= 0) {
    // The samples as the host has them: little-endian, as WAV wants.
    writeRaw(frames, 4 * count);
    frames_ += count;
    return;
  }
  if (!file_) throw AudioError("write to closed WAV file " + name_);
  auto want = static_cast<sf_count_t>(count);
  // Cleared so that fail does not blame an older error.
  errno = 0;
  if (sf_writef_short(static_cast<SNDFILE*>(file_), frames, want) != want) fail("cannot write");
  frames_ += count;
}

void WavWriter::close() {
  streamFd_ = -1;
  if (!file_) return;
  auto* file = static_cast<SNDFILE*>(file_);
  // Let go before closing, so that the destructor does not close it again if this throws.
  file_ = nullptr;
  errno = 0;
  if (sf_close(file) != 0) {
    const int e = errno;
    throw AudioError("cannot finish " + name_ + ": " + (e ? std::strerror(e) : sf_strerror(nullptr)));
  }
}

}  // namespace host::capture
