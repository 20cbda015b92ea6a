/*
 * Builds the trace as JSON text and writes it out line by line. A TraceLine starts with its event
 * name and tick, gains fields in the order of the chained calls, and gets its closing brace from
 * done() when TraceOutput::write() takes it. After a failed write, later lines are dropped and the
 * first reason is kept.
 */
#include "host/record/trace.h"

#include <zlib.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace record {

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  return static_cast<std::uint32_t>(::crc32_z(::crc32_z(0, nullptr, 0), data, size));
}

TraceLine::TraceLine(std::string_view ev, std::uint64_t tick) {
  text_ = "{\"ev\":\"";
  text_ += ev;
  text_ += "\",\"tick\":" + std::to_string(tick);
}

// The leading comma is right because the constructor has already put ev and tick in front. The key
// goes in unescaped.
void TraceLine::key(std::string_view k) {
  text_ += ",\"";
  text_ += k;
  text_ += "\":";
}

TraceLine& TraceLine::field(std::string_view k, std::int64_t value) {
  key(k);
  text_ += std::to_string(value);
  return *this;
}

TraceLine& TraceLine::field(std::string_view k, double value) {
  key(k);
  char buffer[32];
  // Seventeen digits bring a double back exactly when read: 0.1 becomes 0.10000000000000001.
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  text_ += buffer;
  return *this;
}

TraceLine& TraceLine::field(std::string_view k, bool value) {
  key(k);
  text_ += value ? "true" : "false";
  return *this;
}

// The texts are the recorder's own: names and hex numbers, nothing to escape.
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
  // The explicit string_view matters, since a bare char array would pick the bool overload. 0x1a2b
  // is written as "00001a2b".
  return field(k, std::string_view(buffer));
}

TraceLine& TraceLine::null(std::string_view k) {
  key(k);
  text_ += "null";
  return *this;
}

void TraceOutput::write(const TraceLine& line) {
  if (!error().empty()) return;
  std::string text = line.done();
  if (!file_.write(text.data(), text.size())) failed(path_ + ": " + std::strerror(errno));
}

void TraceOutput::displayed(const pc::Frame& frame) {
  write(TraceLine("display", frame.time / pc::kUnitsPerPitTick)
            .field("k", static_cast<std::int64_t>(frame.number))
            .checksum("screen", Crc32(frame.pixels, pc::kScreenBytes))
            .checksum("dac", Crc32(frame.dac->data(), frame.dac->size())));
}

}  // namespace record
