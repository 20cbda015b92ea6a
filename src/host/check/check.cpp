/*
 * Judges a show's files and turns what it learns into findings, each a problem or a note.
 * CheckShow reads the module and the four pictures by their bytes, then, when asked and when they
 * would load, runs the show in virtual time with a Listener that feeds a PlayReport. The report
 * gathers rows and struck notes as they pass and makes its findings once the run's result is
 * known. InstrumentList reads the same kind of report, and makes a run of its own when it is given
 * none.
 */
#include "host/check/check.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string_view>

#include "demo/cues.h"
#include "demo/picture_file.h"
#include "host/files/input_file.h"
#include "host/files/module_file.h"
#include "pc/dos.h"
#include "player/plays.h"
#include "player/s3m_format.h"

namespace host {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHeaderBytes = sizeof(ModuleHeader);
constexpr std::size_t kPictureBytes = PictureFileBytes;
constexpr int kLastOrder = ShowLastOrder;

// Why a file of the show cannot be had, in the system's words where it is not simply missing.
std::string Unreadable(const InputProblem& problem) {
  return problem.error == ENOENT ? ": missing" : ": cannot be read (" + problem.reason + ")";
}

struct File {
  std::vector<std::uint8_t> bytes;
  // The reads below check no bounds, so this must have said yes for the same bytes first. A range
  // that ends just at the file's end fits.
  bool has(std::size_t at, std::size_t n) const { return at + n <= bytes.size(); }
  unsigned byte(std::size_t at) const { return bytes[at]; }
  // Low byte first, whatever the host's order: 34 12 reads as 0x1234.
  unsigned word(std::size_t at) const { return bytes[at] | bytes[at + 1] << 8; }
  // The packed record at `at`; the caller has made sure the file holds it.
  template <typename Record>
  Record record(std::size_t at) const {
    Record r;
    // Copied out, since a record may lie at an offset its type could not be read from in place.
    std::memcpy(&r, bytes.data() + at, sizeof r);
    return r;
  }
};

std::string Named(const fs::path& p) { return p.string(); }

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", s);
  return text;
}

// What the player does not play, by command letter.
const char* IgnoredCommand(std::uint8_t command, std::uint8_t info, bool strict) {
  // The player's own rule decides first, so the names below are reached only for what it passes
  // over. Nil therefore means either that the command plays or that it is no command.
  if (PlaysCommand(command, info, strict)) return nullptr;
  switch (command) {
    case CmdJump: return "B (position jump)";
    case CmdTonePorta: return "G (tone portamento)";
    case CmdVibrato: return "H (vibrato)";
    case CmdTremor: return "I (tremor)";
    case CmdArpeggio: return "J (arpeggio)";
    case CmdVibratoSlide: return "K (vibrato with volume slide)";
    case CmdPortaSlide: return "L (tone portamento with volume slide)";
    case CmdChannelVolume: return "M (channel volume)";
    case CmdChannelSlide: return "N (channel volume slide)";
    case CmdPanSlide: return "P (panning slide)";
    case CmdTremolo: return "R (tremolo)";
    case CmdSpecial:
      // The high four bits of the info byte choose the special command: 0xB2 gives 11, a pattern
      // loop. The text returned is also the key its uses are counted under, so what falls to the
      // default is counted together.
      switch (info >> 4) {
        case 11: return "SBx (pattern loop)";
        case 13: return "SDx (note delay)";
        case 14: return "SEx (pattern delay)";
        default: return strict ? "Sxy other than S8x and SCx" : "Sxy other than S1x, S3x, S4x, S8x and SBx to SEx";
      }
    case CmdFineVibrato: return "U (fine vibrato)";
    case CmdGlobalVolume: return "V (global volume)";
    case CmdGlobalVolumeSlide: return "W (global volume slide)";
    case CmdPan: return "X (panning)";
    case CmdPanbrello: return "Y (panbrello)";
    case CmdMidiMacro: return "Z (MIDI macro)";
    default: return nullptr;  // what is not a command at all
  }
}

// What makes a show's file from a person's own.
constexpr const char* kModuleFix = "; retrace-make module makes one the show plays from it";
constexpr const char* kNeither = ": the show cannot play it, and nothing converts it as it is";
constexpr const char* kPictureFix = "; retrace-make picture makes one the show reads from it";

