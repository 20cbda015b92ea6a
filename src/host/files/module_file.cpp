/*
 * Compares where a tracker module's headers place its parts with the bytes at hand, decoding
 * nothing. InspectModule picks the format by signature and runs its walker, which reads through a
 * Bytes view, tallies parts in a Parts and adds up decoded sample bytes and pattern cells.
 * Describe runs last and turns the tallies into the damage message. MOD and XM walks add up sizes
 * from part to part, while IT and S3M walks follow tables of offsets.
 */
#include "host/files/module_file.h"

#include "host/files/input_file.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace host {

namespace {

// A view of the caller's buffer, which must outlive it. The number readers give 0 for each byte
// past the end, so a walker may read a field unchecked, but needs has() where a stored 0 and a
// missing byte must be told apart.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t size() const { return size_; }
  // The subtraction comes after the check on `at`, so it can't wrap, nor can a huge `n` overflow a
  // sum.
  bool has(std::uint64_t at, std::uint64_t n) const { return at <= size_ && n <= size_ - at; }
  unsigned u8(std::uint64_t at) const { return has(at, 1) ? data_[at] : 0; }
  unsigned le16(std::uint64_t at) const { return u8(at) | u8(at + 1) << 8; }
  unsigned be16(std::uint64_t at) const { return u8(at) << 8 | u8(at + 1); }
  std::uint32_t le32(std::uint64_t at) const { return le16(at) | static_cast<std::uint32_t>(le16(at + 2)) << 16; }
  bool tag(std::uint64_t at, std::string_view t) const {
    if (!has(at, t.size())) return false;
    for (std::size_t i = 0; i < t.size(); ++i)
      if (data_[at + i] != static_cast<std::uint8_t>(t[i])) return false;
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// What a walk of a layout found: for each kind of part (samples, patterns, instruments'
// headers), how many there are and how many the file holds none or only part of.
struct Parts {
  // `none` and `part` are both included in `total`; a part is counted in at most one of them.
  struct Count {
    const char* one;
    const char* many;
    unsigned total = 0, none = 0, part = 0;
  };
  Count samples{"sample", "samples"}, patterns{"pattern", "patterns"}, instruments{"instrument", "instruments"};
  std::uint64_t want = 0;  // the end of the furthest part the headers place
  std::string wrong;       // a header that is not what the layout says is there

  // A part of `n` bytes at `at`: whole, partly there or not at all.
  void place(Count& c, std::uint64_t at, std::uint64_t n, const Bytes& b) {
    // In a file of 1,000 bytes, 200 bytes at 900 count as part and raise `want` to 1,100; the same
    // at 1,000 count as none. A part of no bytes only adds to the total.
    ++c.total;
    want = std::max(want, at + n);
    if (n == 0) return;
    if (at >= b.size())
      ++c.none;
    else if (!b.has(at, n))
      ++c.part;
  }
  void corrupt(const std::string& what) {
    // Only the first fault is kept, and Describe then reports it alone.
    if (wrong.empty()) wrong = what;
  }
};

// "3 of 9 samples", or "3 samples" where the whole is not known.
std::string Some(unsigned n, const Parts::Count& c, bool counted) {
  std::string text = std::to_string(n);
  if (counted) {
    text.append(" of ").append(std::to_string(c.total));
    // The noun agrees with the total, not with the number missing: "1 of 9 samples".
    n = c.total;
  }
  text.append(" ").append(n == 1 ? c.one : c.many);
  return text;
}

// A corrupt header outranks missing data, since sizes read past it mean little.
std::string Describe(const Parts& p, std::size_t size) {
  if (!p.wrong.empty()) return "damaged: " + p.wrong;
  std::vector<std::string> missing;
  for (const Parts::Count* c : {&p.instruments, &p.patterns, &p.samples}) {
    const bool header = c == &p.instruments;
    // The samples of instruments with no header are not known, nor so how many there are.
    const bool counted = c != &p.samples || p.instruments.none == 0;
    if (c->none) {
      std::string text = Some(c->none, *c, counted);
      text += c->none == 1 ? " has no " : " have no ";
      text += header ? "header" : "data";
      missing.push_back(text);
    }
    if (c->part) {
      // Once the missing ones have named the kind, the number alone will do: "3 of 9 samples have
      // no data and 1 has only part of its data".
      std::string text = c->none ? std::to_string(c->part) : Some(c->part, *c, counted);
      text += c->part == 1 ? " has only part of " : " have only part of ";
      text += header ? "its header" : "its data";
      missing.push_back(text);
    }
  }
  // Both tests are needed: a failed Header raises `want` without counting any part as missing.
  if (missing.empty() && p.want <= size) return "";
  std::string text = "cut short: ";
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) text += i + 1 == missing.size() ? " and " : ", ";
    text += missing[i];
  }
  if (missing.empty()) text += "its headers end past the file";
  text += " (the file has " + Grouped(size) + " bytes, its headers ask for " + Grouped(p.want) + ")";
  return text;
}

