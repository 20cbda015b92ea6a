/*
 * Turns the arguments into Options in two passes: CLI11 first binds the values as text and the
 * flags as booleans, then each value given is converted, checked and stored. The first problem
 * found ends the parse with its message in `said.error`, so the options can be relied on only when
 * that is empty and neither help nor version was asked for. An option left out keeps the default
 * its Options field started with. NothingToWrite is a separate last check, which main makes only
 * after a parse without error, help or version.
 */
#include "app/record/options.h"

#include <cmath>
#include <tuple>

#include <CLI/CLI.hpp>

#include "host/cli/command_line.h"

namespace record {

namespace {

using host::cli::ParseNumber;

// The GF1's base ports: 0x200, 0x210, ... 0x270, with or without the 0x.
std::optional<std::uint16_t> ParsePort(std::string text) {
  // A bare "0x" is too short to be stripped, so its x is refused below as a digit.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
  // At most four hex digits keep the value within 0xFFFF, so neither the sum nor the cast to 16
  // bits can overflow.
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned v = 0;
  for (char c : text) {
    // The digits are hexadecimal with or without the prefix: "240" gives 2, then 0x24, then 0x240.
    // -1 marks any other character.
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(digit);
  }
  // A port between two steps is refused too: 0x245 leaves 5.
  if (v < 0x200 || v > 0x270 || v % 0x10 != 0) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// Matches the whole text against the table's own spelling, so "1600X1200" or a size with a space
// in it gives nullopt.
std::optional<host::capture::Size> ParseSize(const std::string& text) {
  for (const host::capture::Size& s : host::capture::kSizes)
    if (text == std::to_string(s.width) + "x" + std::to_string(s.height)) return s;
  return std::nullopt;
}

}  // namespace

// Both the parser and main's finish call this, so the two work from the same name, usage and
// summary.
host::cli::CommandLine CommandLine() { return {"retrace-record", "[OPTIONS] [SHOW]", "record the show in virtual time: sound, video, frames, trace"}; }

Parsed ParseCommandLine(const std::vector<std::string>& args) {
  Parsed p;
  // A reference into the result: the flags below are bound to its fields, so reading the command
  // line writes them straight into `p`.
  Options& o = p.options;
  CLI::App app("Records the show in virtual time, as fast as the host allows and the same way every time.\n"
               "SHOW is a folder with the show's five files, or a module file (played with the pictures of its\n"
               "own folder where all four are there, else with the default show's). An output named - goes to\n"
               "standard output, and the show's console text then to standard error; pipes and other special\n"
               "files are written as streams, links through to their targets.",
               "retrace-record");
  using host::cli::Offer;
  host::cli::CommandLine line = CommandLine();
  std::vector<std::string> orders;
  for (int n = 0; n <= 14; ++n) orders.push_back("o" + std::to_string(n));
  // Values are taken as text, numbers included, so that the checks below can quote what was typed
  // in their own messages. CLI11 keeps references to these strings, so they must outlive the read.
  std::string show, dir, seconds, keyAt, from, to, card, gain, size, quality, format, threads;
  std::string wav, videoFile, frames, trace, depth;
  line.offer(app.add_option("SHOW", show, host::cli::kUnnamedShowHelp), host::cli::ShowOffer());
  line.offer(app.add_option("--dir", dir, "the show's folder, as SHOW")->type_name("DIR"), Offer::Folders());
  app.add_option("--seconds", seconds, "a key press at S seconds of machine time, to bound the recording: the show ends on "
                                      "a key. It acts as --key-at does; given both, both keys are pressed")->type_name("S");
  app.add_option("--key-at", keyAt, "a key press at S seconds of machine time")->type_name("S");
  line.offer(app.add_option("--from", from, "record from this moment: seconds, M:SS, or oN for the start of order N")->type_name("TIME|oORDER"),
             Offer::Words(orders));
  line.offer(app.add_option("--to", to, "record up to this moment, the same way (default: the end)")->type_name("TIME|oORDER"),
             Offer::Words(orders));
  line.offer(app.add_option("--card", card, "the sound card's base port, 0x200 to 0x270, or none (default 0x240)")->type_name("PORT"),
             Offer::Words({"0x200", "0x210", "0x220", "0x230", "0x240", "0x250", "0x260", "0x270", "none"}));
  line.offer(app.add_option("--wav", wav, "the sound, 48,000 Hz stereo, its format by the name: .wav (16-bit unless --sound-depth), "
                                          ".flac, .ogg (Vorbis) or .opus; a name without an ending, and a stream, is WAV")->type_name("FILE"),
             Offer::Files({".wav", ".flac", ".ogg", ".opus"}));
  line.offer(app.add_option("--sound-depth", depth, "the sound file's samples: 16 (default), 24 or float (WAV), 16 or 24 (FLAC)")->type_name("16|24|float"),
             Offer::Words({"16", "24", "float"}));
  auto* video = app.add_option("--video", videoFile, "the video with its sound, through ffmpeg: MP4 (.mp4) or Matroska (.mkv); at 1600x1200 about 1.2 MB a second of the show (140 MB for the default show), and a tenth of that beside it while it is made")->type_name("FILE");
  line.offer(video, Offer::Files({".mp4", ".mkv"}));
  app.add_option("--frames", frames, "every displayed frame as a 320x200 PNG in a folder")->type_name("DIR");
  app.add_option("--trace", trace, "the trace, JSON Lines")->type_name("FILE");
  app.add_option("--gain", gain, host::audio::GainOptionHelp())->type_name("DB");
  std::vector<std::string> sizes;
  // Spelled just as ParseSize compares them, so each size offered is one it takes.
  for (const host::capture::Size& s : host::capture::kSizes) sizes.push_back(std::to_string(s.width) + "x" + std::to_string(s.height));
  line.offer(app.add_option("--video-size", size, "1600x1200 (default), 1280x960, 960x720 or 1280x800 (5:6 pixels)")->type_name("WxH"),
             Offer::Words(sizes));
  app.add_option("--video-quality", quality, "x264's constant rate factor, 0 (best) to 51 (default 23)")->type_name("CRF");
  line.offer(app.add_option("--video-format", format, "mp4 or mkv (default: by the name; a stream: mkv)")->type_name("F"),
             Offer::Words({"mp4", "mkv"}));
  app.add_flag("--overwrite", o.overwrite, "--frames may replace the frames of an earlier run");
  app.add_flag("--calm", o.calm, "the video and the frames held to at most three flashes a second, for viewers sensitive to flashing light (the trace and the sound as ever)");
  app.add_flag("--overlay", o.overlay, "burn into the video the overlay the window shows on Tab: order, row, voices, effects");
  app.add_option("--threads", threads, "threads for the outputs; 1: all on the show's (default: the cores)")->type_name("N");
  app.add_flag("--quiet", o.quiet, "no progress line and no closing line");
  app.add_flag("--strict", o.strict, "the show's own rules to the letter: only the player's own commands, and the end as the song passes order 14");
  app.add_flag("--check", o.check, "only say what is wrong with the show: status 0 when it will play as meant, 1 otherwise");
  app.footer("Statuses: 0 the show ran (what it recorded is kept); 1 it ended while loading (the line before says\n"
             "why), its module cannot be played (cut short, damaged, too large: nothing written), or --check found a\n"
             "problem; 2 a bad command line or an output that cannot be written;\n"
             "128 + N signal N stopped the recording (what it recorded up to there is kept).\n");
  // Returns a copy of `p` with the error set; options stored before the failure stay in it.
  auto fail = [&](std::string message) {
    p.said.error = std::move(message);
    return p;
  };
  line.file(host::cli::kDefaultShowPlace, host::cli::kDefaultShowMeaning);
  p.said = line.read(app, args);
  // With help, version or a syntax error nothing below is checked, so --help beside a bad value is
  // not answered with an error about that value.
  if (p.said.help || p.said.version || !p.said.error.empty()) return p;
  // Tells an option left out from one given an empty value. CLI11 throws for a name it does not
  // know, so the names used here must match those registered above.
  auto given = [&](const char* name) { return app.count(name) > 0; };
  auto empty = [&](const char* name, const std::string& v) { return given(name) && v.empty(); };
  for (auto [name, value] : {std::pair<const char*, const std::string*>{"--dir", &dir}, {"--wav", &wav}, {"--video", &videoFile},
                             {"--frames", &frames}, {"--trace", &trace}, {"SHOW", &show}})
    if (empty(name, *value)) return fail(std::string(name) + " needs a value");
  if (given("--dir") && given("SHOW")) return fail("the show is given twice: as SHOW and with --dir");
  o.showNamed = given("--dir") || given("SHOW");
  // Both being given was refused just above, so the order of the two tests does not matter; with
  // neither, the show is the current folder.
  o.show = given("--dir") ? dir : given("SHOW") ? show : ".";
  o.dir = o.show;
  // Every moment through one parser; an order's start is known only once the show is mapped,
  // so --seconds and --key-at, which bound the run itself, take seconds.
  for (auto [name, value, into] : {std::tuple{"--seconds", &seconds, &o.seconds}, std::tuple{"--key-at", &keyAt, &o.keyAt}}) {
    if (!given(name)) continue;
    view::Mark mark;
    if (std::string e = view::ParseMark(*value, mark); !e.empty()) return fail(std::string(name) + ": " + e);
    // A mark with an order of 0 or more was written as oN.
    if (mark.order >= 0) return fail(std::string(name) + " takes seconds or M:SS, not " + *value + " (an order's start is for --from and --to)");
    if (mark.seconds >= view::kLaterThanAnyShow)
      return fail(std::string(name) + ": " + *value + " s is later than any show runs (a key then would never be pressed)");
    *into = mark.seconds;
  }
  // These keep the whole mark, order or seconds, to be resolved later.
  for (auto [name, value, into] : {std::tuple{"--from", &from, &o.from}, std::tuple{"--to", &to, &o.to}}) {
    if (!given(name)) continue;
    view::Mark mark;
    if (std::string e = view::ParseMark(*value, mark); !e.empty()) return fail(std::string(name) + ": " + e);
    *into = mark;
  }
  if (given("--card")) {
    // "none" has to clear the field: leaving it alone would keep the default card.
    if (card == "none") {
      o.card.reset();
    } else {
      auto port = ParsePort(card);
      if (!port) return fail("--card takes a base port from 0x200 to 0x270 in steps of 0x10, or none, not " + card);
      o.card = port;
    }
  }
  if (given("--gain")) {
    auto g = host::cli::ParseGain(gain);
    if (!g) return fail(host::cli::GainError(gain));
    o.gain = *g;
  }
  if (given("--video-size")) {
    auto s = ParseSize(size);
    if (!s) return fail("--video-size takes 1600x1200, 1280x960, 960x720 or 1280x800, not " + size);
    o.videoSettings.size = *s;
  }
  if (given("--video-quality")) {
    auto q = ParseNumber(quality);
    // 23.5 differs from its floor and is refused. The range is tested before the cast, so the
    // conversion to int is always defined.
    if (!q || *q != std::floor(*q) || *q < 0 || *q > 51) return fail("--video-quality takes a whole number from 0 (best) to 51, not " + quality);
    o.videoSettings.quality = static_cast<int>(*q);
  }
  if (given("--video-format")) {
    // "matroska" is accepted as well, though only mp4 and mkv are offered and named in the error.
    if (format == "mp4")
      o.videoFormat = host::capture::Container::Mp4;
    else if (format == "mkv" || format == "matroska")
      o.videoFormat = host::capture::Container::Matroska;
    else
      return fail("--video-format takes mp4 or mkv, not " + format);
  }
  if (given("--threads")) {
    auto n = ParseNumber(threads);
    // Zero is refused: 1 is the least, and means all work on the show's thread.
    if (!n || *n != std::floor(*n) || *n < 1 || *n > 256) return fail("--threads takes a whole number from 1 to 256, not " + threads);
    o.threads = static_cast<unsigned>(*n);
  }
  // Asks whether --video was given, since `o.video` is not set until the end.
  if (o.overlay && !given("--video")) return fail("--overlay is burnt into the video: it needs --video");
  o.videoSettings.overlay = o.overlay;
  // Must come before the --wav block, which checks the sound's format together with the depth
  // stored here.
  if (given("--sound-depth")) {
    auto d = host::capture::ParseSoundDepth(depth);
    if (!d) return fail("--sound-depth takes 16, 24 or float, not " + depth);
    if (!given("--wav")) return fail("--sound-depth is the depth of the --wav file: it needs --wav");
    o.soundDepth = *d;
  }
  if (given("--wav")) {
    const auto kind = host::capture::SoundKindOf(wav);
    if (!kind) return fail("--wav takes a name ending in " + host::capture::SoundEndings() + ", not " + wav);
    // The ending and the depth are checked as a pair, with the default depth if none was given;
    // `o.wav` is set only once both pass.
    if (std::string e = host::capture::CheckSoundFormat({*kind, o.soundDepth}); !e.empty()) return fail("--wav " + wav + ": " + e);
    o.wav = wav;
  }
  // Outputs not asked for stay unset, which is what NothingToWrite tests.
  if (given("--video")) o.video = videoFile;
  if (given("--frames")) o.frames = frames;
  if (given("--trace")) o.trace = trace;
  return p;
}

// Returns an empty string when there is something to do. --check counts, though it writes no file;
// options such as --gain or --seconds alone do not.
std::string NothingToWrite(const Options& o) {
  if (o.check || o.wav || o.video || o.frames || o.trace) return "";
  return "nothing to write: ask for --wav FILE, --video FILE, --frames DIR or --trace FILE (- is standard output), "
         "or --check for what is wrong with the show";
}

}  // namespace record