bool HasTag(const std::vector<std::uint8_t>& b, std::size_t offset, std::string_view tag) {
  // The length is tested first, so the comparison cannot run past the end. Both sides are compared
  // as unsigned bytes, or a tag's 0x89 would be negative where char is signed and match nothing.
  return b.size() >= offset + tag.size() &&
         std::equal(tag.begin(), tag.end(), b.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char t, std::uint8_t byte) { return static_cast<std::uint8_t>(t) == byte; });
}

// Another kind of module, by its signature; nil when it is none of these.
const char* OtherModule(const ModuleLayout& layout) {
  // Compared as text, not as pointers. An S3M counts as no other kind even when its header is not
  // accepted, so the caller then names no kind for it.
  return layout.kind && std::string_view(layout.kind) != "an S3M module" ? layout.kind : nullptr;
}

// A picture in another form than the show's, by its signature: PNG, JPEG, GIF, BMP, WebP,
// TIFF, HEIC; nil when it is none of these.
const char* OtherPicture(const std::vector<std::uint8_t>& b) {
  auto at = [&](std::size_t offset, std::string_view tag) { return HasTag(b, offset, tag); };
  if (at(0, "\x89PNG")) return "a PNG";
  if (at(0, "\xFF\xD8\xFF")) return "a JPEG";
  if (at(0, "GIF8")) return "a GIF";
  if (at(0, "BM")) return "a BMP";
  // RIFF alone also opens other files, WAV among them; the tag at byte 8 tells which.
  if (at(0, "RIFF") && at(8, "WEBP")) return "a WebP";
  if (at(0, "II*") || at(0, "MM\0*")) return "a TIFF";
  // These files open with a box whose first four bytes are its length, so the tag starts at byte
  // 4.
  if (at(4, "ftypheic") || at(4, "ftypmif1") || at(4, "ftypheix")) return "a HEIC";
  return nullptr;
}

// loads and endsLoading can both be true: the header is a module's, but something it points to
// lies past the file's end.
struct ModuleFacts {
  bool loads = false;        // as a module: the show plays it
  bool endsLoading = false;  // the show will end while loading it
  unsigned instruments = 0;
};

