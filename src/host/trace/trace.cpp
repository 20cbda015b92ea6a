/*
 * Turns machine events into JSON text and sends them to the output file. A TraceLine opens its
 * object with the event and tick, takes fields in call order, and is closed by done(). For a
 * record, the variant's type picks the Line overload that builds the text; the other events are
 * built in their own methods. All of them pass through TraceFile::write, where the first error
 * silences everything after it.
 */
#include "host/trace/trace.h"

#include <zlib.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace host {

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  // The inner call yields zlib's starting value; crc32_z takes a size_t length, where crc32 takes
  // a narrower one.
  return static_cast<std::uint32_t>(::crc32_z(::crc32_z(0, nullptr, 0), data, size));
}

TraceLine::TraceLine(std::string_view ev, pc::Time at) {
  text_ = "{\"ev\":\"";
  text_ += ev;
  // The object stays open here; each later field brings its own leading comma, which works because
  // ev and tick always come first.
  text_ += "\",\"tick\":" + std::to_string(pc::timeToPitTicks(at));
}

void TraceLine::key(std::string_view k) {
  text_ += ",\"";
  text_ += k;
  text_ += "\":";
}

// Callers write std::int64_t{...} because a plain int would be ambiguous between the integer,
// double and bool overloads.
TraceLine& TraceLine::field(std::string_view k, std::int64_t value) {
  key(k);
  text_ += std::to_string(value);
  return *this;
}

TraceLine& TraceLine::field(std::string_view k, double value) {
  key(k);
  char buffer[32];
  // 17 significant digits let a double be read back exactly; the longest such text, with sign,
  // point and exponent, is 24 characters.
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  text_ += buffer;
  return *this;
}

TraceLine& TraceLine::field(std::string_view k, bool value) {
  key(k);
  text_ += value ? "true" : "false";
  return *this;
}

// The texts are the trace's own: names and hex numbers, nothing to escape.
TraceLine& TraceLine::field(std::string_view k, std::string_view text) {
  key(k);
  text_ += '"';
  text_ += text;
  text_ += '"';
  return *this;
}

TraceLine& TraceLine::checksum(std::string_view k, std::uint32_t crc) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%08" PRIx32, crc);
  // The explicit string_view matters: a bare char array would decay to a pointer and choose the
  // bool overload.
  return field(k, std::string_view(buffer));
}

TraceLine& TraceLine::null(std::string_view k) {
  key(k);
  text_ += "null";
  return *this;
}

std::string PortName(std::uint16_t port) {
  static const char digits[] = "0123456789abcdef";
  std::string s = "0x";
  // Three digits, high one first: 0x240 gives 2, 4, 0 at shifts 8, 4 and 0.
  for (int shift = 8; shift >= 0; shift -= 4) s += digits[(port >> shift) & 0xF];
  return s;
}

namespace {

TraceLine Line(const pc::TraceFrame& f, pc::Time now) {
  TraceLine line("frame", now);
  line.field("n", std::int64_t{f.count}).field("order", std::int64_t{f.order}).field("mode", std::int64_t{f.mode});
  line.field("picture", std::int64_t{f.picture});
  // The two special palette values are tested before the number, so they never appear as palette
  // indices.
  if (f.palette == pc::TraceFrame::kGradientPalette)
    line.field("palette", std::string_view("gradient"));
  else if (f.palette == pc::TraceFrame::kNoPalette)
    line.null("palette");
  else
    line.field("palette", std::int64_t{f.palette});
  line.field("rotation", std::int64_t{f.rotation}).field("flash", f.flash).field("time", f.time);
  return line.checksum("dac", Crc32(f.dac, f.dacCount));
}

TraceLine Line(const pc::TraceDraw& d, pc::Time now) {
  TraceLine line("draw", now);
  line.field("n", std::int64_t{d.count}).field("mode", std::int64_t{d.mode});
  line.field("picture", std::int64_t{d.picture}).field("time", d.time);
  // The steps are left out, not written as null, when the draw is not zoomed.
  if (d.zoomed) line.field("stepX", std::int64_t{d.stepX}).field("stepY", std::int64_t{d.stepY});
  return line.checksum("screen", Crc32(d.screen, pc::kScreenBytes));
}

TraceLine Line(const pc::TraceRow& r, pc::Time now) {
  TraceLine line("row", now);
  line.field("order", std::int64_t{r.order}).field("row", std::int64_t{r.row});
  if (r.pattern == pc::TraceRow::kNoPattern)
    line.null("pattern");
  else
    line.field("pattern", std::int64_t{r.pattern});
  return line;
}

TraceLine Line(const pc::TraceNote& n, pc::Time now) {
  // The chain ends in a reference to a temporary; returning by value copies the line before that
  // temporary dies.
  return TraceLine("note", now)
      .field("channel", std::int64_t{n.channel})
      .field("instrument", std::int64_t{n.instrument})
      .field("volume", std::int64_t{n.volume})
      .field("voice", std::int64_t{n.voice})
      .field("freq", std::int64_t{n.freq})
      .field("start", std::int64_t{n.start})
      .field("loopStart", std::int64_t{n.loopStart})
      .field("end", std::int64_t{n.end})
      .field("loop", n.loop);
}

TraceLine Line(const pc::TraceExitProc& e, pc::Time now) {
  // A string_view must not be made from a null pointer, so an unnamed procedure becomes "other".
  return TraceLine("exit", now).field("proc", std::string_view(e.name ? e.name : "other"));
}

}  // namespace

std::string TraceFile::open(const std::filesystem::path& path) { return file_.open(path); }

void TraceFile::write(const TraceLine& line) {
  if (!error_.empty()) return;
  std::string text = line.done();
  if (!file_.write(text.data(), text.size())) error_ = file_.writeError();
}

void TraceFile::start(std::optional<std::uint16_t> card) {
  TraceLine line("start", 0);
  if (card)
    line.field("card", std::string_view(PortName(*card)));
  else
    line.null("card");
  write(line);
}

void TraceFile::record(const pc::TraceRecord& record, pc::Time now) {
  // Overloads are chosen at compile time, so a new record type needs its own Line function before
  // this builds.
  std::visit([&](const auto& r) { write(Line(r, now)); }, record);
}

void TraceFile::displayed(const pc::Frame& frame) {
  // Stamped with the frame's own time, so no separate clock reading is passed in.
  write(TraceLine("display", frame.time)
            .field("k", static_cast<std::int64_t>(frame.number))
            .checksum("screen", Crc32(frame.pixels, pc::kScreenBytes))
            .checksum("dac", Crc32(frame.dac->data(), frame.dac->size())));
}

void TraceFile::key(pc::Time now) { write(TraceLine("key", now)); }

// Only adds a line; the staged file still needs commit() or abandon().
void TraceFile::end(pc::Time now, int code) { write(TraceLine("end", now).field("code", std::int64_t{code})); }

}  // namespace host