// A header of `n` bytes at `at`, or the file is cut short in it.
bool Header(Parts& p, const Bytes& b, std::uint64_t at, std::uint64_t n) {
  // `want` rises even when the header doesn't fit, which is how Describe learns of the cut after
  // the walker returns early.
  p.want = std::max(p.want, at + n);
  return b.has(at, n);
}

// The signature follows the title (20 bytes), 31 sample headers of 30, two single bytes and 128
// orders: 20 + 930 + 2 + 128 = 1080. A result of 0 means this is no MOD known here.
int ModChannels(const Bytes& b) {
  if (!b.has(1080, 4)) return 0;
  if (b.tag(1080, "M.K.") || b.tag(1080, "M!K!") || b.tag(1080, "FLT4") || b.tag(1080, "4CHN")) return 4;
  if (b.tag(1080, "FLT8")) return 8;
  auto digit = [&](std::uint64_t at) { return std::isdigit(static_cast<int>(b.u8(at))) != 0; };
  if (digit(1080) && b.tag(1081, "CHN")) return static_cast<int>(b.u8(1080) - '0');
  // "12CH" gives 1 * 10 + 2 = 12 channels.
  if (digit(1080) && digit(1081) && (b.tag(1082, "CH") || b.tag(1082, "CN")))
    return static_cast<int>((b.u8(1080) - '0') * 10 + b.u8(1081) - '0');
  return 0;
}

void WalkMod(const Bytes& b, int channels, Parts& p, std::uint64_t& sampleBytes, std::uint64_t& cells) {
  unsigned patterns = 0;
  // All 128 orders are looked at, whatever the song's length says, because the samples start after
  // the highest pattern named. If that is 9 with 4 channels, ten patterns of 1,024 bytes put the
  // first sample at 1084 + 10,240 = 11,324.
  for (int i = 0; i < 128; ++i) patterns = std::max(patterns, b.u8(952 + i) + 1u);  // as ProTracker counts them
  cells = std::uint64_t{patterns} * 64 * static_cast<unsigned>(channels);
  std::uint64_t at = 1084;
  for (unsigned i = 0; i < patterns; ++i, at += 256u * channels) p.place(p.patterns, at, 256u * channels, b);
  for (int s = 0; s < 31; ++s) {
    // Lengths are stored in 16-bit words, big-endian, hence the doubling.
    const std::uint64_t length = 2u * b.be16(20 + 30 * s + 22);
    if (length <= 2) continue;  // an empty slot, or the one-word placeholder trackers write
    p.place(p.samples, at, length, b);
    sampleBytes += length;
    // Samples lie back to back in slot order, so each start depends on the lengths before it.
    at += length;
  }
}