// Follows the header to the tables, instruments, samples and patterns, and returns at the first
// that the file does not hold. An unreadable or foreign file leaves loads false; findings about
// how samples sound do not stop the walk.
ModuleFacts CheckModule(const fs::path& path, const std::string& name, bool strict, std::vector<Finding>& out) {
  ModuleFacts facts;
  File f;
  if (const auto problem = ReadInput(path, f.bytes)) {
    out.push_back({true, name + Unreadable(*problem) + ": the show plays in silence"});
    return facts;
  }
  const ModuleLayout layout = InspectModule(f.bytes.data(), f.bytes.size());
  // The size goes first: record copies a whole header and does not check that it is there.
  if (!f.has(0, kHeaderBytes) || !IsS3mHeader(f.record<ModuleHeader>(0))) {
    const char* other = OtherModule(layout);
    // A damaged module of another kind gets no advice to convert it; a whole one gets kModuleFix
    // below.
    if (other && !layout.damage.empty()) {  // nothing would convert it
      out.push_back({true, name + ": " + other + ", " + layout.damage + kNeither});
      return facts;
    }
    out.push_back({true, name + ": " + (other ? std::string(other) + ", " : "") + "not an S3M module" +
                             (f.bytes.size() < kHeaderBytes ? " (" + std::to_string(f.bytes.size()) + " bytes)" : "") +
                             ": the show plays in silence" + (other ? kModuleFix : "")});
    return facts;
  }
  facts.loads = true;
  const ModuleHeader h = f.record<ModuleHeader>(0);
  const unsigned orders = h.OrderCount, instruments = h.InstrumentCount, patterns = h.PatternCount;
  facts.instruments = instruments;
  // Said as every program says a module cut short, where its headers tell what is missing.
  auto cutShort = [&](const std::string& what, std::size_t at, std::size_t n) {
    // Set here, so that each return through this helper carries the flag to CheckShow, which then
    // does not play the show for its findings.
    facts.endsLoading = true;
    out.push_back({true, name + ": " +
                             (layout.damage.empty() ? "cut short: " + what + " at byte " + std::to_string(at) + " wants " + std::to_string(n) +
                                                          " bytes, the file has " + std::to_string(f.bytes.size())
                                                    : layout.damage) +
                             ": the show will end while loading"});
  };
  const std::size_t instrumentTable = InstrumentTableAt(h), patternTable = PatternTableAt(h), panTable = PanTableAt(h);
  // The comma runs cutShort first and then returns facts, with the flag it has just set.
  if (!f.has(OrderListAt(), orders)) return cutShort("the order list", OrderListAt(), orders), facts;
  // Table entries are two bytes each, so 20 instruments want 40 bytes.
  if (!f.has(instrumentTable, 2 * instruments)) return cutShort("the instrument table", instrumentTable, 2 * instruments), facts;
  if (!f.has(patternTable, 2 * patterns)) return cutShort("the pattern table", patternTable, 2 * patterns), facts;
  if (HasPanTable(h) && !f.has(panTable, S3mPanBytes)) return cutShort("the pan table", panTable, S3mPanBytes), facts;
  if (h.SampleFormat == S3mSigned)
    out.push_back({true, name + ": its samples are stored signed; the show takes them as unsigned, so they play distorted" + kModuleFix});

  // Where the next sample would go in the card's memory. It moves only for samples that are taken,
  // by their bytes and SampleBlockExtra.
  std::uint32_t next = FirstSampleAddress;
  for (unsigned n = 1; n <= instruments; ++n) {
    // Instruments count from 1 and the table from 0. An entry counts in units of 16 bytes: 0x0020
    // points to byte 512.
    const std::size_t at = 16u * f.word(instrumentTable + 2 * (n - 1));
    if (!f.has(at, sizeof(InstrumentHeader))) return cutShort("instrument " + std::to_string(n), at, sizeof(InstrumentHeader)), facts;
    const InstrumentHeader ins = f.record<InstrumentHeader>(at);
    // The other kinds bring no sample, so they use none of the card's memory.
    if (ins.Kind != KindSampled) continue;
    const unsigned flags = ins.Flags;
    if (flags & Sample16Bit)
      out.push_back({true, name + ": instrument " + std::to_string(n) +
                               " has a 16-bit sample: the show takes its bytes as 8-bit, so it plays as noise" + kModuleFix});
    if (flags & SampleStereo)
      out.push_back({true, name + ": instrument " + std::to_string(n) + " has a stereo sample: the show takes it as mono, so it plays wrong" +
                           kModuleFix});
    const std::uint32_t length = ins.Length, take = std::min<std::uint32_t>(length, ScratchSize);
    // Summed in 64 bits so that it cannot wrap. An instrument that does not fit leaves next where
    // it was, so a smaller one after it may still fit.
    if (static_cast<std::uint64_t>(next) + take + SampleBlockExtra > SoundMemorySize) {
      out.push_back({false, name + ": instrument " + std::to_string(n) + " does not fit the card's memory: it stays silent"});
      continue;
    }
    if (length > ScratchSize)
      out.push_back({false, name + ": instrument " + std::to_string(n) + "'s sample is longer than the " +
                                std::to_string(ScratchSize) + " bytes the show takes: the rest is not played"});
    const std::size_t data = SampleAt(ins);
    // Only the part the show takes must be there: a file that ends within the rest of an overlong
    // sample is not cut short by this test.
    if (!f.has(data, take)) return cutShort("the sample of instrument " + std::to_string(n), data, take), facts;
    next += take + SampleBlockExtra;
  }

  // The patterns the song plays before the show ends, and the commands in them that the
  // player passes over.
  std::set<unsigned> played;
  // Skip marks do not count towards seen, so up to kLastOrder + 1 orders that name a pattern are
  // gathered, fewer if the end mark comes first. A pattern named twice is held once.
  for (unsigned o = 0, seen = 0; o < orders && seen <= kLastOrder; ++o) {
    const unsigned p = f.byte(OrderListAt() + o);
    if (p == OrderEnd) break;
    if (p == OrderSkip) continue;
    played.insert(p);
    ++seen;
  }
  std::map<std::string, unsigned> ignored;
  for (unsigned p = 0; p < patterns; ++p) {
    const std::size_t at = 16u * f.word(patternTable + 2 * p);
    // A zero entry points to no data: there is nothing to check or search.
    if (at == 0) continue;
    // A pattern opens with its length in two bytes, which counts those two: a length of 64 covers
    // at to at + 63. The length itself must be in the file before it is read, which is why 2 is
    // reported when it is not.
    if (!f.has(at, 2) || !f.has(at, f.word(at))) return cutShort("pattern " + std::to_string(p), at, f.has(at, 2) ? f.word(at) : 2), facts;
    // This comes after the length check, because a pattern the song leaves out must be whole too.
    if (!played.count(p)) continue;
    const std::size_t end = at + f.word(at);
    for (std::size_t i = at + 2; i < end;) {
      // A zero byte ends a row. Otherwise its bits tell what follows: two bytes for a note, one
      // for a volume, two for a command, so an entry with a note and a command takes five in all.
      const unsigned what = f.byte(i++);
      if (what == 0) continue;
      if (what & EntryNote) i += 2;
      if (what & EntryVolume) i += 1;
      if (what & EntryCommand) {
        // Keeps the command and its info byte from being read past the pattern's end.
        if (i + 2 > end) break;
        if (const char* command = IgnoredCommand(f.bytes[i], f.bytes[i + 1], strict)) ++ignored[command];
        i += 2;
      }
    }
  }
  if (!ignored.empty()) {
    std::string text = name + ": uses commands the player ignores:";
    for (const auto& [command, count] : ignored) text += " " + command + " " + std::to_string(count) + "x,";
    // Each count was added with a comma after it; the last one goes.
    text.pop_back();
    out.push_back({false, text});
  }
  return facts;
}

