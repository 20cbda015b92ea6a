// The module file as stored: the packed header and instrument records, where the tables lie,
// how a pattern packs its rows, and the limits of what the loader takes. Only a description:
// the loader, the checks, the maker and the import all read and write files by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#pragma pack(push, 1)

// The first 96 bytes of the module, kept whole.
struct ModuleHeader {
  char SongName[28];
  std::uint8_t Marker;           // not interpreted
  std::uint8_t FileType;         // 16
  std::uint8_t Reserved1[2];
  std::uint16_t OrderCount;
  std::uint16_t InstrumentCount;
  std::uint16_t PatternCount;
  std::uint16_t TrackerFlags;    // not interpreted
  std::uint16_t TrackerVersion;  // not interpreted
  std::uint16_t SampleFormat;    // 1 signed, 2 unsigned: not interpreted, always taken as unsigned
  char Tag[4];                   // "SCRM"
  std::uint8_t GlobalVolume;     // not interpreted
  std::uint8_t InitialSpeed;
  std::uint8_t InitialTempo;
  std::uint8_t MasterVolume;     // bit 7: stereo
  std::uint8_t ClickRemoval;     // not interpreted
  std::uint8_t DefaultPanMarker; // 252: the stored pan table is present
  std::uint8_t Reserved2[10];
  std::uint8_t ChannelSettings[32];  // not interpreted
};

// One 80-byte instrument record as stored; bytes 42..47, reserved in the file, are the
// player's own once loaded (HitVolume, SampleAddress).
struct InstrumentHeader {
  std::uint8_t Kind;             // 1 = sampled
  std::uint8_t FileName[12];
  std::uint8_t DataSegHigh;      // the sample's paragraph, high byte
  std::uint16_t DataSegLow;
  std::uint32_t Length;          // bytes; the loader adds 4 after the upload
  std::uint32_t LoopBegin;       // bytes from the start of the sample block
  std::uint32_t LoopEnd;
  std::uint8_t DefaultVolume;    // 0..64
  std::uint8_t Reserved1;
  std::uint8_t Packing;          // 0: not packed
  std::uint8_t Flags;            // SampleLoops, SampleStereo, Sample16Bit
  std::int32_t BaseRate;         // rate of C-4; 8363 nominal
  std::uint8_t Reserved2[6];
  std::uint8_t HitVolume;        // channel volume of the latest note start; the frame callback counts it down
  std::uint8_t Reserved3;
  std::uint32_t SampleAddress;   // sound-memory address of the sample block
  std::uint8_t Name[28];         // not interpreted
  char Tag[4];                   // "SCRS": not interpreted
};

#pragma pack(pop)

static_assert(sizeof(ModuleHeader) == 96);
static_assert(sizeof(InstrumentHeader) == 80);
static_assert(offsetof(ModuleHeader, FileType) == 29);
static_assert(offsetof(ModuleHeader, OrderCount) == 32);
static_assert(offsetof(ModuleHeader, SampleFormat) == 42);
static_assert(offsetof(ModuleHeader, Tag) == 44);
static_assert(offsetof(ModuleHeader, MasterVolume) == 51);
static_assert(offsetof(ModuleHeader, DefaultPanMarker) == 53);
static_assert(offsetof(InstrumentHeader, DataSegHigh) == 13);
static_assert(offsetof(InstrumentHeader, Length) == 16);
static_assert(offsetof(InstrumentHeader, Flags) == 31);
static_assert(offsetof(InstrumentHeader, HitVolume) == 42);
static_assert(offsetof(InstrumentHeader, SampleAddress) == 44);

inline constexpr std::uint8_t S3mFileType = 16;
inline constexpr char S3mTag[4] = {'S', 'C', 'R', 'M'};
inline constexpr std::uint16_t S3mSigned = 1;     // ModuleHeader::SampleFormat
inline constexpr std::uint16_t S3mUnsigned = 2;
inline constexpr std::uint8_t S3mStereo = 0x80;   // ModuleHeader::MasterVolume
inline constexpr std::uint8_t S3mPanStored = 252; // ModuleHeader::DefaultPanMarker
inline constexpr std::uint8_t S3mPanBytes = 32;
inline constexpr std::uint8_t KindSampled = 1;    // InstrumentHeader::Kind
inline constexpr std::uint8_t SampleLoops = 1;    // InstrumentHeader::Flags
inline constexpr std::uint8_t SampleStereo = 2;
inline constexpr std::uint8_t Sample16Bit = 4;
inline constexpr std::uint16_t NominalRate = 8363;

// Orders: pattern numbers, and two markers.
inline constexpr std::uint8_t OrderSkip = 254;
inline constexpr std::uint8_t OrderEnd = 255;

// The tables after the header: the order list, then a paragraph word for each instrument,
// then one for each pattern, then the pan table.
constexpr std::size_t OrderListAt() { return sizeof(ModuleHeader); }
constexpr std::size_t InstrumentTableAt(const ModuleHeader& h) { return OrderListAt() + h.OrderCount; }
constexpr std::size_t PatternTableAt(const ModuleHeader& h) { return InstrumentTableAt(h) + 2u * h.InstrumentCount; }
constexpr std::size_t PanTableAt(const ModuleHeader& h) { return PatternTableAt(h) + 2u * h.PatternCount; }
constexpr bool HasPanTable(const ModuleHeader& h) {
  return (h.MasterVolume & S3mStereo) != 0 && h.DefaultPanMarker == S3mPanStored;
}
constexpr std::uint32_t SampleAt(const InstrumentHeader& ins) {
  return (static_cast<std::uint32_t>(ins.DataSegHigh) << 16 | ins.DataSegLow) * 16u;
}
inline bool IsS3mHeader(const ModuleHeader& h) {
  return h.FileType == S3mFileType && std::memcmp(h.Tag, S3mTag, sizeof S3mTag) == 0;
}

