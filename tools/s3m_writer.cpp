/*
 * Turns a Module held in memory into the bytes of an S3M file. writeS3m checks the counts, fills
 * the header and one record per instrument, packs the patterns through packPattern and hands
 * everything to LayOutS3m for the final layout. The size checks throw std::length_error, so a
 * caller never gets a partial file from them.
 */
#include "s3m_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "player/s3m_format.h"

namespace showgen {
namespace {

// Text into a field of the file, NUL-padded.
template <typename Char>
void putText(Char* field, size_t room, const std::string& text) {
  // No terminator is written: the padding is what the field already held, so the header and
  // records must start zeroed. Callers that need a final NUL pass one byte less than the field's
  // size.
  if (text.size() > room) throw std::length_error("text too long: " + text);
  std::memcpy(field, text.data(), text.size());
}

}  // namespace

std::vector<uint8_t> packPattern(const Pattern& pattern) {
  std::vector<uint8_t> out = StartS3mPattern();
  for (const auto& row : pattern.rows) {
    for (int channel = 0; channel < MaxChannels; ++channel) {
      const Cell& cell = row[channel];
      // A negative volume goes on as -1, no volume byte; one above 64 is capped, so 70 becomes 64.
      PackS3mEntry(out, channel, {cell.note, cell.instrument, cell.volume >= 0 ? std::min<int>(cell.volume, 64) : -1, cell.command, cell.info});
    }
    EndS3mRow(out);
  }
  // The count word at the pattern's start has 16 bits and cannot hold more than 65535.
  if (out.size() > 0xFFFF) throw std::length_error("pattern too long");
  EndS3mPattern(out);
  return out;
}

std::vector<uint8_t> writeS3m(const Module& module) {
  const size_t orderCount = module.orders.size();
  const size_t instrumentCount = module.instruments.size();
  const size_t patternCount = module.patterns.size();
  if (orderCount == 0 || orderCount > 256 || patternCount > 100 || instrumentCount > 99 ||
      module.channels < 1 || module.channels > 16)
    throw std::length_error("module too large");

  ModuleHeader h{};
  putText(h.SongName, sizeof h.SongName - 1, module.title);
  h.Marker = 0x1A;
  h.FileType = S3mFileType;
  h.TrackerVersion = 0x1320;  // made with tracker version 3.20
  h.SampleFormat = S3mUnsigned;
  std::memcpy(h.Tag, S3mTag, sizeof h.Tag);
  h.GlobalVolume = 64;
  h.InitialSpeed = module.speed;
  h.InitialTempo = module.tempo;
  h.MasterVolume = S3mStereo | 48;
  h.ClickRemoval = 16;  // voices, as the tracker itself writes
  // The format has 16 sample channels. Even ones on the right, odd ones on the left: the pans a player without a pan table
  // gives them (12 and 3), and the ones trackers derive from these settings.
  for (int channel = 0; channel < MaxChannels; ++channel)
    h.ChannelSettings[channel] = uint8_t(channel >= module.channels ? 255 : channel % 2 == 0 ? 8 + channel / 2 : channel / 2);

  std::vector<InstrumentHeader> records(instrumentCount);
  std::vector<std::vector<uint8_t>> samples;
  for (size_t i = 0; i < instrumentCount; ++i) {
    const Sample& sample = module.instruments[i];
    if (sample.data.size() > 64000) throw std::length_error("sample too long: " + sample.name);
    // loopEnd is exclusive, so it may equal the data size, but an empty loop is refused.
    if (sample.loops && (sample.loopBegin >= sample.loopEnd || sample.loopEnd > sample.data.size()))
      throw std::length_error("bad loop: " + sample.name);
    InstrumentHeader& r = records[i];
    r.Kind = KindSampled;
    putText(r.FileName, sizeof r.FileName, sample.fileName);
    r.Length = uint32_t(sample.data.size());
    r.LoopBegin = sample.loops ? sample.loopBegin : 0;
    r.LoopEnd = sample.loops ? sample.loopEnd : 0;
    r.DefaultVolume = sample.volume;
    r.Flags = sample.loops ? SampleLoops : 0;
    r.BaseRate = sample.baseRate;
    putText(r.Name, sizeof r.Name - 1, sample.name);
    std::memcpy(r.Tag, "SCRS", 4);
    samples.push_back(sample.data);
  }
  std::vector<std::vector<uint8_t>> patterns;
  for (const Pattern& p : module.patterns) patterns.push_back(packPattern(p));
  std::vector<uint8_t> out = LayOutS3m(h, module.orders, records, samples, patterns);
  // A parapointer counts 16-byte steps in 16 bits, so it reaches 0xFFFF * 16 = 0xFFFF0 at most. An
  // empty result counts as failure too.
  if (out.empty() || out.size() > 0xFFFF0) throw std::length_error("module too large for parapointers");
  return out;
}

}  // namespace showgen
