// Inputs read whole, and when they cannot be, the system's own reason for it: a folder given
// as a file, a file a person may not read, and a missing one are each told as such.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace host {

// The file's bytes (its first `most` at most) into `bytes`: 0, or the errno of why not
// (EISDIR for a folder). What was read before a failure stays in `bytes`.
int ReadInput(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, std::size_t most = SIZE_MAX);

// "PATH: No such file or directory" and the like.
std::string InputError(const std::filesystem::path& path, int error);

}  // namespace host
