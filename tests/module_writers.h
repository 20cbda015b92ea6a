// Small writers of MOD, XM and IT files, each format as its tracker stores it, for tests,
// seeds and benchmarks of the import: a grid of cells in, the file's bytes out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace modwriter {

// A value of -1 or 0 means the field is absent, and each writer turns that into its format's own
// way of leaving it out: zero bytes in MOD and XM, a clear mask bit in IT.
struct Cell {
  int note = 0;         // 0 none; else 1 = C-0 .. 96 (XM numbering); 97 key off (XM)
  int instrument = 0;   // 0 none
  int volume = -1;      // XM volume column byte (0x10..0xFF), IT volume column (0..212); -1 none
  int effect = -1;      // the format's own effect number (MOD/XM 0..35, IT 1 = A ..), -1 none
  int param = 0;
};

// Holds 16-bit values whatever the output width; the 8-bit paths keep the high byte, so 9000 is
// stored as 35. WriteMod ignores wide and writes 8 bits.
struct Sample {
  std::vector<std::int16_t> data;  // written as 8-bit unless wide
  bool wide = false;
  int loopStart = -1, loopLength = 0;  // in samples; -1 no loop
  int volume = 64;
  int finetune = 0;      // MOD -8..7; XM -128..127
  int relativeNote = 0;  // XM
  int c5speed = 8363;    // IT
};

// No points leaves the envelope switched off. The XM header has room for 12 points, and sustain is
// the index of a point, not a tick.
struct Envelope {  // XM volume envelope: (tick, 0..64) points
  std::vector<std::pair<int, int>> points;
  int sustain = -1;
};

struct Instrument {  // XM: one sample an instrument
  Sample sample;
  Envelope volume;
  int fadeout = 0;
};

struct Song {
  int channels = 4;
  std::vector<int> channelPans, channelVolumes;  // IT: 0..64 (100 surround) and 0..64; default 32 and 64
  int rows = 64;
  // Only the XM and IT headers carry these; WriteMod writes neither.
  int speed = 6, tempo = 125;
  std::vector<int> orders;
  std::vector<std::vector<Cell>> patterns;  // rows * channels cells each
  std::vector<Instrument> instruments;      // MOD and IT take the samples only
  // Creates the pattern on demand and sizes it to rows * channels, so set both before the first
  // call: cells are found by row * channels + channel, and a later change of channels would move
  // those already filled in. With 4 channels, row 2, channel 1 is cell 9.
  Cell& at(int pattern, int row, int channel) {
    if (patterns.size() <= static_cast<std::size_t>(pattern)) patterns.resize(pattern + 1);
    auto& p = patterns[pattern];
    p.resize(static_cast<std::size_t>(rows) * channels);
    return p[static_cast<std::size_t>(row) * channels + channel];
  }
  // Unlike at(), never grows anything: the pattern must exist, but a cell past the end of a short
  // one reads as empty. WriteMod relies on this when a song has fewer than 64 rows.
  Cell cell(std::size_t pattern, int row, int channel) const {
    const auto& p = patterns[pattern];
    const std::size_t i = static_cast<std::size_t>(row) * channels + channel;
    return i < p.size() ? p[i] : Cell{};
  }
};

namespace detail {
// Appends exactly n bytes, cutting a longer string and filling a shorter one with zeros, so the
// fields after it keep their fixed offsets.
inline void put(std::vector<std::uint8_t>& b, const std::string& s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) b.push_back(i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0);
}
inline void le16(std::vector<std::uint8_t>& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void le32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}
inline void be16(std::vector<std::uint8_t>& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
// Overwrites four bytes already in the buffer, low byte first; used to fill in file offsets that
// were unknown when their place was reserved.
inline void set32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
}  // namespace detail

