/*
 * Refuses a path by its type and size before reading a byte, then appends the file's contents to
 * the caller's vector. ReadInput does the work on one open descriptor, taking the kind's name from
 * SpecialKind and the figures in its messages from ByteSize and Grouped. InputError puts the path
 * before the reason for printing.
 */
#include "host/files/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host {

std::string SpecialKind(unsigned mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string Grouped(std::uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits left make whole threes: 21132 gets one at i = 2, with
    // 132 to come. Without i > 0, 132 would become ",132".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string ByteSize(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1024)
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  else if (bytes < (std::uint64_t{1} << 20))
    std::snprintf(text, sizeof text, "%.0f KB", static_cast<double>(bytes) / 1024);
  else if (bytes < (std::uint64_t{1} << 30))
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1 << 20));
  else
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / (1 << 30));
  return text;
}

// Bytes are added after those already in the vector, and `most` bounds its total size.
std::optional<InputProblem> ReadInput(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, std::size_t most,
                                      InputLimit limit) {
  // Not blocking: opening a named pipe would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return InputProblem{errno, std::strerror(errno)};
  struct stat st {};
  std::optional<InputProblem> problem;
  // The descriptor is asked, not the path, so the file checked is the file read even if the path
  // is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    problem = InputProblem{errno, std::strerror(errno)};
  } else if (S_ISDIR(st.st_mode)) {
    problem = InputProblem{EISDIR, std::strerror(EISDIR)};
  } else if (const std::string kind = SpecialKind(st.st_mode); !kind.empty()) {
    // Only what would be read counts: the first 4,096 bytes of a 3 GB file pass a 128 MB limit.
    problem = InputProblem{0, kind + ", not a file"};
  } else if (const auto size = static_cast<std::uint64_t>(st.st_size); std::min<std::uint64_t>(size, most) > limit.bytes) {
    problem = InputProblem{0, ByteSize(size) + " (" + Grouped(size) + " bytes), far larger than any " + limit.what +
                                  " (at most " + ByteSize(limit.bytes) + " is read)", true};
  } else {
    // Space is set aside from the reported size, but the loop below stops at the real end of the
    // file.
    bytes.reserve(bytes.size() + std::min<std::size_t>(most, static_cast<std::size_t>(size)));
  }
  std::uint8_t chunk[65536];
  while (!problem && bytes.size() < most) {
    const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, most - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) problem = InputProblem{errno, std::strerror(errno)};
    if (n <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
    // A file that grows while it is read is held to the limit too.
    if (bytes.size() > limit.bytes && most > limit.bytes)
      problem = InputProblem{0, "more than " + ByteSize(limit.bytes) + ", far larger than any " + std::string(limit.what), true};
  }
  ::close(fd);
  return problem;
}

std::string InputError(const std::filesystem::path& path, const InputProblem& problem) {
  return path.string() + ": " + problem.reason;
}

}  // namespace host
