// The recorder's command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/trace/trace.h"

namespace record {

inline constexpr std::uint16_t kDefaultCardPort = 0x240;

struct Options {
  std::filesystem::path dir = ".";
  std::optional<double> seconds;        // a key press then, as a bound
  std::optional<double> keyAt;          // a key press then
  std::optional<std::uint16_t> card = kDefaultCardPort;  // nothing: no card
  std::optional<std::filesystem::path> wav;
  std::optional<std::filesystem::path> video;
  std::optional<std::filesystem::path> frames;
  std::optional<std::filesystem::path> trace;
  bool quiet = false;
  bool help = false;
};

struct Parsed {
  Options options;
  std::string error;  // empty when the command line is good
};

Parsed ParseCommandLine(const std::vector<std::string>& args);

// "0x240" for a port.
using host::PortName;

extern const char* const kUsage;

}  // namespace record
