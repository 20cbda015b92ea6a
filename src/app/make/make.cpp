#include "app/make/make.h"

#include <vips/vips.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <cmath>
#include <memory>
#include <cstring>
#include <mutex>
#include <string>

#include "demo/cues.h"
#include "demo/picture_file.h"
#include "host/files/input_file.h"
#include "host/files/module_file.h"
#include "host/import/import.h"
#include "host/picture/picture.h"
#include "player/s3m_format.h"

namespace make {

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> ReadAll(const fs::path& p, host::InputLimit limit) {
  std::vector<std::uint8_t> bytes;
  if (const auto problem = host::ReadInput(p, bytes, SIZE_MAX, limit)) {
    if (problem->tooLarge && limit.bytes == host::kModuleInput.bytes) throw DamagedInput(host::InputError(p, *problem));
    throw MakeError(host::InputError(p, *problem));
  }
  return bytes;
}

using host::picture::Rgb;

struct Unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

// The library's last error as part of one line.
std::string VipsReason() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text)
    if (c == '\n') c = ';';
  return text;
}

// The next stage of a picture: `stage(in, &out)` as libvips's operations are called.
template <typename Stage>
void Then(Image& image, const fs::path& p, const char* what, Stage stage) {
  VipsImage* out = nullptr;
  if (stage(image.get(), &out) != 0) throw MakeError(p.string() + ": " + what + ": " + VipsReason());
  image.reset(out);
}

// CMYK without a profile, as browsers show it: each of red, green and blue is what cyan,
// magenta or yellow and black leave of it.
void PlainCmyk(Image& image, const fs::path& p) {
  Then(image, p, "cannot be made sRGB", [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); });
  Then(image, p, "cannot be made sRGB", [](VipsImage* in, VipsImage** out) { return vips_invert(in, out, nullptr); });
  VipsImage *cmy = nullptr, *k = nullptr;
  if (vips_extract_band(image.get(), &cmy, 0, "n", 3, nullptr) != 0 || vips_extract_band(image.get(), &k, 3, nullptr) != 0) {
    if (cmy) g_object_unref(cmy);
    throw MakeError(p.string() + ": cannot be made sRGB: " + VipsReason());
  }
  const Image left(cmy), black(k);
  VipsImage* product = nullptr;
  if (vips_multiply(left.get(), black.get(), &product, nullptr) != 0) throw MakeError(p.string() + ": cannot be made sRGB: " + VipsReason());
  image.reset(product);
  Then(image, p, "cannot be made sRGB", [](VipsImage* in, VipsImage** out) {
    return vips_linear1(in, out, 1 / 255.0, 0.5, "uchar", TRUE, nullptr);
  });
  Then(image, p, "cannot be made sRGB", [](VipsImage* in, VipsImage** out) {
    return vips_copy(in, out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
  });
}

// The library's warnings while a picture is read (its own, and those of the format
// libraries under it, such as a bad colour profile), kept to be said once in the maker's
// words instead of reaching the terminal raw, line after line.
class Warnings {
 public:
  Warnings() {
    std::lock_guard<std::mutex> hold(lock_);
    current_ = this;
  }
  ~Warnings() {
    std::lock_guard<std::mutex> hold(lock_);
    current_ = nullptr;
  }
  Warnings(const Warnings&) = delete;
  Warnings& operator=(const Warnings&) = delete;

  // The first warning, and how many others there were, as one note; empty when none.
  std::string note(const fs::path& p) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (first_.empty()) return "";
    std::string text = p.string() + ": read despite a fault in the file: " + first_;
    if (others_ > 0) text += " (and " + std::to_string(others_) + " more of the kind)";
    return text;
  }

  static void install() {
    static const bool installed = [] {
      g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE), &Warnings::take, nullptr);
      return true;
    }();
    (void)installed;
  }

 private:
  static void take(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!current_ || !message) return;  // outside a reading nothing is said
    std::string text = message;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '.')) text.pop_back();
    for (char& c : text)
      if (c == '\n') c = ' ';
    if (current_->first_.empty())
      current_->first_ = text;
    else if (text != current_->first_)
      ++current_->others_;
  }

  static inline std::mutex lock_;
  static inline Warnings* current_ = nullptr;
  std::string first_;
  int others_ = 0;
};

