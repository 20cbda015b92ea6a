// retrace-loudness FILE.wav ...: the integrated loudness (EBU R 128) and the highest sample
// of each WAV file (any that libsndfile reads: integer or floating-point samples), one line
// each.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/cli/command_line.h"
#include "host/loudness/loudness.h"

namespace {

// One file's line; empty, or why it could not be measured.
std::string Measure(const char* name) {
  SF_INFO info{};
  SNDFILE* f = sf_open(name, SFM_READ, &info);
  if (!f) return sf_strerror(nullptr);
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