// A pattern: a count word (bytes, itself included), then 64 rows, each a run of entries
// ended by a 0 byte. An entry is a byte of what follows and the channel, then the parts.
inline constexpr std::uint8_t RowsPerPattern = 64;
inline constexpr std::uint8_t EntryChannel = 31;
inline constexpr std::uint8_t EntryNote = 32;     // note, instrument
inline constexpr std::uint8_t EntryVolume = 64;   // volume
inline constexpr std::uint8_t EntryCommand = 128; // command, info
inline constexpr std::uint8_t NoteOffByte = 254;     // note bytes: octave << 4 | semitone
inline constexpr std::uint8_t NoNoteByte = 255;
inline constexpr std::uint8_t S3mChannels = 32;

// The loader's limits.
inline constexpr std::uint32_t FirstSampleAddress = 10000;  // sound memory below is never written
inline constexpr std::uint32_t SoundMemorySize = 1048576;   // the card's 20-bit address space
inline constexpr std::uint16_t ScratchSize = 65528;         // the longest sample that is loaded
inline constexpr int MaxPatterns = 100;                     // patterns past are not read
inline constexpr std::uint32_t SampleBlockExtra = 8;        // silence the upload puts around a sample

// ---- writing: the layout for those that make modules (the import, the default show's
// generator), the same the loader reads ----

// One entry of a pattern's row: a note byte and an instrument (the two go together), a
// volume (-1: none), a command and its info (command 0: none).
struct S3mEntry {
  std::uint8_t note = NoNoteByte, instrument = 0;
  int volume = -1;
  std::uint8_t command = 0, info = 0;
};

// A pattern under way: its count word first, filled in by EndS3mPattern.
inline std::vector<std::uint8_t> StartS3mPattern() { return {0, 0}; }
// The entry of a channel in the row under way; nothing for an empty one.
inline void PackS3mEntry(std::vector<std::uint8_t>& out, int channel, const S3mEntry& e) {
  const bool note = e.note != NoNoteByte || e.instrument != 0, volume = e.volume >= 0, command = e.command != 0;
  if (!note && !volume && !command) return;
  out.push_back(static_cast<std::uint8_t>(channel | (note ? EntryNote : 0) | (volume ? EntryVolume : 0) | (command ? EntryCommand : 0)));
  if (note) out.insert(out.end(), {e.note, e.instrument});
  if (volume) out.push_back(static_cast<std::uint8_t>(e.volume));
  if (command) out.insert(out.end(), {e.command, e.info});
}
inline void EndS3mRow(std::vector<std::uint8_t>& out) { out.push_back(0); }
inline void EndS3mPattern(std::vector<std::uint8_t>& out) {
  out[0] = static_cast<std::uint8_t>(out.size());
  out[1] = static_cast<std::uint8_t>(out.size() >> 8);
}

// The whole file: the header with its counts set here, the order list, a paragraph word for
// each record and each pattern, the pan table when there is one, then at paragraphs each
// record, each packed pattern and each sampled instrument's data, its record pointing there.
// Empty when a sample lies past the 24 bits of paragraphs a record can point to.
inline std::vector<std::uint8_t> LayOutS3m(ModuleHeader h, const std::vector<std::uint8_t>& orders,
                                           std::vector<InstrumentHeader> records,
                                           const std::vector<std::vector<std::uint8_t>>& samples,
                                           const std::vector<std::vector<std::uint8_t>>& patterns,
                                           const std::vector<std::uint8_t>& pans = {}) {
  h.OrderCount = static_cast<std::uint16_t>(orders.size());
  h.InstrumentCount = static_cast<std::uint16_t>(records.size());
  h.PatternCount = static_cast<std::uint16_t>(patterns.size());
  std::vector<std::uint8_t> b(sizeof h);
  b.insert(b.end(), orders.begin(), orders.end());
  const std::size_t tables = b.size();
  b.resize(b.size() + 2 * (records.size() + patterns.size()));
  b.insert(b.end(), pans.begin(), pans.end());
  auto paragraph = [&b]() {
    b.resize((b.size() + 15) & ~std::size_t{15});
    return b.size() / 16;
  };
  auto putWord = [&b](std::size_t at, std::size_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  std::vector<std::size_t> recordAt(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    recordAt[i] = paragraph() * 16;
    putWord(tables + 2 * i, recordAt[i] / 16);
    b.resize(b.size() + sizeof(InstrumentHeader));
  }
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    putWord(tables + 2 * (records.size() + i), paragraph());
    b.insert(b.end(), patterns[i].begin(), patterns[i].end());
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].Kind == KindSampled) {
      const std::size_t at = paragraph();
      if (at > 0xFFFFFF) return {};
      records[i].DataSegHigh = static_cast<std::uint8_t>(at >> 16);
      records[i].DataSegLow = static_cast<std::uint16_t>(at & 0xFFFF);
      b.insert(b.end(), samples[i].begin(), samples[i].end());
    }
    std::memcpy(b.data() + recordAt[i], &records[i], sizeof(InstrumentHeader));
  }
  std::memcpy(b.data(), &h, sizeof h);
  return b;
}