// Any picture a person has, as libvips reads it from the file's bytes (never from its name,
// which the library would parse for options): the first page or frame, turned upright by
// its orientation tag, through its colour profile into sRGB (CMYK and grey too, at 8 bits
// a channel), transparent parts on black.
Rgb Decode(const fs::path& p, Fit fit, std::vector<std::string>* notes) {
  // One thread: libvips's pool, on a file that fails part of the way, can read it as whole or
  // not by the threads' timing, and can abort the program (seen in 8.14).
  static const bool started = vips_init("retrace-make") == 0 && (vips_concurrency_set(1), true);
  if (!started) throw MakeError("the picture library cannot start: " + VipsReason());
  Warnings::install();
  const Warnings warnings;
  const std::vector<std::uint8_t> bytes = ReadAll(p, host::kPictureInput);
  if (!vips_foreign_find_load_buffer(bytes.data(), bytes.size())) {
    vips_error_clear();
    throw MakeError(p.string() + ": not a picture it can read (" + std::to_string(bytes.size()) + " bytes)");
  }
  Image image(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "fail_on", VIPS_FAIL_ON_ERROR, nullptr));
  if (!image) throw MakeError(p.string() + ": not a picture it can read: " + VipsReason());
  Then(image, p, "cannot be turned upright", [](VipsImage* in, VipsImage** out) { return vips_autorot(in, out, nullptr); });
  // A grey picture with more bands (older ImageMagick hands its grey TGAs over so; a TIFF's
  // extra samples): its first band is the grey. Taken whole as B_W, its second and third
  // would become extra bands, one taken for alpha.
  if (const VipsInterpretation kind = vips_image_get_interpretation(image.get());
      (kind == VIPS_INTERPRETATION_B_W || kind == VIPS_INTERPRETATION_GREY16) && vips_image_get_bands(image.get()) >= 3)
    Then(image, p, "cannot be made sRGB", [](VipsImage* in, VipsImage** out) { return vips_extract_band(in, out, 0, nullptr); });
  if (vips_image_get_typeof(image.get(), VIPS_META_ICC_NAME)) {
    VipsImage* out = nullptr;
    if (vips_icc_transform(image.get(), &out, "srgb", "embedded", TRUE, "depth", 8, nullptr) == 0)
      image.reset(out);
    else
      vips_error_clear();  // a profile it cannot use: the values taken as sRGB, as most viewers do
  } else if (vips_image_get_interpretation(image.get()) == VIPS_INTERPRETATION_CMYK)
    PlainCmyk(image, p);
  if (vips_image_get_interpretation(image.get()) != VIPS_INTERPRETATION_sRGB || vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR)
    Then(image, p, "cannot be made sRGB", [](VipsImage* in, VipsImage** out) {
      return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
    });
  if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR)
    Then(image, p, "cannot be made 8-bit", [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); });
  // On black: each colour times its alpha, rounded to the nearest level, as a browser
  // composites it (the page's pictures are the same to the level).
  if (vips_image_hasalpha(image.get())) {
    const int colours = vips_image_get_bands(image.get()) - 1;
    Then(image, p, "cannot be put on black", [](VipsImage* in, VipsImage** out) { return vips_premultiply(in, out, "max_alpha", 255.0, nullptr); });
    Then(image, p, "cannot be put on black", [&](VipsImage* in, VipsImage** out) { return vips_extract_band(in, out, 0, "n", colours, nullptr); });
    Then(image, p, "cannot be put on black", [](VipsImage* in, VipsImage** out) { return vips_round(in, out, VIPS_OPERATION_ROUND_RINT, nullptr); });
    Then(image, p, "cannot be put on black", [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); });
  }
  if (vips_image_get_bands(image.get()) > 3)
    Then(image, p, "has no colour bands", [](VipsImage* in, VipsImage** out) { return vips_extract_band(in, out, 0, "n", 3, nullptr); });
  if (vips_image_get_bands(image.get()) < 3)
    Then(image, p, "has no colour bands", [](VipsImage* in, VipsImage** out) {
      VipsImage* grey[3] = {in, in, in};
      return vips_bandjoin(grey, out, 3, nullptr);
    });
  // Far larger than the screen wants: shrunk first by a whole factor, each pixel the mean of
  // its block, so that a large photo is never held whole; the fitting averages the rest.
  const int width = vips_image_get_width(image.get()), height = vips_image_get_height(image.get());
  if (const int factor = host::picture::ShrinkFactor(width, height, fit); factor >= 2) {
    Then(image, p, "cannot be shrunk", [&](VipsImage* in, VipsImage** out) {
      return vips_crop(in, out, 0, 0, width / factor * factor, height / factor * factor, nullptr);
    });
    Then(image, p, "cannot be shrunk", [&](VipsImage* in, VipsImage** out) {
      return vips_shrink(in, out, factor, factor, nullptr);
    });
  }
  std::size_t size = 0;
  void* memory = vips_image_write_to_memory(image.get(), &size);
  if (!memory) throw MakeError(p.string() + ": cannot be read whole: " + VipsReason());
  std::unique_ptr<void, void (*)(void*)> owned(memory, g_free);
  Rgb out;
  out.width = vips_image_get_width(image.get());
  out.height = vips_image_get_height(image.get());
  const auto* first = static_cast<const std::uint8_t*>(memory);
  out.pixels.assign(first, first + size);
  if (std::string note = warnings.note(p); notes && !note.empty()) notes->push_back(std::move(note));
  return out;
}

}  // namespace

