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

#include <CLI/CLI.hpp>

#include "host/cli/command_line.h"
#include "host/loudness/loudness.h"

namespace {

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
  CLI::App app("The integrated loudness (EBU R 128, in LUFS) and the highest sample (in dB of full scale) of\n"
               "each sound file, one line each.",
               "retrace-loudness");
  app.footer("Statuses: 0 every file was measured; 2 a bad command line, or a file that could not be measured (its line\n"
             "says why).\n");
  std::vector<std::string> files;
  CommandLine line("retrace-loudness", "FILE.wav ...", "measure the loudness and peak of sound files");
  line.offer(app.add_option("FILE", files, "a sound file: WAV, or any other that libsndfile reads (FLAC, AIFF, Ogg...)"),
             Offer::Files({".wav", ".flac", ".aiff", ".aif", ".ogg", ".opus", ".w64", ".rf64", ".caf"}));
  if (auto status = line.parse(app, argc, argv)) return *status;
  if (files.empty()) return line.usageError("no file given");
  int status = kStatusDone;
  for (const std::string& name : files)
    if (std::string e = Measure(name.c_str()); !e.empty()) {
      std::fprintf(stderr, "retrace-loudness: %s: %s\n", name.c_str(), e.c_str());
      status = kStatusUsage;
    }
  return status;
}
