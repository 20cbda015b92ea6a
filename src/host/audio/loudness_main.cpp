// retrace-loudness FILE.wav ...: the integrated loudness (EBU R 128) and the highest sample
// of each 16-bit stereo WAV file, one line each.
#include <sndfile.h>

#include <cstdio>
#include <vector>

#include "host/audio/loudness.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: retrace-loudness FILE.wav ...\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    SF_INFO info{};
    SNDFILE* f = sf_open(argv[i], SFM_READ, &info);
    if (!f || info.channels != 2) {
      std::fprintf(stderr, "retrace-loudness: %s: %s\n", argv[i], f ? "not stereo" : sf_strerror(nullptr));
      if (f) sf_close(f);
      status = 2;
      continue;
    }
    host::audio::LoudnessMeter meter(info.samplerate);
    std::vector<short> buffer(2 * 8192);
    for (sf_count_t n; (n = sf_readf_short(f, buffer.data(), 8192)) > 0;) meter.add(buffer.data(), static_cast<std::size_t>(n));
    sf_close(f);
    std::printf("%s: %.1f LUFS integrated, peak %.1f dBFS\n", argv[i], meter.integrated(), meter.peakDbfs());
  }
  return status;
}