// The Amiga period of an XM-numbered note (49 = C-4, period 428 in a MOD's middle octave).
inline int AmigaPeriod(int note) {
  // The table is two octaves below the middle one, so higher octaves halve it and lower ones
  // double it; at least one of the two shifts is zero. Note 49 gives n = 48, entry 0, and 1712 >>
  // 2 = 428. The note must be 1 or more, or the index goes negative.
  static const int octave[12] = {1712, 1616, 1525, 1440, 1357, 1281, 1209, 1141, 1077, 1017, 961, 907};
  const int n = note - 1;  // from C-0
  return octave[n % 12] >> std::max(0, n / 12 - 2) << std::max(0, 2 - n / 12);
}

// A ProTracker MOD: "M.K." for 4 channels, "xCHN" otherwise; 31 samples; 64 rows.
inline std::vector<std::uint8_t> WriteMod(const Song& song) {
  using namespace detail;
  std::vector<std::uint8_t> b;
  put(b, "test song", 20);
  for (int s = 0; s < 31; ++s) {
    put(b, "sample " + std::to_string(s + 1), 22);
    const Sample* smp = s < static_cast<int>(song.instruments.size()) ? &song.instruments[s].sample : nullptr;
    // MOD counts lengths and loop points in words of two bytes, so 1001 samples are stored as 500
    // words and the odd last one is left out of the data below too.
    be16(b, smp ? static_cast<unsigned>(smp->data.size() / 2) : 0);
    // Four-bit two's complement: -1 becomes 15, -8 becomes 8.
    b.push_back(smp ? static_cast<std::uint8_t>(smp->finetune & 15) : 0);
    b.push_back(smp ? static_cast<std::uint8_t>(smp->volume) : 0);
    be16(b, smp && smp->loopStart >= 0 ? static_cast<unsigned>(smp->loopStart / 2) : 0);
    // A loop length of one word is how MOD says there is no loop.
    be16(b, smp && smp->loopStart >= 0 ? static_cast<unsigned>(smp->loopLength / 2) : 1);
  }
  b.push_back(static_cast<std::uint8_t>(song.orders.size()));
  b.push_back(127);
  // The format has no pattern count, so readers take it from the highest number in the order
  // table. The writer does the same: orders 0, 2 give three patterns, and one that no order
  // reaches is left out unless a higher one is used.
  int patterns = 0;
  for (int i = 0; i < 128; ++i) {
    const int o = i < static_cast<int>(song.orders.size()) ? song.orders[i] : 0;
    b.push_back(static_cast<std::uint8_t>(o));
    patterns = std::max(patterns, o + 1);
  }
  // Cutting to four bytes turns 10 channels into "10CH", the usual tag for two-digit counts.
  put(b, song.channels == 4 ? "M.K." : std::to_string(song.channels) + "CHN", 4);
  for (int p = 0; p < patterns; ++p)
    for (int r = 0; r < 64; ++r)
      for (int c = 0; c < song.channels; ++c) {
        // An order may name a pattern the song never filled; it is written as empty cells to keep
        // the following patterns in place.
        const Cell cell = static_cast<std::size_t>(p) < song.patterns.size() ? song.cell(p, r, c) : Cell{};
        const int period = cell.note ? AmigaPeriod(cell.note) : 0;
        const int fx = cell.effect < 0 ? 0 : cell.effect, param = cell.effect < 0 ? 0 : cell.param;
        // The instrument number is split over two bytes around the 12-bit period, and the effect
        // must fit four bits. Instrument 17, note 49 (period 428 = 0x1AC), effect 0xC, parameter
        // 0x30 become 11 AC 1C 30 in hex.
        b.push_back(static_cast<std::uint8_t>((cell.instrument & 0xF0) | period >> 8));
        b.push_back(static_cast<std::uint8_t>(period));
        b.push_back(static_cast<std::uint8_t>((cell.instrument & 15) << 4 | fx));
        b.push_back(static_cast<std::uint8_t>(param));
      }
  for (std::size_t s = 0; s < song.instruments.size() && s < 31; ++s)
    for (std::size_t i = 0; i < song.instruments[s].sample.data.size() / 2 * 2; ++i)
      b.push_back(static_cast<std::uint8_t>(song.instruments[s].sample.data[i] >> 8));
  return b;
}

