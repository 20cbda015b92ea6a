/*
 * Turns the argument list into a Parsed: the default options, overwritten as the arguments name
 * them, and an error text that stays empty while everything is accepted. ParseCommandLine walks
 * the list once from left to right and passes values to small helpers, which return nothing for
 * text they refuse, so the wording of each refusal stays with the option it belongs to. Paths are
 * only stored here; nothing is opened or checked on disk.
 */
#include "host/record/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace record {

const char* const kUsage =
    "usage: retrace-record [--dir DIR] [--seconds S] [--key-at S] [--card PORT|none]\n"
    "                      [--wav FILE] [--video FILE] [--frames DIR] [--trace FILE] [--quiet]\n"
    "                      [--gain DB] [--video-size WxH] [--video-quality CRF] [--video-format mp4|mkv]\n"
    "                      [--overwrite] [--threads N]\n"
    "An output named - goes to standard output, and so does the show's console text then to\n"
    "standard error; pipes and other special files are written as streams.\n";

namespace {

// Machine time is 64-bit at 14.3 MHz; far beyond any show, and well inside that.
constexpr double kLongestSeconds = 1e9;

std::optional<double> ParseSeconds(const std::string& text) {
  // Without this test strtod would read nothing, leave end at the terminator and make empty text
  // look like a valid 0.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  // A range error shows in errno, which is cleared first because strtod leaves an old value there
  // on success. The *end test refuses trailing text such as 5s, and isfinite refuses inf and nan,
  // which strtod accepts.
  if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < 0 || v > kLongestSeconds) return std::nullopt;
  return v;
}

// The GF1's base ports: 0x200, 0x210, ... 0x270, with or without the 0x.
std::optional<std::uint16_t> ParsePort(std::string text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
  // Four digits at most keep v within 16 bits, so neither the sum below nor the final cast can
  // overflow.
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned v = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    // The digits are hex with or without the prefix: 240 gives 2, then 36, then 576, which is
    // 0x240.
    v = v * 16 + static_cast<unsigned>(digit);
  }
  if (v < 0x200 || v > 0x270 || v % 0x10 != 0) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// Lets negative numbers through, unlike ParseSeconds; each caller applies its own range.
std::optional<double> ParseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<video::Size> ParseSize(const std::string& text) {
  for (const video::Size& s : video::kSizes)
    if (text == std::to_string(s.width) + "x" + std::to_string(s.height)) return s;
  return std::nullopt;
}

}  // namespace

Parsed ParseCommandLine(const std::vector<std::string>& args) {
  Parsed p;
  Options& o = p.options;
  // Returns a copy of p with the options read so far, so a caller has to look at error before
  // using them.
  auto fail = [&](std::string message) {
    p.error = std::move(message);
    return p;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--quiet") {
      o.quiet = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      o.help = true;
      continue;
    }
    if (a == "--overwrite") {
      o.overwrite = true;
      continue;
    }
    const bool takesValue = a == "--dir" || a == "--seconds" || a == "--key-at" || a == "--card" || a == "--wav" ||
                            a == "--video" || a == "--frames" || a == "--trace" || a == "--gain" ||
                            a == "--video-size" || a == "--video-quality" || a == "--video-format" ||
                            a == "--threads";
    if (!takesValue) return fail(a.starts_with("-") ? "unknown option " + a : "unexpected argument " + a);
    if (i + 1 == args.size()) return fail(a + " needs a value");
    // The next argument is the value whatever it looks like, which is what lets --gain -6 work. A
    // repeated option overwrites the earlier value.
    const std::string& v = args[++i];
    if (v.empty()) return fail(a + " needs a value");
    if (a == "--dir") {
      o.dir = v;
    } else if (a == "--seconds" || a == "--key-at") {
      auto s = ParseSeconds(v);
      if (!s) return fail(a + " takes a number of seconds from 0 up, not " + v);
      (a == "--seconds" ? o.seconds : o.keyAt) = s;
    } else if (a == "--card") {
      if (v == "none") {
        o.card.reset();
      } else {
        auto port = ParsePort(v);
        if (!port) return fail("--card takes a base port from 0x200 to 0x270 in steps of 0x10, or none, not " + v);
        o.card = port;
      }
    } else if (a == "--gain") {
      auto g = ParseNumber(v);
      if (!g || *g < -60 || *g > 40) return fail("--gain takes decibels from -60 to 40, not " + v);
      o.gain = *g;
    } else if (a == "--video-size") {
      auto size = ParseSize(v);
      if (!size) return fail("--video-size takes 1600x1200, 1280x960, 960x720 or 1280x800, not " + v);
      o.videoSettings.size = *size;
    } else if (a == "--video-quality") {
      auto q = ParseNumber(v);
      // Whole and in range before the cast, so the conversion to int is exact: 23 and 23.0 pass,
      // 23.5 does not.
      if (!q || *q != std::floor(*q) || *q < 0 || *q > 51) return fail("--video-quality takes a whole number from 0 (best) to 51, not " + v);
      o.videoSettings.quality = static_cast<int>(*q);
    } else if (a == "--threads") {
      auto n = ParseNumber(v);
      if (!n || *n != std::floor(*n) || *n < 1 || *n > 256) return fail("--threads takes a whole number from 1 to 256, not " + v);
      o.threads = static_cast<unsigned>(*n);
    } else if (a == "--video-format") {
      if (v == "mp4")
        o.videoFormat = video::Container::Mp4;
      else if (v == "mkv" || v == "matroska")
        o.videoFormat = video::Container::Matroska;
      else
        return fail("--video-format takes mp4 or mkv, not " + v);
    } else if (a == "--wav") {
      o.wav = v;
    } else if (a == "--video") {
      o.video = v;
    } else if (a == "--frames") {
      o.frames = v;
    } else {
      // Only --trace is left by now. A new option added to takesValue without its own branch would
      // end up here.
      o.trace = v;
    }
  }
  return p;
}

}  // namespace record
