// Songs for the import's seeds, benchmark and comparisons: every channel busy with notes
// and the effects real songs use, in as many patterns and samples as asked.
#pragma once

#include <cmath>

#include "module_writers.h"

namespace modwriter {

// `patterns` patterns of `channels` channels, `samples` samples of `frames` frames each.
// The effects are given in MOD/XM numbers, or IT letters with `itLetters`.
inline Song BusySong(int channels, int patterns, int samples, int frames, bool itLetters = false) {
  Song song;
  song.channels = channels;
  for (int k = 0; k < samples; ++k) {
    Instrument ins;
    ins.sample.data.resize(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
      ins.sample.data[i] = static_cast<std::int16_t>(9000 * std::sin(i * 0.03 * (k % 7 + 1)) * std::exp(-i / (frames / 3.0 + 1)));
    if (k % 2) ins.sample.loopStart = frames / 2, ins.sample.loopLength = frames / 2 - 2;
    song.instruments.push_back(ins);
  }
  // (MOD/XM effect, IT letter, parameter)
  const int effects[][3] = {{0xA, 4, 0x02}, {0x3, 7, 0x10}, {0x4, 8, 0x34}, {0x0, 10, 0x37}, {0x1, 6, 0x04}, {0x2, 5, 0x04}, {0xC, -1, 0x30}};
  for (int p = 0; p < patterns; ++p) {
    song.orders.push_back(p);
    for (int r = 0; r < song.rows; ++r)
      for (int c = 0; c < channels; ++c) {
        Cell& cell = song.at(p, r, c);
        if ((r + c) % 4 == 0) cell.note = 37 + (r * 7 + c * 5 + p) % 36, cell.instrument = 1 + (r + c + p) % samples;
        const auto& e = effects[(r + c + p) % 7];
        if ((r + c) % 3 == 1) {
          if (itLetters && e[1] < 0) {
            cell.volume = e[2];
          } else {
            cell.effect = itLetters ? e[1] : e[0];
            cell.param = e[2];
          }
        }
      }
  }
  return song;
}

}  // namespace modwriter
