// retrace-loudness FILE.wav ...: the integrated loudness (EBU R 128) and the highest sample
// of each WAV file (any that libsndfile reads: integer or floating-point samples), one line
// each.
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/cli/command_line.h"
#include "host/loudness/loudness.h"

namespace {

constexpr const char* kUsage =
    "Usage: retrace-loudness [--help] [--version] FILE.wav ...\n"
    "The integrated loudness (EBU R 128, in LUFS) and the highest sample (in dB of full scale) of\n"
    "each sound file, one line each. Status 0 when every file was measured, 2 otherwise.\n";

// libsndfile's reason as part of a line: without its "System error : " and closing point.
std::string Reason(std::string text) {
  if (const std::string system = "System error : "; text.rfind(system, 0) == 0) text.erase(0, system.size());
  while (!text.empty() && (text.back() == '.' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// One file's line; empty, or why it could not be measured.
std::string Measure(const char* name) {
  // Opened here, so that the system's reason is said as every program says it.
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  SF_INFO info{};
  SNDFILE* f = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
  if (!f) return Reason(sf_strerror(nullptr));
  if (info.channels < 1 || info.channels > 8) {
    sf_close(f);
    return std::to_string(info.channels) + " channels: up to 8 are measured";
  }
  // Read as floating point, integer samples scaled to full scale at 1: every kind alike.
  host::loudness::LoudnessMeter meter(info.samplerate, info.channels);
  std::vector<float> buffer(static_cast<std::size_t>(info.channels) * 8192);
  for (sf_count_t n; (n = sf_readf_float(f, buffer.data(), 8192)) > 0;) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(n * info.channels); ++i)
      if (!std::isfinite(buffer[i])) {
        sf_close(f);
        return "holds samples that are not numbers";
      }
    meter.add(buffer.data(), static_cast<std::size_t>(n));
  }
  sf_close(f);
  std::printf("%s: %.1f LUFS integrated, peak %.1f dBFS\n", name, meter.integrated(), meter.peakDbfs());
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace host::cli;
  const CommandLine line("retrace-loudness", "FILE.wav ...");
  std::vector<const char*> files;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (options && a == "--") {
      options = false;
    } else if (options && (a == "--help" || a == "-h")) {
      std::fputs(kUsage, stdout);
      return kStatusDone;
    } else if (options && a == "--version") {
      std::puts(kVersion);
      return kStatusDone;
    } else if (options && a.size() > 1 && a[0] == '-') {
      return line.usageError("unknown option " + a);
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) return line.usageError("no file given");
  int status = kStatusDone;
  for (const char* name : files)
    if (std::string e = Measure(name); !e.empty()) {
      std::fprintf(stderr, "retrace-loudness: %s: %s\n", name, e.c_str());
      status = kStatusUsage;
    }
  return status;
}
