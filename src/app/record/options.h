// The recorder's command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/audio/audio.h"
#include "host/cli/command_line.h"
#include "host/view/marks.h"
#include "host/trace/trace.h"
#include "host/capture/sound_writer.h"
#include "host/capture/video_encoder.h"

namespace record {

inline constexpr std::uint16_t kDefaultCardPort = 0x240;

inline constexpr double kDefaultGain = host::audio::kDefaultGainDb;

struct Options {
  std::filesystem::path show = ".";  // as given: a folder or a module file
  bool showNamed = false;            // given; else the current folder, or the default show
  std::filesystem::path dir = ".";   // the folder the show runs in, once resolved
  std::optional<double> seconds;        // a key press then, as a bound
  std::optional<double> keyAt;          // a key press then
  std::optional<view::Mark> from, to;   // the stretch recorded: from its first frame, up to before `to`
  std::optional<std::uint16_t> card = kDefaultCardPort;  // nothing: no card
  std::optional<std::filesystem::path> wav;  // the sound file, its format by its name
  host::capture::SoundFormat::Depth soundDepth = host::capture::SoundFormat::Depth::Pcm16;
  std::optional<std::filesystem::path> video;
  std::optional<std::filesystem::path> frames;
  std::optional<std::filesystem::path> trace;
  host::capture::Settings videoSettings;                // size, quality; the container by name unless
  std::optional<host::capture::Container> videoFormat;  // given here
  double gain = kDefaultGain;               // dB after the card's line output
  bool overwrite = false;                   // --frames may replace the frames of an earlier run
  bool calm = false;                        // the video and frames at most three flashes a second
  bool overlay = false;                     // the viewer's overlay burnt into the video
  unsigned threads = 0;                     // for the outputs; 0: the machine's cores, 1: the show's alone
  bool quiet = false;
  bool check = false;  // the findings alone
  bool strict = false; // the show's own rules to the letter
};

struct Parsed {
  Options options;
  host::cli::Said said;  // the help or the version asked for, or what is wrong
};

// The recorder's usage line and its way of saying what the command line said.
host::cli::CommandLine CommandLine();
Parsed ParseCommandLine(const std::vector<std::string>& args);

// Why a good command line still gives the recorder nothing to do: no output asked for.
std::string NothingToWrite(const Options& options);

// "0x240" for a port.
using host::PortName;


}  // namespace record