// Returns whether the show will end while loading the picture.
bool CheckPicture(const fs::path& path, std::vector<Finding>& out) {
  // The size is an 18-byte header, 256 colours of 3 bytes (768) and 320x200 pixels of one byte
  // (64,000), together 64,786.
  const std::string layout =
      " (the show reads an uncompressed colour-mapped TGA of 320x200 pixels, 8 bits a pixel, 256 colours of 24 bits, rows "
      "bottom-up: 64,786 bytes)";
  File f;
  if (const auto problem = ReadInput(path, f.bytes, kPictureBytes, kPictureInput)) {
    out.push_back({true, Named(path) + Unreadable(*problem) + ": the show will end while loading"});
    return true;
  }
  const char* other = OtherPicture(f.bytes);
  // A short picture ends the loading whatever its form. Past this point the file holds every
  // header byte read below, so those reads need no test of their own.
  if (f.bytes.size() < kPictureBytes) {
    out.push_back({true, Named(path) + ": " + (other ? std::string(other) + " of " : "") + std::to_string(f.bytes.size()) +
                             " bytes, shorter than the 64,786 the show reads: the show will end while loading" +
                             (other ? kPictureFix : layout)});
    return true;
  }
  // Takes the first mismatch only, from the kind of file to the colour map, the size and the row
  // order. None of them stops the loading, so the result is false even when one is found.
  std::string wrong;
  if (other)
    wrong = other;
  else if (f.byte(2) != 1)
    wrong = f.byte(2) == 9 ? "a compressed TGA" : "not a colour-mapped TGA";
  else if (f.byte(0) != 0 || f.byte(1) != 1 || f.word(3) != 0 || f.word(5) != 256 || f.byte(7) != 24)
    wrong = "a TGA whose colour map is not 256 colours of 24 bits right after its header";
  else if (f.word(12) != 320 || f.word(14) != 200 || f.byte(16) != 8)
    wrong = "a TGA of " + std::to_string(f.word(12)) + "x" + std::to_string(f.word(14)) + " at " + std::to_string(f.byte(16)) + " bits a pixel";
  else if (f.byte(17) & 0x20)
    wrong = "a TGA with its rows top-down: the show shows it upside down";
  if (!wrong.empty()) out.push_back({true, Named(path) + ": " + wrong + ": it shows scrambled" + layout + kPictureFix});
  return false;
}