// Each part's place follows from the sizes before it, so the walk can't go on past a header it
// can't read.
void WalkXm(const Bytes& b, Parts& p, std::uint64_t& sampleBytes, std::uint64_t& cells) {
  if (!Header(p, b, 0, 80)) return;
  const unsigned patterns = b.le16(70), instruments = b.le16(72), channels = b.le16(68);
  // A size field of 276 puts the first pattern at 60 + 276 = 336.
  std::uint64_t at = 60 + static_cast<std::uint64_t>(b.le32(60));
  if (!Header(p, b, 60, b.le32(60))) return;  // its size counts from its own field
  for (unsigned i = 0; i < patterns; ++i) {
    if (!b.has(at, 9)) {
      p.place(p.patterns, at, 9, b);
      // place() counted this pattern; the ones after it are added as missing. With i = 3 of 10,
      // that is 3 + 1 + 6. `at` stays put, so the instrument loop finds its first header out of
      // reach too.
      p.patterns.none += patterns - i - 1, p.patterns.total += patterns - i - 1;
      break;
    }
    const std::uint32_t header = b.le32(at);
    // Nine bytes reach to the end of the packed size at offset 7, and the lower bound also keeps
    // `at` moving forward.
    if (header < 9 || header > 4096) return p.corrupt("pattern " + std::to_string(i) + "'s header is " + std::to_string(header) + " bytes long");
    const unsigned packed = b.le16(at + 7);
    cells += std::uint64_t{b.le16(at + 5)} * channels;
    p.place(p.patterns, at, header + packed, b);
    at += header + packed;
  }
  for (unsigned i = 0; i < instruments; ++i) {
    if (!b.has(at, 29)) {
      p.place(p.instruments, at, 29, b);
      p.instruments.none += instruments - i - 1, p.instruments.total += instruments - i - 1;
      // Each instrument missing had at least the one sample a tracker gives it.
      break;
    }
    const std::uint32_t header = b.le32(at);
    const unsigned samples = b.le16(at + 27);
    if (samples > 16) return p.corrupt("instrument " + std::to_string(i + 1) + " has " + std::to_string(samples) + " samples (at most 16)");
    // Without samples the sample header size isn't needed, so a short header is accepted, taken as
    // at least the 29 bytes already read.
    if (samples == 0) {
      p.place(p.instruments, at, std::max<std::uint32_t>(header, 29), b);
      at += std::max<std::uint32_t>(header, 29);
      continue;
    }
    // The sample header size is four bytes at offset 29, so the header must reach 33.
    if (header < 33 || header > 65536) return p.corrupt("instrument " + std::to_string(i + 1) + "'s header is " + std::to_string(header) + " bytes long");
    p.place(p.instruments, at, header, b);
    std::uint32_t sampleHeader = b.le32(at + 29);
    if (sampleHeader == 0) sampleHeader = 40;  // some writers leave it out
    if (sampleHeader < 18 || sampleHeader > 4096) return p.corrupt("instrument " + std::to_string(i + 1) + "'s sample headers are " + std::to_string(sampleHeader) + " bytes long");
    std::uint64_t headers = at + header;
    // All the sample headers come first, then all the data. An instrument at 1,000 with a 263-byte
    // header and two sample headers of 40 has its data from 1,343.
    std::uint64_t data = headers + std::uint64_t{samples} * sampleHeader;
    if (!b.has(headers, std::uint64_t{samples} * sampleHeader)) {
      // The instrument becomes partial only if place() found its own header whole; otherwise it is
      // counted already. Without the sample headers the data's length is unknown, so the walk
      // ends.
      p.instruments.part += p.instruments.none == 0 && b.has(at, header) ? 1 : 0;
      p.want = std::max(p.want, data);
      break;
    }
    for (unsigned s = 0; s < samples; ++s) {
      const std::uint64_t h = headers + std::uint64_t{s} * sampleHeader;
      std::uint64_t length = b.le32(h);
      if (length == 0) continue;
      const bool adpcm = b.u8(h + 17) == 0xAD && !(b.u8(h + 14) & 0x10);  // ModPlug's 4-bit packing
      sampleBytes += length;
      // Two samples share a byte, after a 16-byte table: 1,001 take 501 + 16 = 517 bytes.
      // `sampleBytes` has already taken the unpacked length.
      if (adpcm) length = (length + 1) / 2 + 16;
      p.place(p.samples, data, length, b);
      data += length;
    }
    at = data;
  }
}

