// Inputs read whole, and when they cannot be, why: a folder, a named pipe, a device or a
// socket given as a file, a file far larger than any of its kind, a file a person may not
// read, and a missing one are each told as such. What a file is and how large it is are
// known before a byte of it is read, so a pipe is never waited on and a huge file never held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace host {

// The most a program reads of one kind of file, and the kind's name for saying so.
struct InputLimit {
  std::uint64_t bytes;
  const char* what;  // "module", "picture"
};
// The largest modules people make hold a few tens of megabytes of samples.
inline constexpr InputLimit kModuleInput{std::uint64_t{128} << 20, "module"};
inline constexpr InputLimit kPictureInput{std::uint64_t{1} << 30, "picture"};

struct InputProblem {
  int error = 0;       // the system's errno (ENOENT, EACCES, EISDIR...), 0 for one of ours
  std::string reason;  // "No such file or directory", "a named pipe, not a file", "3.2 GB, ..."
  bool tooLarge = false;  // past the limit: a file of the kind, but not one to be read
};

// The file's bytes (its first `most` at most) into `bytes`, or why not: only a regular file
// is read, and only when what would be read is within the limit. What was read before a
// failure stays in `bytes`.
std::optional<InputProblem> ReadInput(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes,
                                      std::size_t most = SIZE_MAX, InputLimit limit = kModuleInput);

// What a file of this mode is when it is not a regular file: "a folder", "a named pipe",
// "a device", "a socket"; empty for a regular file.
std::string SpecialKind(unsigned mode);

// "21,132".
std::string Grouped(std::uint64_t n);

// "3.2 GB", "640 KB", "512 bytes".
std::string ByteSize(std::uint64_t bytes);

// "PATH: No such file or directory" and the like.
std::string InputError(const std::filesystem::path& path, const InputProblem& problem);

}  // namespace host
