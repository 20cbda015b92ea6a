/*
 * Reads a file through a descriptor into a byte vector and words the system's error for a failed
 * read. ReadInput returns an errno value, which InputError turns into text beside the path.
 */
#include "host/files/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace host {

int ReadInput(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, std::size_t most) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  int error = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  // The size is merely a hint for reserving memory; the loop reads to the end, so pipes and
  // growing files work too.
  if (error == 0 && S_ISREG(st.st_mode))
    bytes.reserve(bytes.size() + std::min<std::size_t>(most, static_cast<std::size_t>(st.st_size)));
  std::uint8_t chunk[65536];
  // The limit is compared with the vector's whole size, so bytes it held on entry count towards
  // `most`.
  while (error == 0 && bytes.size() < most) {
    const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, most - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    // errno is saved here because close() below may change it.
    if (n < 0) error = errno;
    if (n <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return error;
}

std::string InputError(const std::filesystem::path& path, int error) { return path.string() + ": " + std::strerror(error); }

}  // namespace host
