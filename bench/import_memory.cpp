// The import's memory against its input's size: each file given (a fuzzer's corpus, a folder
// of songs) imported in a child process of its own, and that child's peak resident memory
// read back; prints the largest peaks and the one nearest the bound the import keeps to (16
// times the input's size, or 16 MB for a small one).
//   build/bench/import_memory FILE_OR_FOLDER ...
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/files/input_file.h"
#include "host/import/import.h"

namespace {

namespace fs = std::filesystem;

struct Peak {
  fs::path file;
  std::uint64_t size = 0;
  long kb = 0;  // the child's peak resident memory, beyond what it started with
  bool converted = false;
};

// This process's resident memory in KB, which a child starts with.
long Resident() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The child's peak in KB beyond what it started with, and whether the import made an S3M.
std::pair<long, bool> Measure(const std::vector<std::uint8_t>& bytes) {
  const long before = Resident();
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      host::import::ImportModule(bytes.data(), bytes.size());
      ::_exit(0);
    } catch (const host::import::ImportError&) {
      ::_exit(1);
    }
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  return {usage.ru_maxrss - before, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    if (fs::is_directory(argv[i], ec)) {
      for (const auto& e : fs::recursive_directory_iterator(argv[i], ec))
        if (e.is_regular_file(ec)) files.push_back(e.path());
    } else {
      files.emplace_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: import_memory FILE_OR_FOLDER ...\n");
    return 2;
  }
  const long base = Measure({}).first;  // an import of nothing: libxmp's context and no more
  std::vector<Peak> peaks;
  for (const fs::path& f : files) {
    std::vector<std::uint8_t> bytes;
    if (host::ReadInput(f, bytes)) continue;
    auto [kb, converted] = Measure(bytes);
    peaks.push_back({f, bytes.size(), kb, converted});
  }
  std::sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.kb > b.kb; });
  std::printf("%zu inputs; an import of nothing: %ld KB (the measure's own zero)\nlargest peaks:\n", peaks.size(), base);
  for (std::size_t i = 0; i < peaks.size() && i < 8; ++i)
    std::printf("  %8ld KB  input %8llu bytes  bound %6llu KB  %s  %s\n", peaks[i].kb, static_cast<unsigned long long>(peaks[i].size),
                static_cast<unsigned long long>(host::import::WorkingBound(peaks[i].size) / 1024), peaks[i].converted ? "converted" : "refused  ",
                peaks[i].file.filename().c_str());
  const auto worst = std::max_element(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) {
    return static_cast<double>(a.kb) / static_cast<double>(host::import::WorkingBound(a.size)) <
           static_cast<double>(b.kb) / static_cast<double>(host::import::WorkingBound(b.size));
  });
  if (worst != peaks.end())
    std::printf("nearest its bound: %ld KB of %llu KB (%.0f %%), an input of %llu bytes, %s\n", worst->kb,
                static_cast<unsigned long long>(host::import::WorkingBound(worst->size) / 1024),
                100.0 * 1024 * static_cast<double>(worst->kb) / static_cast<double>(host::import::WorkingBound(worst->size)),
                static_cast<unsigned long long>(worst->size), worst->file.filename().c_str());
  return 0;
}
