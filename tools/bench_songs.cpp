// Four modules made like real songs, for timing the recorder against a peer player
// (bench/compare --songs): 4, 8, 12 and 16 channels of the default show's 8-bit instruments,
// at speeds 6, 3, 5 and 4, about 100 to 115 seconds each (fifteen orders: the show's whole
// length). A drum part, a bass, chords and a lead over a four-chord progression, with rests,
// accents and the odd fill, so that voices start, ring out and overlap as in a song.
//
// usage: bench-songs DIR   (writes four.s3m, eight.s3m, twelve.s3m and sixteen.s3m there)
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "instruments.h"
#include "s3m_writer.h"

namespace showgen {
namespace {

struct Song {
  const char* file;
  int channels;
  uint8_t speed, tempo;
};

// Rows last speed * 2.5 / tempo seconds.
constexpr Song kSongs[] = {
    {"four.s3m", 4, 6, 125},     // 115 s
    {"eight.s3m", 8, 3, 70},     // 103 s
    {"twelve.s3m", 12, 5, 110},  // 109 s
    {"sixteen.s3m", 16, 4, 90},  // 107 s
};

// A small generator of its own, so that every build writes the same songs.
struct Random {
  uint32_t state;
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  bool chance(int percent) { return static_cast<int>(next() % 100) < percent; }
  int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
};

// Roots of A minor, F, C and G, and the chord tones above each, in semitones from C.
constexpr int kRoots[4] = {9, 5, 0, 7};
constexpr int kThirds[4] = {3, 4, 4, 4};
constexpr int kPentatonic[5] = {0, 3, 5, 7, 10};  // of A

uint8_t Pitch(int octave, int semitone) {
  octave += semitone / 12;
  return note(octave, semitone % 12);
}

void Put(Pattern& p, int row, int channel, uint8_t pitch, uint8_t instrument, int volume) {
  Cell& c = p.at(row, channel);
  c.note = pitch;
  c.instrument = instrument;
  c.volume = static_cast<int16_t>(volume);
}

// One pattern: four bars of sixteen rows, a chord a bar. `section` changes the parts a little.
Pattern Compose(const Song& song, int section, Random& random) {
  Pattern p;
  const int channels = song.channels;
  for (int row = 0; row < RowsPerPattern; ++row) {
    const int bar = row / 16, step = row % 16;
    const int root = kRoots[(bar + section) % 4];
    // Drums on channel 0 (and 4, 8 with more channels): kick, snare, hats.
    if (step % 4 == 0) Put(p, row, 0, note(4, 0), step == 0 || step == 8 ? Kick : Snare, 60 - (step == 4 ? 0 : 8));
    else if (step % 2 == 0 && random.chance(60)) Put(p, row, 0, note(4, 0), ClosedHat, 28 + random.below(16));
    if (channels > 4 && step % 4 == 2) Put(p, row, 4, note(4, 0), random.chance(20) ? OpenHat : ClosedHat, 30 + random.below(20));
    if (channels > 8 && step == 12 && random.chance(50)) Put(p, row, 8, note(3, 7), Tom, 48);
    if (channels > 8 && row == 0 && section % 2 == 0) Put(p, row, 9, note(4, 0), Crash, 44);
    // Bass on channel 1: root and fifth, an octave jump now and then.
    if (step % 4 == 0 || (step % 4 == 3 && random.chance(40)))
      Put(p, row, 1, Pitch(2, root + (step == 8 ? 7 : 0) + (random.chance(15) ? 12 : 0)), Bass, 50);
    // Chords on channel 2 (and 5, 6): a pad at each bar, stabs on the off-beats.
    if (step == 0) {
      Put(p, row, 2, Pitch(3, root), Pad, 36);
      if (channels > 4) Put(p, row, 5, Pitch(3, root + kThirds[(bar + section) % 4]), Pad, 32);
      if (channels > 4) Put(p, row, 6, Pitch(3, root + 7), Pad, 32);
    }
    if (channels > 8 && step % 8 == 6 && random.chance(70)) Put(p, row, 10, Pitch(4, root), Stab, 40);
    if (channels > 8 && step % 8 == 6 && random.chance(70)) Put(p, row, 11, Pitch(4, root + 7), Stab, 36);
    // The lead on channel 3: the pentatonic, two rows a note mostly, with rests.
    if (step % 2 == 0 && random.chance(section == 0 ? 40 : 65)) {
      const int degree = kPentatonic[random.below(5)];
      Put(p, row, 3, Pitch(5, 9 + degree), random.chance(80) ? Lead : Pluck, step % 4 == 0 ? 52 : 40);
    } else if (random.chance(10)) {
      p.at(row, 3).note = NoteOff;
    }
    if (channels > 4 && step % 4 == 1 && random.chance(50)) Put(p, row, 7, Pitch(5, root + 12 * random.below(2)), Bell, 30);
    // With sixteen: an arpeggio, a clap on the back beat, a second lead an octave down,
    // and a riser into each second pattern.
    if (channels > 12) {
      const int arp[4] = {0, kThirds[(bar + section) % 4], 7, 12};
      if (random.chance(75)) Put(p, row, 12, Pitch(4, root + arp[step % 4]), Pluck, 30);
      if (step == 12) Put(p, row, 13, note(4, 0), Clap, 40);
      if (step % 2 == 0 && p.at(row, 3).note < NoteOff) Put(p, row, 14, Pitch(4, 9 + kPentatonic[random.below(5)]), Lead, 28);
      if (row == 48 && section % 2 == 1) Put(p, row, 15, note(4, 0), Riser, 36);
    }
  }
  return p;
}

Module Make(const Song& song) {
  Module m;
  m.title = std::string("bench ") + song.file;
  m.speed = song.speed;
  m.tempo = song.tempo;
  m.channels = song.channels;
  m.instruments = makeInstruments();
  Random random{static_cast<uint32_t>(song.channels * 7919)};
  for (int section = 0; section < 6; ++section) m.patterns.push_back(Compose(song, section, random));
  // Fifteen orders: an opening, two verses and choruses, and the same again.
  m.orders = {0, 1, 2, 3, 1, 2, 4, 5, 1, 2, 3, 4, 1, 5, 0};
  m.orders.push_back(OrderEnd);
  return m;
}

}  // namespace
}  // namespace showgen

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench-songs DIR\n");
    return 2;
  }
  try {
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    for (const showgen::Song& song : showgen::kSongs) {
      const std::vector<uint8_t> bytes = showgen::writeS3m(showgen::Make(song));
      std::ofstream out(dir / song.file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      if (!out.flush()) throw std::runtime_error((dir / song.file).string() + ": cannot write");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-songs: %s\n", e.what());
    return 2;
  }
  return 0;
}
