// Songs of other formats for the page's test: an XM and an IT of the same tune, made by the
// tests' own writers, the IT with 16-bit samples of about 1 MB in all (a song of a size
// people drop).
//
//   write-songs DIR   (writes song.xm and song.it there)
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "module_writers.h"

namespace {

modwriter::Song Tune(int sampleLength) {
  modwriter::Song song;
  song.channels = 6;
  song.speed = 6;
  song.tempo = 125;
  song.orders = {0, 1, 2, 3, 0, 1, 2, 3};
  // Eight instruments, among them those the effects follow (1, 3, 4, 7), each a decaying
  // tone of its own colour.
  for (int i = 0; i < 8; ++i) {
    modwriter::Instrument ins;
    ins.sample.wide = true;
    ins.sample.data.resize(static_cast<std::size_t>(sampleLength));
    std::uint32_t noise = 12345u + static_cast<std::uint32_t>(i);
    for (int n = 0; n < sampleLength; ++n) {
      noise = noise * 1664525u + 1013904223u;
      const double t = n / 8363.0, decay = std::exp(-t * (1.5 + i));
      const double tone = std::sin(2 * M_PI * 261.6 * t * (1 + 0.5 * (i % 3))) + 0.3 * std::sin(2 * M_PI * 523.2 * t);
      const double hiss = i == 0 ? ((noise >> 16) / 32768.0 - 1) : 0;  // a drum
      ins.sample.data[static_cast<std::size_t>(n)] = static_cast<std::int16_t>(12000 * decay * (tone + hiss));
    }
    song.instruments.push_back(ins);
  }
  static const int kChord[4][3] = {{49, 53, 56}, {46, 49, 53}, {44, 48, 51}, {51, 55, 58}};
  for (int p = 0; p < 4; ++p)
    for (int r = 0; r < song.rows; ++r) {
      if (r % 8 == 0) song.at(p, r, 0) = {37, 1};                   // the drum on every beat
      if (r % 16 == 4) song.at(p, r, 1) = {kChord[p][0] - 12, 3};    // the bass
      if (r % 32 == 0) song.at(p, r, 2) = {kChord[p][1], 4};         // the chord, twice a pattern
      if (r % 32 == 0) song.at(p, r, 3) = {kChord[p][2], 5};
      if (r % 4 == 2) song.at(p, r, 4) = {kChord[p][(r / 4) % 3] + 12, 2 + (r / 4) % 2 * 6};  // the lead
      if (r == 48) song.at(p, r, 5) = {61, 7};                       // a cut-in
    }
  return song;
}

bool Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write-songs DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  if (!Write(dir + "/song.xm", modwriter::WriteXm(Tune(20000))) || !Write(dir + "/song.it", modwriter::WriteIt(Tune(65000)))) {
    std::fprintf(stderr, "write-songs: cannot write in %s\n", argv[1]);
    return 1;
  }
  return 0;
}
