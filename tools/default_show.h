// The default show's five files under the names the show opens them by, and how the build
// writes them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace showgen {

struct ShowFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<ShowFile> defaultShow();

// Each file written beside its place and renamed, so an interrupted build never leaves half
// a file. Throws std::runtime_error or std::filesystem::filesystem_error.
void writeShow(const std::filesystem::path& dir);

}  // namespace showgen