// A FastTracker 2 XM (version 1.04, linear frequencies), unpacked pattern cells.
inline std::vector<std::uint8_t> WriteXm(const Song& song) {
  using namespace detail;
  std::vector<std::uint8_t> b;
  put(b, "Extended Module: ", 17);
  put(b, "test song", 20);
  b.push_back(0x1A);
  put(b, "writer", 20);
  le16(b, 0x0104);
  // Header size counted from this field itself: 4 bytes, eight 16-bit words and the 256-byte order
  // table.
  le32(b, 276);
  le16(b, static_cast<unsigned>(song.orders.size()));
  le16(b, 0);
  le16(b, static_cast<unsigned>(song.channels));
  le16(b, static_cast<unsigned>(song.patterns.size()));
  le16(b, static_cast<unsigned>(song.instruments.size()));
  le16(b, 1);
  le16(b, static_cast<unsigned>(song.speed));
  le16(b, static_cast<unsigned>(song.tempo));
  for (int i = 0; i < 256; ++i) b.push_back(i < static_cast<int>(song.orders.size()) ? static_cast<std::uint8_t>(song.orders[i]) : 0);
  for (std::size_t p = 0; p < song.patterns.size(); ++p) {
    // Pattern header length, again including itself: 4 + 1 + 2 + 2. The cells are gathered apart
    // first because their byte count comes before them.
    le32(b, 9);
    b.push_back(0);
    le16(b, static_cast<unsigned>(song.rows));
    std::vector<std::uint8_t> data;
    for (int r = 0; r < song.rows; ++r)
      for (int c = 0; c < song.channels; ++c) {
        const Cell cell = song.cell(p, r, c);
        // All five bytes are written for every cell. A first byte with bit 7 set would mean a
        // packed cell, so notes have to stay below 128.
        data.push_back(static_cast<std::uint8_t>(cell.note));
        data.push_back(static_cast<std::uint8_t>(cell.instrument));
        data.push_back(static_cast<std::uint8_t>(cell.volume < 0 ? 0 : cell.volume));
        data.push_back(static_cast<std::uint8_t>(cell.effect < 0 ? 0 : cell.effect));
        data.push_back(static_cast<std::uint8_t>(cell.effect < 0 ? 0 : cell.param));
      }
    le16(b, static_cast<unsigned>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
  }
  for (const Instrument& ins : song.instruments) {
    const std::size_t start = b.size();
    // Size of the instrument header up to the sample header, which is why the fields are padded to
    // start + 263 further down.
    le32(b, 263);
    put(b, "instrument", 22);
    b.push_back(0);
    le16(b, 1);
    le32(b, 40);
    // Maps all 96 notes to the instrument's single sample, number 0.
    for (int k = 0; k < 96; ++k) b.push_back(0);
    for (int i = 0; i < 12; ++i) {
      const bool has = i < static_cast<int>(ins.volume.points.size());
      le16(b, has ? static_cast<unsigned>(ins.volume.points[i].first) : 0);
      le16(b, has ? static_cast<unsigned>(ins.volume.points[i].second) : 0);
    }
    for (int i = 0; i < 24; ++i) le16(b, 0);
    b.push_back(static_cast<std::uint8_t>(ins.volume.points.size()));
    b.push_back(0);
    b.push_back(static_cast<std::uint8_t>(std::max(ins.volume.sustain, 0)));
    b.push_back(0);
    b.push_back(0);
    b.push_back(0), b.push_back(0), b.push_back(0);
    // Bit 0 turns the envelope on and bit 1 its sustain point. This tells a sustain at point 0
    // from none, since both store 0 above.
    b.push_back(static_cast<std::uint8_t>((ins.volume.points.empty() ? 0 : 1) | (ins.volume.sustain >= 0 ? 2 : 0)));
    b.push_back(0);
    b.push_back(0), b.push_back(0), b.push_back(0), b.push_back(0);
    le16(b, static_cast<unsigned>(ins.fadeout));
    while (b.size() < start + 263) b.push_back(0);
    const Sample& s = ins.sample;
    // XM gives length and loop in bytes: a wide sample of 1000 values has length 2000.
    const std::uint32_t width = s.wide ? 2 : 1;
    le32(b, static_cast<std::uint32_t>(s.data.size()) * width);
    le32(b, s.loopStart >= 0 ? static_cast<std::uint32_t>(s.loopStart) * width : 0);
    le32(b, s.loopStart >= 0 ? static_cast<std::uint32_t>(s.loopLength) * width : 0);
    b.push_back(static_cast<std::uint8_t>(s.volume));
    b.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(s.finetune)));
    b.push_back(static_cast<std::uint8_t>((s.loopStart >= 0 ? 1 : 0) | (s.wide ? 16 : 0)));
    b.push_back(128);
    b.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(s.relativeNote)));
    b.push_back(0);
    put(b, "sample", 22);
    // Each value is stored as its difference from the one before, starting from 0: 10, 13, 5
    // become 10, 3, -8. Differences wrap at the sample width, so 127 to -128 is stored as 1 and
    // adds back correctly.
    int previous = 0;  // deltas
    for (std::int16_t v : s.data) {
      const int x = s.wide ? v : v >> 8;
      const int d = x - previous;
      previous = x;
      if (s.wide)
        le16(b, static_cast<unsigned>(d) & 0xFFFF);
      else
        b.push_back(static_cast<std::uint8_t>(d));
    }
  }
  return b;
}

