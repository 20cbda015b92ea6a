// Helpers for tests that drive outside programs (ffmpeg, Xvfb): finding them, running a
// command line and reading what it printed, and a temporary folder that cleans itself up.
#pragma once

#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/capture/child_process.h"

inline bool HaveProgram(const char* name) { return host::capture::FindProgram(name).has_value(); }

// Standard output of a shell command line the test made itself; the exit status in *status.
inline std::string CommandOutput(const std::string& command, int* status = nullptr) {
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int s = ::pclose(p);
    if (status) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  } else if (status) {
    *status = -1;
  }
  return out;
}

inline std::vector<unsigned char> ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "retrace-test-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

// A window program under the sanitizers: no OpenGL driver, whose unloading leaves
// allocations the leak checker cannot name, and D-Bus's connection for the life of the
// process let be; neither is retrace's.
inline void WindowUnderSanitizers([[maybe_unused]] const TempDir& tmp) {
#if defined(__SANITIZE_ADDRESS__)
  ::setenv("SDL_RENDER_DRIVER", "software", 1);
  ::setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
  std::ofstream(tmp / "lsan.supp") << "leak:libdbus-1.so\n";
  ::setenv("LSAN_OPTIONS", ("suppressions=" + (tmp / "lsan.supp").string()).c_str(), 1);
#endif
}