// A folder missing some of the show's files but holding others of a person's own: the
// maker makes a show of them.
void LooseFiles(const ShowSetup& setup, std::vector<Finding>& out) {
  std::error_code ec;
  // Looked up once: a name not there exactly is looked for in the whole folder.
  std::array<fs::path, 5> files;
  int missing = 0;
  for (int n = 0; n < 5; ++n) {
    files[n] = ShowFile(setup, n);
    missing += !fs::exists(files[n], ec);
  }
  // With all five in place, other files in the folder are no sign of a show still to be made.
  if (missing == 0) return;
  std::vector<std::string> others;
  for (auto it = fs::directory_iterator(setup.dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // Kept apart from ec, which ends the walk: a failed test of one entry must not stop the
    // search.
    std::error_code each;
    bool own = false;
    // Compares the files themselves, not their spelling, so a show file found under a name written
    // otherwise still counts as the show's.
    for (const fs::path& f : files) own = own || fs::equivalent(it->path(), f, each);
    // Names that begin with a dot are passed over, and so is what is not a regular file, such as a
    // folder.
    if (!own && it->is_regular_file(each) && it->path().filename().string()[0] != '.') others.push_back(it->path().filename().string());
  }
  if (others.empty()) return;
  // A folder is listed in no set order; sorting gives the same text each time.
  std::sort(others.begin(), others.end());
  std::string listed;
  // Names at most five: of seven files, five are listed, followed by "and 2 more".
  for (std::size_t i = 0; i < others.size() && i < 5; ++i) listed += (i ? ", " : "") + others[i];
  if (others.size() > 5) listed += " and " + std::to_string(others.size() - 5) + " more";
  out.push_back({false, Named(setup.dir) + ": holds files not of the show's names (" + listed +
                            "): retrace-make show NEW --module SONG --pictures TITLE SPIRAL LANDSCAPE CLOSING makes a show of them"});
}

// A run of the show in virtual time, no sound made, for what playing tells.
class Listener final : public pc::NullHost {
 public:
  explicit Listener(RunListener* also = nullptr) : also_(also) {}
  void trace(const pc::TraceRecord& record, pc::Time at) override {
    // The report takes each record first, then the caller's listener, if there is one, sees the
    // same record and time.
    report.record(record, at);
    if (also_) also_->record(record, at);
  }
  PlayReport report;

 private:
  // Not owned, and may be nil; it must outlive the run.
  RunListener* also_;
};

}  // namespace

// The files are judged first, since their state decides whether a run can tell more. A caller that
// gives `also` with `play` gets its run even when the files would not load, but then the run adds
// no findings and `played` is left as it was.
std::vector<Finding> CheckShow(const ShowSetup& setup, bool play, std::optional<PlayReport>* played, RunListener* also) {
  std::vector<Finding> out;
  if (setup.converted)
    for (const std::string& note : setup.converted->notes) out.push_back({false, note});
  ModuleFacts module;
  // A refused module is not read; module.loads stays false, so the show is not played for its
  // findings.
  if (setup.refused.empty())
    module = CheckModule(ShowFile(setup, 0), ShowFileName(setup, 0), setup.strict, out);
  else
    out.push_back({true, setup.refused + kNeither});
  bool endsLoading = module.endsLoading;
  // The call stands left of the ||, so each picture is checked and reported even after an earlier
  // one would end the loading.
  for (int n = 1; n < 5; ++n) endsLoading = CheckPicture(ShowFile(setup, n), out) || endsLoading;
  // Indexed like the show's files; number 0 is the module, which has no role here.
  static constexpr const char* kRoles[5] = {"", "title", "spiral", "landscape", "closing card"};
  for (int n : setup.filledIn)
    out.push_back({false, Named(setup.dir / kShowFileNames[n]) + ": not beside the module: the default show's " + kRoles[n] +
                              " fills in (" + Named(ShowFile(setup, n)) + ")"});
  LooseFiles(setup, out);
  const bool tells = !endsLoading && module.loads;  // otherwise playing would tell no more
  if (!play || (!tells && !also)) return out;

  Listener listener(also);
  Show show(setup, listener);
  // The hour is in the show's virtual time, not the time the check takes.
  show.machine().setTimeLimit(pc::secondsToTime(3600));  // a show that never ends is a finding too
  const pc::RunResult result = show.run();
  if (also) also->ended(result);
  if (!tells) return out;
  // Handed over before the time limit is looked at, so the caller has the report of a run that was
  // cut off too.
  if (played) *played = listener.report;
  // Returns here because the findings below tell when the show ended, and a run cut off has no
  // such time.
  if (result.timedOut) {
    out.push_back({true, ShowFileName(setup, 0) + ": the show does not reach order 15 within an hour"});
    return out;
  }
  if (std::string e = LoadingFailure(result); !e.empty()) out.push_back({true, e});
  for (Finding& f : listener.report.findings(setup, result)) out.push_back(std::move(f));
  return out;
}