// An Impulse Tracker IT in sample mode (no instruments), patterns packed without masks
// remembered; effects by letter number (1 = A).
inline std::vector<std::uint8_t> WriteIt(const Song& song) {
  using namespace detail;
  std::vector<std::uint8_t> b;
  put(b, "IMPM", 4);
  put(b, "test song", 26);
  le16(b, 0x1004);
  // One order more than the song has, for the 255 that ends the list.
  const std::size_t orders = song.orders.size() + 1, samples = song.instruments.size(), patterns = song.patterns.size();
  le16(b, static_cast<unsigned>(orders));
  le16(b, 0);
  le16(b, static_cast<unsigned>(samples));
  le16(b, static_cast<unsigned>(patterns));
  le16(b, 0x0214);
  le16(b, 0x0214);
  le16(b, 1 | 8);  // stereo, linear slides
  le16(b, 0);
  b.push_back(128), b.push_back(48);
  b.push_back(static_cast<std::uint8_t>(song.speed)), b.push_back(static_cast<std::uint8_t>(song.tempo));
  b.push_back(128), b.push_back(0);
  le16(b, 0), le32(b, 0), le32(b, 0);
  auto at = [](const std::vector<int>& v, int c, int otherwise) { return c < static_cast<int>(v.size()) ? v[c] : otherwise; };
  // Channels the song does not use get 128, the flag that disables them.
  for (int c = 0; c < 64; ++c) b.push_back(static_cast<std::uint8_t>(c < song.channels ? at(song.channelPans, c, 32) : 128));
  for (int c = 0; c < 64; ++c) b.push_back(static_cast<std::uint8_t>(at(song.channelVolumes, c, 64)));
  for (int o : song.orders) b.push_back(static_cast<std::uint8_t>(o));
  b.push_back(255);
  // Offsets of sample headers, then of patterns, are reserved as zeros here and filled in by set32
  // as each block is placed. With no instruments, no offsets come before the samples'.
  const std::size_t table = b.size();
  for (std::size_t i = 0; i < samples + patterns; ++i) le32(b, 0);
  std::vector<std::size_t> sampleHeaders;
  for (std::size_t s = 0; s < samples; ++s) {
    const Sample& smp = song.instruments[s].sample;
    set32(b, table + 4 * s, static_cast<std::uint32_t>(b.size()));
    sampleHeaders.push_back(b.size());
    put(b, "IMPS", 4);
    put(b, "", 12);
    b.push_back(0);
    b.push_back(64);
    b.push_back(static_cast<std::uint8_t>(1 | (smp.wide ? 2 : 0) | (smp.loopStart >= 0 ? 16 : 0)));
    b.push_back(static_cast<std::uint8_t>(smp.volume));
    put(b, "sample", 26);
    b.push_back(1);  // signed
    b.push_back(32);
    // IT counts in samples, not bytes, whatever the width, and stores the loop's end rather than
    // its length: start 100, length 50 gives 150.
    le32(b, static_cast<std::uint32_t>(smp.data.size()));
    le32(b, smp.loopStart >= 0 ? static_cast<std::uint32_t>(smp.loopStart) : 0);
    le32(b, smp.loopStart >= 0 ? static_cast<std::uint32_t>(smp.loopStart + smp.loopLength) : 0);
    le32(b, static_cast<std::uint32_t>(smp.c5speed));
    le32(b, 0), le32(b, 0);
    le32(b, 0);  // the data's place, below
    b.push_back(0), b.push_back(0), b.push_back(0), b.push_back(0);
  }
  for (std::size_t p = 0; p < patterns; ++p) {
    set32(b, table + 4 * (samples + p), static_cast<std::uint32_t>(b.size()));
    std::vector<std::uint8_t> data;
    for (int r = 0; r < song.rows; ++r) {
      for (int c = 0; c < song.channels; ++c) {
        const Cell cell = song.cell(p, r, c);
        // One bit for each part present, and the parts must follow in this bit order. Effect 0
        // counts as none here, as the letters start at 1.
        const unsigned mask = (cell.note ? 1 : 0) | (cell.instrument ? 2 : 0) | (cell.volume >= 0 ? 4 : 0) | (cell.effect > 0 ? 8 : 0);
        if (!mask) continue;
        // Channels are numbered from 1, which leaves 0 free to end the row; bit 7 announces that a
        // mask byte follows. Channel 0 is written as 129.
        data.push_back(static_cast<std::uint8_t>((c + 1) | 128));
        data.push_back(static_cast<std::uint8_t>(mask));
        // Note 49 becomes 60, and key off becomes 255.
        if (mask & 1) data.push_back(static_cast<std::uint8_t>(cell.note == 97 ? 255 : cell.note - 1 + 12));  // IT: 0 = C-0, XM C-4 = 48 + 12
        if (mask & 2) data.push_back(static_cast<std::uint8_t>(cell.instrument));
        if (mask & 4) data.push_back(static_cast<std::uint8_t>(cell.volume));
        if (mask & 8) data.push_back(static_cast<std::uint8_t>(cell.effect)), data.push_back(static_cast<std::uint8_t>(cell.param));
      }
      data.push_back(0);
    }
    // The packed size leaves out this 8-byte header.
    le16(b, static_cast<unsigned>(data.size()));
    le16(b, static_cast<unsigned>(song.rows));
    le32(b, 0);
    b.insert(b.end(), data.begin(), data.end());
  }
  for (std::size_t s = 0; s < samples; ++s) {
    const Sample& smp = song.instruments[s].sample;
    // Offset 0x48 in the sample header is the data pointer left at zero above. The values that
    // follow are plain signed ones, not differences as in XM.
    set32(b, sampleHeaders[s] + 0x48, static_cast<std::uint32_t>(b.size()));
    for (std::int16_t v : smp.data) {
      if (smp.wide)
        le16(b, static_cast<std::uint16_t>(v));
      else
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  }
  return b;
}

}  // namespace modwriter