// An IT sample's data at `at`: stored plainly, or in compressed blocks, each a length and
// that many bytes, each block for 32,768 frames (8-bit) or 16,384 (16-bit) of each channel.
void ItSample(const Bytes& b, Parts& p, std::uint64_t at, std::uint64_t frames, bool wide, bool stereo, bool compressed) {
  const unsigned channels = stereo ? 2 : 1, width = wide ? 2 : 1;
  if (!compressed) return p.place(p.samples, at, frames * width * channels, b);
  const std::uint64_t perBlock = wide ? 0x4000 : 0x8000;
  // Rounded up, then taken for each channel: 40,000 frames of 8 bits need 2 blocks, or 4 in
  // stereo.
  const std::uint64_t blocks = (frames + perBlock - 1) / perBlock * channels;
  std::uint64_t end = at;
  for (std::uint64_t k = 0; k < blocks; ++k) {
    if (!b.has(end, 2)) {
      end += 2 * (blocks - k);  // at the least a length for each block left
      break;
    }
    // `end` may run past the file here; the next length then can't be read and the loop stops. The
    // total is a lower bound in that case.
    end += 2 + b.le16(end);
  }
  p.place(p.samples, at, end - at, b);
}

// Offsets in tables place every part, so one that is missing doesn't stop the others from being
// checked.
void WalkIt(const Bytes& b, Parts& p, std::uint64_t& sampleBytes, std::uint64_t& cells) {
  if (!Header(p, b, 0, 0xC0)) return;
  const unsigned orders = b.le16(0x20), instruments = b.le16(0x22), samples = b.le16(0x24), patterns = b.le16(0x26);
  // The orders take a byte each, then come the offsets of instruments, samples and patterns, four
  // bytes each. With 10 orders, 2 instruments and 5 samples the tables start at 202, 210 and 230.
  const std::uint64_t table = 0xC0 + std::uint64_t{orders};
  if (!Header(p, b, 0, table + 4u * (instruments + samples + patterns))) return;
  for (unsigned i = 0; i < instruments; ++i) {
    const std::uint32_t at = b.le32(table + 4u * i);
    if (at == 0) continue;
    p.place(p.instruments, at, 0x20, b);
    // The tag is judged only if its bytes are there, so a header past the end is told as missing,
    // not as damaged.
    if (b.has(at, 4) && !b.tag(at, "IMPI")) p.corrupt("instrument " + std::to_string(i + 1) + "'s header is not where the file's table says");
  }
  const std::uint64_t sampleTable = table + 4u * instruments;
  for (unsigned s = 0; s < samples; ++s) {
    const std::uint32_t at = b.le32(sampleTable + 4u * s);
    if (at == 0) continue;
    if (!b.has(at, 0x50)) {
      // A sample whose header is cut off is counted by that header, as its data can't be located.
      p.place(p.samples, at, 0x50, b);
      continue;
    }
    if (!b.tag(at, "IMPS")) {
      p.corrupt("sample " + std::to_string(s + 1) + "'s header is not where the file's table says");
      continue;
    }
    const unsigned flags = b.u8(at + 0x12);
    const std::uint32_t frames = b.le32(at + 0x30), data = b.le32(at + 0x48);
    // Bit 0 says that the slot has sample data; without it the other fields are not followed.
    if (!(flags & 1) || frames == 0) continue;
    const bool wide = flags & 2, stereo = flags & 4;
    // This is the decoded size, the same whether or not the data is compressed.
    sampleBytes += std::uint64_t{frames} * (wide ? 2 : 1) * (stereo ? 2 : 1);
    ItSample(b, p, data, frames, wide, stereo, flags & 8);
  }
  const std::uint64_t patternTable = sampleTable + 4u * samples;
  for (unsigned i = 0; i < patterns; ++i) {
    const std::uint32_t at = b.le32(patternTable + 4u * i);
    cells += std::uint64_t{at == 0 || !b.has(at, 8) ? 64u : b.le16(at + 2)} * 64;  // IT's 64 channels
    if (at == 0) continue;  // an empty pattern of 64 rows
    // The stored length leaves out the pattern's 8-byte header, so 500 packed bytes take 508.
    p.place(p.patterns, at, b.has(at, 8) ? 8u + b.le16(at) : 8u, b);
  }
}

