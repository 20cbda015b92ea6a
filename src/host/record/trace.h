// The trace: JSON Lines, one event per line in the order the events happen, each with its
// machine time in interval-timer ticks. Checksums are zlib's CRC-32 as 8 hex digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/record/output.h"

namespace record {

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

// One event line, built field by field.
class TraceLine {
 public:
  TraceLine(std::string_view ev, std::uint64_t tick);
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

class TraceOutput final : public Output {
 public:
  std::string open(const std::filesystem::path& path) {
    path_ = path.string();
    return file_.open(path);
  }
  void write(const TraceLine& line);
  void displayed(const pc::Frame& frame) override;
  std::string commit() override { return error().empty() ? file_.commit() : error(); }
  void abandon() override { file_.abandon(); }

 private:
  OutputFile file_;
  std::string path_;
};

}  // namespace record
