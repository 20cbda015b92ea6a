/*
 * Keeps one scratch directory per process, made on first use and named by process id so that
 * concurrent fuzzers do not overwrite each other's inputs.
 */
#include "fuzz_machine.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace fuzz {

namespace {
std::filesystem::path g_dir;
void RemoveDirectory() { std::filesystem::remove_all(g_dir); }
}  // namespace

const std::filesystem::path& WorkDirectory() {
  if (g_dir.empty()) {
    g_dir = std::filesystem::temp_directory_path() / ("retrace-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(g_dir);
    // Registered after g_dir is constructed, so it runs before g_dir's destructor and still has
    // the path.
    std::atexit(RemoveDirectory);
  }
  return g_dir;
}

void WriteFile(std::string_view name, const std::uint8_t* data, std::size_t size) {
  // Truncating keeps a shorter input from retaining the previous one's tail.
  std::ofstream out(WorkDirectory() / std::string(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace fuzz