void WalkS3m(const Bytes& b, Parts& p, std::uint64_t& sampleBytes, std::uint64_t& cells) {
  if (!Header(p, b, 0, 0x60)) return;
  const unsigned orders = b.le16(0x20), instruments = b.le16(0x22), patterns = b.le16(0x24);
  // S3M patterns have a fixed size of 64 rows by 32 channels, so the count alone gives the cells,
  // empty patterns included.
  cells = std::uint64_t{patterns} * 64 * 32;
  const std::uint64_t table = 0x60 + std::uint64_t{orders};
  if (!Header(p, b, 0, table + 2u * (instruments + patterns))) return;
  for (unsigned i = 0; i < instruments; ++i) {
    // Offsets are kept in units of 16 bytes: 0x0123 stands for 0x1230.
    const std::uint64_t at = 16u * b.le16(table + 2u * i);
    if (at == 0) continue;
    if (!b.has(at, 0x50)) {
      p.place(p.instruments, at, 0x50, b);
      continue;
    }
    // A whole header is counted by hand, since place() is called only for one that is cut off.
    ++p.instruments.total;
    if (b.u8(at) != 1) continue;  // not a sample
    const std::uint32_t length = b.le32(at + 0x10);
    const unsigned flags = b.u8(at + 0x1F);
    // The data's offset has 24 bits, its high byte stored apart from the low word: 1 and 0x0002
    // make 0x10002, which times 16 is 0x100020.
    const std::uint64_t data = 16u * (std::uint64_t{b.u8(at + 0x0D)} << 16 | b.le16(at + 0x0E));
    // The length is in frames, so 1,000 frames of 16-bit stereo take 4,000 bytes.
    const std::uint64_t bytes = std::uint64_t{length} * (flags & 4 ? 2 : 1) * (flags & 2 ? 2 : 1);
    if (bytes == 0) continue;
    sampleBytes += bytes;
    p.place(p.samples, data, bytes, b);
  }
  for (unsigned i = 0; i < patterns; ++i) {
    const std::uint64_t at = 16u * b.le16(table + 2u * (instruments + i));
    if (at == 0) continue;
    // The stored length includes its own two bytes, so 2 is the least a pattern can take.
    p.place(p.patterns, at, b.has(at, 2) ? std::max(2u, b.le16(at)) : 2u, b);
  }
}

}  // namespace

// An empty `damage` means a whole file only where `checked` is true; for other kinds nothing was
// compared. The MOD test comes last because its signature sits at 1080, where another format may
// hold any bytes.
ModuleLayout InspectModule(const std::uint8_t* data, std::size_t size) {
  const Bytes b(data, size);
  ModuleLayout out;
  Parts parts;
  if (b.tag(0, "IMPM")) {
    out.kind = "an IT module";
    out.checked = true;
    WalkIt(b, parts, out.sampleBytes, out.patternCells);
  } else if (b.tag(0, "Extended Module: ")) {
    out.kind = "an XM module";
    // Before 1.04 the instruments came before the patterns; libxmp's reading is left to say.
    out.checked = !b.has(60, 2) || b.le16(58) >= 0x0104;
    // A file too short to hold the version is walked as well, so that it is reported as cut short.
    if (out.checked) WalkXm(b, parts, out.sampleBytes, out.patternCells);
  } else if (b.tag(0x2C, "SCRM")) {
    out.kind = "an S3M module";
    out.checked = true;
    WalkS3m(b, parts, out.sampleBytes, out.patternCells);
  } else if (b.tag(0, "MTM")) {
    out.kind = "an MTM module";
  } else if (b.tag(20, "!Scream!") || b.tag(20, "BMOD2STM")) {
    out.kind = "an STM module";
  } else if (const int channels = ModChannels(b); channels > 0) {
    out.kind = "a MOD module";
    out.checked = true;
    WalkMod(b, channels, parts, out.sampleBytes, out.patternCells);
  }
  if (out.checked) out.damage = Describe(parts, size);
  return out;
}

}  // namespace host