void PlayReport::record(const pc::TraceRecord& record, pc::Time now) {
  const double at = pc::timeToSeconds(now);
  if (const auto* r = std::get_if<pc::TraceRow>(&record)) {
    // Only the first row without a pattern is kept, as the order and time at which the song ended.
    if (r->pattern == pc::TraceRow::kNoPattern && !songEnd_) songEnd_ = std::make_pair(int{r->order}, at);
    // The highest order reached, not the latest: after a jump from order 9 back to 3 it stays 9.
    lastOrder_ = std::max(lastOrder_, int{r->order});
    const std::pair<int, int> row{r->order, r->row};
    if (!rowsSeen_.insert(row).second) {
      // Keeps the first row of a repeat. A new row clears it below, so that a pattern loop which
      // then goes on is not taken for the song starting over: rows 0, 1, 2, 1, 2, 3 mark the
      // second 1 and drop the mark at 3. What remains at the end is a repeat that found no new
      // row.
      if (!cameBack_) cameBack_ = std::make_pair(row, at);
    } else {
      cameBack_.reset();
    }
  } else if (const auto* n = std::get_if<pc::TraceNote>(&record)) {
    // Filed under the highest order reached so far, so notes struck after a jump back count for
    // that order.
    struck_[n->instrument][lastOrder_]++;
  }
}

int PlayReport::strikes(int instrument) const {
  // Adds up the strikes in all orders, while findings counts only those where a cue counts. Looked
  // up with find, as an instrument that was not struck has no entry.
  const auto it = struck_.find(instrument);
  if (it == struck_.end()) return 0;
  int n = 0;
  for (const auto& [order, notes] : it->second) n += notes;
  return n;
}

// Tells how the song and the show ended, then how often each effect's instrument was struck. With
// `recorded`, the length of a recording in seconds, it leaves out the ending and words the counts
// for that stretch.
std::vector<Finding> PlayReport::findings(const ShowSetup& setup, const pc::RunResult& result, std::optional<double> recorded) const {
  std::vector<Finding> out;
  if (result.runtimeError != 0 || lastOrder_ < 0) return out;  // the song never played
  unsigned instruments = 0;
  {
    File f;
    // ReadInput gives back a problem, so a true result means the header could not be read.
    if (ReadInput(ShowFile(setup, 0), f.bytes, kHeaderBytes) || !f.has(0, kHeaderBytes) || !IsS3mHeader(f.record<ModuleHeader>(0)))
      return out;  // no song played: the files' check has said why
    instruments = f.record<ModuleHeader>(0).InstrumentCount;
  }
  const std::string module = ShowFileName(setup, 0);
  const double end = pc::timeToSeconds(result.endTime);
  if (recorded) {
  } else if (setup.strict) {
    // In strict mode these endings are problems; otherwise, below, they are notes.
    if (songEnd_ && songEnd_->first <= kLastOrder) {
      out.push_back({true, module + ": the song ends at order " + std::to_string(songEnd_->first) + ", after " + Seconds(songEnd_->second) +
                               "; the show goes on with what still sounds until order 15, at " + Seconds(end)});
    } else if (!songEnd_ && lastOrder_ > kLastOrder) {
      out.push_back({true, module + ": the song goes on past order 14; the show ends there, at " + Seconds(end) + ", in the middle of it"});
    }
  } else if (cameBack_ && cameBack_->first.first <= kLastOrder && (!songEnd_ || songEnd_->second > cameBack_->second)) {
    // Told only when the repeat began before the song's end, if it has one: back at 95 s and ended
    // at 120 s is told as coming back, the reverse as ending.
    out.push_back({false, module + ": the song comes back to order " + std::to_string(cameBack_->first.first) + " row " +
                              std::to_string(cameBack_->first.second) + " after " + Seconds(cameBack_->second) +
                              ", where it would repeat itself; the show ends there once its notes have died, at " + Seconds(end)});
  } else if (songEnd_ && songEnd_->first <= kLastOrder) {
    out.push_back({false, module + ": the song ends at order " + std::to_string(songEnd_->first) + ", after " + Seconds(songEnd_->second) +
                              "; the show ends once its notes have died, at " + Seconds(end)});
  } else if (!songEnd_ && lastOrder_ > kLastOrder) {
    out.push_back({false, module + ": the song goes on past order 14, where the show ends: what still sounds fades out over two seconds, to the end at " +
                              Seconds(end)});
  }
  // The instruments the effects follow, and where in the song they count.
  std::string text = module + (recorded ? ": the effects in the " + Seconds(*recorded) + " recorded:" : std::string(": the effects:"));
  bool allStruck = true;
  for (const EffectCue& e : EffectCues) {
    int strikes = 0;
    // Counts only the strikes in orders where this cue counts. The range is tested before the
    // order is narrowed to a byte, or order 256 would pass for 0.
    if (auto it = struck_.find(e.Instrument); it != struck_.end())
      for (const auto& [order, count] : it->second)
        if (order >= 0 && order <= 255 && CueCounts(e, static_cast<std::uint8_t>(order))) strikes += count;
    text += " instrument " + std::to_string(e.Instrument) + " (" + e.What + ") ";
    // One cue without a counted strike makes this false for good; it goes out with the finding.
    allStruck = allStruck && strikes > 0;
    // Missing is tested first: a cue for instrument 12 in a module of 10 is missing, not just
    // unstruck.
    text += e.Instrument > instruments ? std::string("missing;")
            : strikes == 0                                    ? std::string(recorded ? "not struck;" : "never struck;")
                                                              : "struck " + std::to_string(strikes) + (strikes == 1 ? " time;" : " times;");
  }
  text.pop_back();
  out.push_back({false, text, allStruck});
  return out;
}