std::vector<std::uint8_t> MakePicture(const fs::path& in, Fit fit, std::vector<std::string>* notes) {
  try {
    return host::picture::ShowPicture(Decode(in, fit, notes), fit);
  } catch (const host::picture::PictureError& e) {
    throw MakeError(in.string() + ": " + e.what());
  }
}

namespace {

struct Module {
  std::vector<std::uint8_t> b;
  fs::path name;
  unsigned word(std::size_t at) const {
    need(at, 2);
    return b[at] | b[at + 1] << 8;
  }
  template <typename Record>
  Record record(std::size_t at) const {
    need(at, sizeof(Record));
    Record r;
    std::memcpy(&r, b.data() + at, sizeof r);
    return r;
  }
  template <typename Record>
  void store(std::size_t at, const Record& r) {
    std::memcpy(b.data() + at, &r, sizeof r);
  }
  void put16(std::size_t at, unsigned v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  void need(std::size_t at, std::size_t n) const {
    if (at + n > b.size()) throw DamagedInput(name.string() + ": cut short: byte " + std::to_string(at + n) + " is past its end");
  }
};


// Instrument slots added up to `wanted`, empty: the instrument table grows in place, so
// everything after the tables moves by whole paragraphs, and every paragraph that points
// past them moves with it.
void AddSlots(Module& m, ModuleHeader& h, unsigned wanted) {
  const unsigned added = wanted - h.InstrumentCount;
  const std::size_t grow = 2u * added, tablesEnd = PanTableAt(h) + (HasPanTable(h) ? S3mPanBytes : 0);
  const std::size_t shift = (grow + 15) & ~std::size_t{15};
  m.need(0, tablesEnd);
  auto moved = [&](std::size_t table, unsigned count, const char* what) {
    for (unsigned i = 0; i < count; ++i) {
      const unsigned paragraph = m.word(table + 2 * i);
      if (paragraph == 0) continue;
      if (16u * paragraph < tablesEnd)
        throw MakeError(m.name.string() + ": " + what + " " + std::to_string(i + 1) + " lies inside the module's tables");
      if (paragraph + shift / 16 > 0xFFFF) throw MakeError(m.name.string() + ": too large for the S3M layout with more instruments");
      m.put16(table + 2 * i, paragraph + static_cast<unsigned>(shift / 16));
    }
  };
  const std::size_t instrumentTable = InstrumentTableAt(h), patternTable = PatternTableAt(h);
  for (unsigned n = 0; n < h.InstrumentCount; ++n) {  // the samples first, while the records are where they were
    const std::size_t at = 16u * m.word(instrumentTable + 2 * n);
    InstrumentHeader ins = m.record<InstrumentHeader>(at);
    if (ins.Kind != KindSampled) continue;
    const std::uint32_t paragraph = SampleAt(ins) / 16 + static_cast<std::uint32_t>(shift / 16);
    if (paragraph > 0xFFFFFF) throw MakeError(m.name.string() + ": too large for the S3M layout with more instruments");
    ins.DataSegHigh = static_cast<std::uint8_t>(paragraph >> 16);
    ins.DataSegLow = static_cast<std::uint16_t>(paragraph & 0xFFFF);
    m.store(at, ins);
  }
  moved(instrumentTable, h.InstrumentCount, "instrument");
  moved(patternTable, h.PatternCount, "pattern");
  // The song extension moves with the rest; past the pointer's reach it is left out.
  if (h.Special != 0) h.Special = h.Special + shift / 16 > 0xFFFF ? 0 : static_cast<std::uint16_t>(h.Special + shift / 16);
  m.b.insert(m.b.begin() + static_cast<std::ptrdiff_t>(tablesEnd), shift - grow, 0);
  m.b.insert(m.b.begin() + static_cast<std::ptrdiff_t>(patternTable), grow, 0);
  for (unsigned n = h.InstrumentCount; n < wanted; ++n) {
    m.b.resize((m.b.size() + 15) & ~std::size_t{15}, 0);
    if (m.b.size() / 16 > 0xFFFF) throw MakeError(m.name.string() + ": too large for the S3M layout with more instruments");
    m.put16(instrumentTable + 2 * n, static_cast<unsigned>(m.b.size() / 16));
    InstrumentHeader empty{};
    std::memcpy(empty.Name, "(a slot for an effect)", 22);
    m.b.resize(m.b.size() + sizeof empty);
    m.store(m.b.size() - sizeof empty, empty);
  }
  h.InstrumentCount = static_cast<std::uint16_t>(wanted);
  m.store(0, h);
}

// Each pair puts the module's instrument K in the slot effect E follows, the instrument
// that was there where K was; the notes follow their instruments.
void PlaceEffects(Module& m, ModuleHeader& h, const std::map<int, int>& effects) {
  std::map<int, int> driving;  // instrument: effect
  unsigned wanted = h.InstrumentCount;
  for (const auto& [effect, instrument] : effects) {
    if (!CueOf(effect)) throw MakeError("--effects: " + std::to_string(effect) + " drives no effect (" + CueList() + " do)");
    if (instrument < 1 || static_cast<unsigned>(instrument) > h.InstrumentCount)
      throw MakeError("--effects: " + std::to_string(effect) + "=" + std::to_string(instrument) + ": the module has " +
                      std::to_string(h.InstrumentCount) + " instruments");
    if (auto [it, fresh] = driving.emplace(instrument, effect); !fresh)
      throw MakeError("--effects: instrument " + std::to_string(instrument) + " cannot drive both " + std::to_string(it->second) +
                      " and " + std::to_string(effect) + "; each effect takes an instrument of its own");
    if (effect != instrument) wanted = std::max(wanted, static_cast<unsigned>(effect));
  }
  if (wanted > h.InstrumentCount) AddSlots(m, h, wanted);
  // slot[i]: the instrument, by its old number, now in slot i. Each pair swaps its
  // instrument into place; pairs name distinct effects and distinct instruments, so no
  // later swap moves an earlier one's.
  std::vector<int> slot(wanted + 1);
  for (unsigned i = 0; i <= wanted; ++i) slot[i] = static_cast<int>(i);
  for (const auto& [effect, instrument] : effects) {
    const auto from = std::find(slot.begin(), slot.end(), instrument);
    std::swap(*from, slot[effect]);
  }
  std::vector<std::uint8_t> renumber(256);
  for (unsigned i = 0; i < 256; ++i) renumber[i] = static_cast<std::uint8_t>(i);
  const std::size_t instrumentTable = InstrumentTableAt(h), patternTable = PatternTableAt(h);
  std::vector<unsigned> records(wanted + 1);
  for (unsigned i = 1; i <= wanted; ++i) records[i] = m.word(instrumentTable + 2 * (i - 1));
  for (unsigned i = 1; i <= wanted; ++i) {
    m.put16(instrumentTable + 2 * (i - 1), records[slot[i]]);
    renumber[slot[i]] = static_cast<std::uint8_t>(i);
  }
  if (std::all_of(slot.begin(), slot.end(), [&](int n) { return slot[n] == n; })) return;
  host::import::RenumberSongInstruments(m.b, slot);  // its instruments follow theirs
  h = m.record<ModuleHeader>(0);
  for (unsigned p = 0; p < h.PatternCount; ++p) {
    const std::size_t at = 16u * m.word(patternTable + 2 * p);
    if (at == 0) continue;
    const std::size_t end = at + m.word(at);
    m.need(at, end - at);
    for (std::size_t i = at + 2; i < end;) {
      const unsigned what = m.b[i++];
      if (what == 0) continue;
      if (what & EntryNote) {
        if (i + 2 > end) break;
        m.b[i + 1] = renumber[m.b[i + 1]];
        i += 2;
      }
      if (what & EntryVolume) i += 1;
      if (what & EntryCommand) i += 2;
    }
  }
}

}  // namespace

std::string OutputNameError(const fs::path& out, const std::string& ext, const std::string& format) {
  std::string given = out.extension().string();
  for (char& c : given) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (given.empty() || given == ext) return "";
  return out.string() + ": the name says " + given.substr(1) + ", and what is written is " + format + " (" + ext + ")";
}

std::map<int, int> ParseEffects(const std::string& text) {
  std::map<int, int> out;
  if (text.empty()) return out;
  const std::string words = "--effects takes pairs EFFECT=INSTRUMENT of whole numbers from 1 to 255, like 1=5,7=2, not ";
  // A whole number from 1 to 255, the whole of `part`, or 0.
  auto number = [](const std::string& part) {
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos) return 0;
    const int v = std::stoi(part);
    return v <= 255 ? v : 0;
  };
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string pair = text.substr(at, comma - at);
    const std::size_t equals = pair.find('=');
    const int effect = equals == std::string::npos ? 0 : number(pair.substr(0, equals));
    const int instrument = equals == std::string::npos ? 0 : number(pair.substr(equals + 1));
    if (effect == 0 || instrument == 0) throw MakeError(words + (pair.empty() ? std::string("an empty pair") : pair) + (pair == text ? "" : " (in " + text + ")"));
    if (auto [it, fresh] = out.emplace(effect, instrument); !fresh && it->second != instrument)
      throw MakeError("--effects: effect " + std::to_string(effect) + " is given two instruments, " + std::to_string(it->second) +
                      " and " + std::to_string(instrument));
    at = comma + 1;
  }
  return out;
}

