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
  std::uint8_t Reserved2[8];
  std::uint16_t Special;         // paragraph of the song extension (below); 0 none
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
static_assert(offsetof(ModuleHeader, Special) == 62);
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

// The song extension: what an XM or IT song says that S3M cannot, for the show's own player.
// The header's Special word, a parapointer other S3M players ignore, names the paragraph of
// a block that no other part of the file points into: the header below, then 32 channels,
// then a byte for each S3M order, the instruments (one for each S3M instrument, by number),
// the envelopes they name, and for each S3M pattern the offset (from the block's start) of
// its supplement, 0 for none. A supplement is a length word (itself included), then for each
// of the pattern's 64 rows its entries and an end byte.
#pragma pack(push, 1)
struct SongHeader {
  char Tag[4];                   // "RTXS"
  std::uint8_t Version;          // 1
  std::uint8_t Flags;            // SongXmRules, SongEqualPitch
  std::uint16_t OrderCount;      // the orders mapped: the S3M's own
  std::uint16_t InstrumentCount;
  std::uint16_t EnvelopeCount;
  std::uint16_t PatternCount;
  std::uint32_t Size;            // the block's bytes, this header included
};

struct SongChannel {
  std::uint8_t Volume;           // 0..64
  std::uint8_t Pan;              // 0 left .. 32 middle .. 64 right
};

struct SongInstrument {
  std::uint8_t NewNoteAction;    // SongCut, SongContinue, SongNoteOff, SongNoteFade
  std::uint8_t DuplicateCheck;   // SongCheckOff, SongCheckNote, SongCheckSample, SongCheckInstrument
  std::uint8_t DuplicateAction;  // SongCut, SongNoteOff, SongNoteFade
  std::uint8_t Pan;              // 0..64 set by a note with the instrument; SongNoPan
  std::uint16_t FadeOut;         // off 65536 a tick once fading
  std::uint8_t Sample;           // the song's own sample and instrument: the duplicate check compares them
  std::uint8_t Instrument;
  std::uint8_t Envelope[3];      // volume, pan, pitch: an index into the envelopes, SongNoEnvelope
};

inline constexpr int SongEnvelopePoints = 25;
struct SongEnvelope {
  std::uint8_t Flags;            // SongEnvelopeLoop, SongEnvelopeSustain, SongEnvelopeSustainLoop
  std::uint8_t Points;           // 1..25
  std::uint8_t SustainStart, SustainEnd, LoopStart, LoopEnd;  // point numbers
  std::uint16_t Tick[SongEnvelopePoints];
  std::int8_t Value[SongEnvelopePoints];  // volume 0..64; pan -32..32; pitch in half-semitones -32..32
};

// A supplement entry: the channel, its kind and two bytes.
struct SongEntry {
  std::uint8_t Channel;          // 0..31; SongRowEnd ends the row (and is the entry's only byte)
  std::uint8_t Kind;             // SongVolume, SongRelease, SongCommand
  std::uint8_t A, B;
};
#pragma pack(pop)

static_assert(sizeof(SongHeader) == 18);
static_assert(sizeof(SongChannel) == 2);
static_assert(sizeof(SongInstrument) == 11);
static_assert(sizeof(SongEnvelope) == 81);
static_assert(sizeof(SongEntry) == 4);

inline constexpr char SongTag[4] = {'R', 'T', 'X', 'S'};
inline constexpr std::uint8_t SongVersion = 1;
inline constexpr std::uint8_t SongXmRules = 1;     // a key off cuts a note whose instrument has no volume envelope
// Notes at equal temperament's own pitches, as a tracker with linear frequencies plays
// them, where S3M's table of periods is a few cents off on some semitones.
inline constexpr std::uint8_t SongEqualPitch = 2;
inline constexpr std::uint8_t SongCut = 0, SongContinue = 1, SongNoteOff = 2, SongNoteFade = 3;
inline constexpr std::uint8_t SongCheckOff = 0, SongCheckNote = 1, SongCheckSample = 2, SongCheckInstrument = 3;
inline constexpr std::uint8_t SongNoPan = 255, SongNoEnvelope = 255;
inline constexpr std::uint8_t SongEnvelopeLoop = 1, SongEnvelopeSustain = 2, SongEnvelopeSustainLoop = 4;
inline constexpr int SongVolumeEnvelope = 0, SongPanEnvelope = 1, SongPitchEnvelope = 2;
inline constexpr std::uint8_t SongRowEnd = 255;
// What an entry says of its cell: the volume the song gives it (A; SongNoVolume: none), where
// the S3M's volume stands for an envelope played row by row; a release of the note (A: one of
// SongNoteOff, SongNoteFade, SongCut; B: the row's tick it comes on, where the cell's SCx
// cuts for other players, 0 its first); a command beside the cell's own (A command, B info): a
// volume column's effect, channel volume M and N, a tempo slide T0x and T1x, S7x; the row of
// the cell's break (A) past the 64 of an S3M pattern, which the song's long pattern split in
// pieces has in a later piece (the S3M's C00 for other players).
inline constexpr std::uint8_t SongVolume = 1, SongRelease = 2, SongCommand = 3, SongBreak = 4;
inline constexpr std::uint8_t SongNoVolume = 255;
inline constexpr std::size_t SongChannelsAt = sizeof(SongHeader);
inline constexpr std::size_t SongOrdersAt = SongChannelsAt + 32 * sizeof(SongChannel);
constexpr std::size_t SongInstrumentsAt(const SongHeader& h) { return SongOrdersAt + h.OrderCount; }
constexpr std::size_t SongEnvelopesAt(const SongHeader& h) { return SongInstrumentsAt(h) + h.InstrumentCount * sizeof(SongInstrument); }
constexpr std::size_t SongPatternsAt(const SongHeader& h) { return SongEnvelopesAt(h) + h.EnvelopeCount * sizeof(SongEnvelope); }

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
// record, each packed pattern, the song extension when there is one (before the samples,
// where its 16-bit pointer reaches however large they are; left out where it would lie
// past them: SongBlockAt says) and each sampled instrument's data, its record pointing
// there. Empty when a sample lies past the 24 bits of paragraphs a record can point to.
inline std::vector<std::uint8_t> LayOutS3m(ModuleHeader h, const std::vector<std::uint8_t>& orders,
                                           std::vector<InstrumentHeader> records,
                                           const std::vector<std::vector<std::uint8_t>>& samples,
                                           const std::vector<std::vector<std::uint8_t>>& patterns,
                                           const std::vector<std::uint8_t>& pans = {},
                                           const std::vector<std::uint8_t>& extension = {}) {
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
  if (!extension.empty()) {
    const std::size_t at = paragraph();
    if (at <= 0xFFFF) {
      h.Special = static_cast<std::uint16_t>(at);
      b.insert(b.end(), extension.begin(), extension.end());
    }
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

// The paragraph of a written file's song extension, 0 for none.
inline std::uint16_t SongBlockAt(const std::vector<std::uint8_t>& file) {
  ModuleHeader h;
  if (file.size() < sizeof h) return 0;
  std::memcpy(&h, file.data(), sizeof h);
  return h.Special;
}