// One line for each instrument the header counts, struck or not. The list is empty when the module
// or its instrument table cannot be read.
std::vector<std::string> InstrumentList(const ShowSetup& setup, const PlayReport* played) {
  File f;
  if (ReadInput(ShowFile(setup, 0), f.bytes) || !f.has(0, kHeaderBytes) || !IsS3mHeader(f.record<ModuleHeader>(0))) return {};
  const ModuleHeader h = f.record<ModuleHeader>(0);
  if (!f.has(InstrumentTableAt(h), 2u * h.InstrumentCount)) return {};
  std::optional<PlayReport> own;
  if (!played) {
    Listener listener;
    Show show(setup, listener);
    show.machine().setTimeLimit(pc::secondsToTime(3600));
    show.run();
    // `own` holds the report until the function returns, so the pointer stays good for the loop
    // below.
    played = &own.emplace(std::move(listener.report));
  }
  std::vector<std::string> out;
  for (unsigned n = 1; n <= h.InstrumentCount; ++n) {
    const std::size_t at = 16u * f.word(InstrumentTableAt(h) + 2 * (n - 1));
    std::string name;
    // An instrument whose header lies outside the file is still listed, without a name.
    if (f.has(at, sizeof(InstrumentHeader))) {
      const InstrumentHeader ins = f.record<InstrumentHeader>(at);
      const auto* chars = reinterpret_cast<const char*>(ins.Name);
      // A name may fill its whole field with no zero at the end, so the search stops at the
      // field's size.
      name.assign(chars, strnlen(chars, sizeof ins.Name));
      while (!name.empty() && name.back() == ' ') name.pop_back();
      // Control codes become spaces before the conversion to UTF-8, so that a line break in a name
      // cannot split the line.
      for (char& c : name)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
      name = pc::Cp437ToUtf8(name);
    }
    std::string line = "instrument " + std::to_string(n) + (name.empty() ? "" : " \"" + name + "\"") + ": ";
    const int struck = played->strikes(static_cast<int>(n));
    line += struck == 0 ? "never struck" : "struck " + std::to_string(struck) + (struck == 1 ? " time" : " times");
    // CueOf gives nil for an instrument that no effect follows.
    if (const EffectCue* cue = CueOf(static_cast<int>(n))) line += std::string("; drives the ") + cue->What;
    out.push_back(line);
  }
  return out;
}

bool HasProblem(const std::vector<Finding>& findings) {
  return std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.problem; });
}

}  // namespace host