std::string CueList() {
  std::string text;
  for (int i = 0; i < CueCount; ++i)
    text += (i == 0 ? "" : i + 1 == CueCount ? " and " : ", ") + std::to_string(EffectCues[i].Instrument);
  return text;
}

std::vector<std::uint8_t> MakeModule(const fs::path& in, const std::map<int, int>& effects, std::vector<std::string>* notes) {
  Module m{ReadAll(in, host::kModuleInput), in};
  if (const host::ModuleLayout layout = host::InspectModule(m.b.data(), m.b.size()); layout.kind && !layout.damage.empty())
    throw DamagedInput(in.string() + ": " + layout.kind + ", " + layout.damage);
  if (!host::import::IsS3m(m.b.data(), m.b.size())) {
    try {
      host::import::Imported imported = host::import::ImportModule(m.b.data(), m.b.size());
      m.b = std::move(imported.s3m);
      if (notes) {
        notes->push_back(in.string() + ": converted from " + imported.format);
        for (std::string& line : imported.notes(in.string())) notes->push_back(std::move(line));
      }
    } catch (const host::import::ModuleRefused& e) {
      const char* kind = host::InspectModule(m.b.data(), m.b.size()).kind;
      throw DamagedInput(in.string() + ": " + (kind ? std::string(kind) + ", " : "") + e.what());
    } catch (const host::import::ImportError& e) {
      throw MakeError(in.string() + ": " + e.what());
    }
  }
  ModuleHeader h = m.record<ModuleHeader>(0);
  const unsigned instruments = h.InstrumentCount, patterns = h.PatternCount;
  const bool isSigned = h.SampleFormat == S3mSigned;
  const std::size_t instrumentTable = InstrumentTableAt(h), patternTable = PatternTableAt(h);
  m.need(patternTable, 2 * patterns);

  for (unsigned n = 1; n <= instruments; ++n) {
    const std::size_t at = 16u * m.word(instrumentTable + 2 * (n - 1));
    InstrumentHeader ins = m.record<InstrumentHeader>(at);
    if (ins.Kind != KindSampled) continue;
    const bool wide = ins.Flags & Sample16Bit, stereo = ins.Flags & SampleStereo;
    if (!wide && !stereo && !isSigned) continue;
    const std::uint32_t length = ins.Length;
    const std::size_t data = SampleAt(ins);
    const std::size_t bytes = (wide ? 2u : 1u) * length;
    if (data + bytes * (stereo ? 2 : 1) > m.b.size())
      throw DamagedInput(in.string() + ": the sample of instrument " + std::to_string(n) + " runs past the end of the file");
    auto sample = [&](std::size_t channel, std::size_t i) {  // as signed 16-bit
      const std::size_t p = data + channel * bytes + (wide ? 2 * i : i);
      int v = wide ? (m.b[p] | m.b[p + 1] << 8) : m.b[p] << 8;
      if (!isSigned) v ^= 0x8000;
      return static_cast<std::int16_t>(v);
    };
    std::vector<std::uint8_t> mono(length);
    for (std::size_t i = 0; i < length; ++i) {
      const int v = stereo ? (sample(0, i) + sample(1, i)) / 2 : sample(0, i);
      mono[i] = static_cast<std::uint8_t>(std::min((v + 32768 + 128) >> 8, 255));  // rounded, unsigned
    }
    // The new data at the end of the file, on a paragraph; the record points there.
    m.b.resize((m.b.size() + 15) & ~std::size_t{15}, 0);
    const std::size_t paragraph = m.b.size() / 16;
    if (paragraph > 0xFFFFFF) throw MakeError(in.string() + ": too large for the S3M layout once converted");
    m.b.insert(m.b.end(), mono.begin(), mono.end());
    ins.DataSegHigh = static_cast<std::uint8_t>(paragraph >> 16);
    ins.DataSegLow = static_cast<std::uint16_t>(paragraph & 0xFFFF);
    ins.Flags = static_cast<std::uint8_t>(ins.Flags & ~(Sample16Bit | SampleStereo));
    m.store(at, ins);
  }
  if (isSigned) {  // every sample is unsigned now
    h.SampleFormat = S3mUnsigned;
    m.store(0, h);
  }

  PlaceEffects(m, h, effects);
  return m.b;
}

}  // namespace make
