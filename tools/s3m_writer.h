// Writes a module in the S3M layout that the show's loader reads: header, order list,
// parapointers, 80-byte sample records, packed patterns and unsigned 8-bit sample data.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace showgen {

constexpr int RowsPerPattern = 64;
constexpr int MaxChannels = 32;
constexpr uint8_t NoNote = 255;
constexpr uint8_t NoteOff = 254;
constexpr uint8_t OrderEnd = 255;

// Octave in the high nibble, semitone 0 (C) .. 11 (B) in the low nibble.
constexpr uint8_t note(int octave, int semitone) { return uint8_t(octave << 4 | semitone); }
// Effect letters as the format numbers them: A = 1 .. Z = 26.
constexpr uint8_t command(char letter) { return uint8_t(letter - 'A' + 1); }

struct Sample {
  std::string name;      // at most 27 characters
  std::string fileName;  // at most 12 characters
  std::vector<uint8_t> data;  // unsigned 8-bit, 128 = silence
  bool loops = false;
  uint32_t loopBegin = 0;  // bytes from the start of data
  uint32_t loopEnd = 0;    // one past the last byte of the loop
  uint8_t volume = 64;
  int32_t baseRate = 8363;  // playback rate of C-4
};

struct Cell {
  uint8_t note = NoNote;
  uint8_t instrument = 0;  // 0 = none
  int16_t volume = -1;     // -1 = no volume byte
  uint8_t command = 0;     // 0 = none
  uint8_t info = 0;
};

struct Pattern {
  std::array<std::array<Cell, MaxChannels>, RowsPerPattern> rows{};
  Cell& at(int row, int channel) { return rows.at(row).at(channel); }
  const Cell& at(int row, int channel) const { return rows.at(row).at(channel); }
};

struct Module {
  std::string title;
  uint8_t speed = 6;
  uint8_t tempo = 125;
  int channels = 16;  // 1..16 sample channels for trackers; the show's player plays all 32 alike
  std::vector<uint8_t> orders;        // pattern numbers, ending with OrderEnd
  std::vector<Sample> instruments;    // instrument 1 first
  std::vector<Pattern> patterns;
};

// The packed form of one pattern, count word first (the count includes itself).
std::vector<uint8_t> packPattern(const Pattern& pattern);

// The whole file. Throws std::length_error when something does not fit the format.
std::vector<uint8_t> writeS3m(const Module& module);

}  // namespace showgen
