/*
 * Builds a complete S3M module in one growing byte vector. writeS3m sizes the header, order list
 * and pointer tables first, then appends blank sample records, packed patterns and sample data,
 * going back to fill in the pointers as positions become known. The put helpers only overwrite
 * bytes that already exist, so room must be made before they are called. A broken limit throws, so
 * a half-built vector is never returned.
 */
#include "s3m_writer.h"

#include <algorithm>
#include <stdexcept>

namespace showgen {
namespace {

constexpr int HeaderSize = 96;
constexpr int RecordSize = 80;

void put16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  out.at(at) = uint8_t(value);
  out.at(at + 1) = uint8_t(value >> 8);
}

void put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  put16(out, at, value & 0xFFFF);
  put16(out, at + 2, value >> 16);
}

// Bytes after the text keep the zeros from the resize, so a limit of 27 in a 28-byte field leaves
// a terminating zero. The end of out is not checked here; the caller must have sized it.
void putText(std::vector<uint8_t>& out, size_t at, const std::string& text, size_t room) {
  if (text.size() > room) throw std::length_error("text too long: " + text);
  std::copy(text.begin(), text.end(), out.begin() + long(at));
}

// Pads to the next paragraph and returns its number, which is what the file's pointers hold.
uint32_t alignToParagraph(std::vector<uint8_t>& out) {
  // Rounds up: 122 bytes become 128 and give paragraph 8, while a size already divisible by 16 is
  // left alone.
  out.resize((out.size() + 15) / 16 * 16);
  return uint32_t(out.size() / 16);
}

}  // namespace

std::vector<uint8_t> packPattern(const Pattern& pattern) {
  std::vector<uint8_t> out(2);
  for (const auto& row : pattern.rows) {
    for (int channel = 0; channel < MaxChannels; ++channel) {
      const Cell& cell = row[channel];
      // Note and instrument share one flag, so an instrument without a note is written with NoNote
      // before it.
      const bool hasNote = cell.note != NoNote || cell.instrument != 0;
      const bool hasVolume = cell.volume >= 0;
      const bool hasCommand = cell.command != 0;
      if (!hasNote && !hasVolume && !hasCommand) continue;
      // The channel fits in the low five bits, below the flags: channel 3 with note and volume
      // gives 3 + 32 + 64 = 99. At least one flag is set here, so this byte cannot be mistaken for
      // the zero that ends a row.
      out.push_back(uint8_t(channel | (hasNote ? 32 : 0) | (hasVolume ? 64 : 0) | (hasCommand ? 128 : 0)));
      if (hasNote) {
        out.push_back(cell.note);
        out.push_back(cell.instrument);
      }
      if (hasVolume) out.push_back(uint8_t(std::min<int16_t>(cell.volume, 64)));
      if (hasCommand) {
        out.push_back(cell.command);
        out.push_back(cell.info);
      }
    }
    // Written for empty rows too, so a blank pattern packs to 2 + 64 = 66 bytes.
    out.push_back(0);
  }
  if (out.size() > 0xFFFF) throw std::length_error("pattern too long");
  put16(out, 0, uint32_t(out.size()));
  return out;
}

std::vector<uint8_t> writeS3m(const Module& module) {
  const size_t orderCount = module.orders.size();
  const size_t instrumentCount = module.instruments.size();
  const size_t patternCount = module.patterns.size();
  if (orderCount == 0 || orderCount > 256 || patternCount > 100 || instrumentCount > 99 ||
      module.channels < 1 || module.channels > 16)
    throw std::length_error("module too large");

  std::vector<uint8_t> out(HeaderSize + orderCount + 2 * (instrumentCount + patternCount));
  putText(out, 0, module.title, 27);
  out[28] = 0x1A;
  out[29] = 16;  // file type: module
  put16(out, 32, uint32_t(orderCount));
  put16(out, 34, uint32_t(instrumentCount));
  put16(out, 36, uint32_t(patternCount));
  put16(out, 40, 0x1320);  // made with tracker version 3.20
  put16(out, 42, 2);       // samples are unsigned
  putText(out, 44, "SCRM", 4);
  out[48] = 64;  // global volume
  out[49] = module.speed;
  out[50] = module.tempo;
  out[51] = 0x80 | 48;  // stereo
  out[52] = 16;         // click removal voices, as the tracker itself writes
  // The format has 16 sample channels. Even ones on the right, odd ones on the left: the pans a player without a pan table
  // gives them (12 and 3), and the ones trackers derive from these settings.
  for (int channel = 0; channel < MaxChannels; ++channel)
    out[64 + channel] = uint8_t(channel >= module.channels ? 255 : channel % 2 == 0 ? 8 + channel / 2 : channel / 2);
  std::copy(module.orders.begin(), module.orders.end(), out.begin() + HeaderSize);
  const size_t instrumentTable = HeaderSize + orderCount;
  const size_t patternTable = instrumentTable + 2 * instrumentCount;

  // Byte offsets of the records, kept because the sample data they describe is placed only after
  // the patterns.
  std::vector<size_t> records;
  for (size_t i = 0; i < instrumentCount; ++i) {
    // The argument is evaluated before put16 runs, so out is already padded and the record
    // appended below starts exactly at the stored paragraph.
    put16(out, instrumentTable + 2 * i, alignToParagraph(out));
    records.push_back(out.size());
    out.resize(out.size() + RecordSize);
  }
  for (size_t p = 0; p < patternCount; ++p) {
    put16(out, patternTable + 2 * p, alignToParagraph(out));
    const std::vector<uint8_t> packed = packPattern(module.patterns[p]);
    out.insert(out.end(), packed.begin(), packed.end());
  }
  for (size_t i = 0; i < instrumentCount; ++i) {
    const Sample& sample = module.instruments[i];
    if (sample.data.size() > 64000) throw std::length_error("sample too long: " + sample.name);
    // loopEnd may equal the data size, and an empty sample cannot loop. Loop points of a sample
    // that does not loop are ignored and written as 0.
    if (sample.loops && (sample.loopBegin >= sample.loopEnd || sample.loopEnd > sample.data.size()))
      throw std::length_error("bad loop: " + sample.name);
    const uint32_t paragraph = alignToParagraph(out);
    out.insert(out.end(), sample.data.begin(), sample.data.end());
    const size_t r = records[i];
    out[r] = 1;  // sampled instrument
    putText(out, r + 1, sample.fileName, 12);
    // The paragraph is split with its high byte first, then the low 16 bits. The size check at the
    // end keeps this byte 0 in any returned module.
    out[r + 13] = uint8_t(paragraph >> 16);
    put16(out, r + 14, paragraph & 0xFFFF);
    put32(out, r + 16, uint32_t(sample.data.size()));
    put32(out, r + 20, sample.loops ? sample.loopBegin : 0);
    put32(out, r + 24, sample.loops ? sample.loopEnd : 0);
    out[r + 28] = sample.volume;
    out[r + 31] = sample.loops ? 1 : 0;
    put32(out, r + 32, uint32_t(sample.baseRate));
    putText(out, r + 48, sample.name, 27);
    putText(out, r + 76, "SCRS", 4);
  }
  // 0xFFFF0 is 0xFFFF * 16, the last paragraph a 16-bit pointer reaches. put16 silently drops
  // higher bits, so this check is what stops cut-off pointers from getting out.
  if (out.size() > 0xFFFF0) throw std::length_error("module too large for parapointers");
  return out;
}

}  // namespace showgen
