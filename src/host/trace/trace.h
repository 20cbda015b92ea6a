// The trace: JSON Lines, one event per line in the order the events happen, each with its
// machine time in interval-timer ticks. Checksums are zlib's CRC-32 as 8 hex digits. Every
// front end writes the same events from what its machine tells its host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/files/output_file.h"
#include "pc/time.h"
#include "pc/trace_record.h"
#include "pc/vga.h"

namespace host {

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

// One event line, built field by field.
class TraceLine {
 public:
  TraceLine(std::string_view ev, pc::Time at);
  TraceLine& field(std::string_view key, std::int64_t value);
  TraceLine& field(std::string_view key, double value);  // 17 significant digits
  TraceLine& field(std::string_view key, bool value);
  TraceLine& field(std::string_view key, std::string_view text);
  TraceLine& checksum(std::string_view key, std::uint32_t crc);
  TraceLine& null(std::string_view key);
  // The finished line, with its line end.
  std::string done() const { return text_ + "}\n"; }

 private:
  void key(std::string_view k);
  std::string text_;
};

// The base port as the trace names it: "0x240".
std::string PortName(std::uint16_t port);

// A trace file, staged until the run has succeeded. The first write error stops the
// writing and is kept.
class TraceFile {
 public:
  std::string open(const std::filesystem::path& path);  // empty, or why it cannot
  void start(std::optional<std::uint16_t> card);
  void record(const pc::TraceRecord& record, pc::Time now);
  void displayed(const pc::Frame& frame);
  void key(pc::Time now);
  void end(pc::Time now, int code);
  void write(const TraceLine& line);

  const std::string& error() const { return error_; }
  std::string name() const { return file_.target().name(); }
  bool toStandardOutput() const { return file_.target().toStandardOutput(); }
  std::string commit() { return error_.empty() ? file_.commit() : error_; }
  void abandon() { file_.abandon(); }

 private:
  OutputFile file_;
  std::string error_;
};

}  // namespace host
