// retrace-record: the show in virtual time, written out as sound, video, frames and a trace.
#include <cstdio>
#include <string>
#include <vector>

#include "host/cli/command_line.h"
#include "app/record/options.h"
#include "app/record/recorder.h"

int main(int argc, char** argv) {
  record::Parsed parsed = record::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.error.empty()) parsed.error = record::NothingToWrite(parsed.options);
  if (!parsed.error.empty()) {
    return host::cli::CommandLine("retrace-record", "[SHOW] [OPTIONS]").usageError(parsed.error);
  }
  if (parsed.options.help) {
    std::fputs(parsed.usage.c_str(), stdout);
    return host::cli::kStatusDone;
  }
  if (parsed.options.version) {
    std::puts(host::cli::kVersion);
    return host::cli::kStatusDone;
  }
  record::Recorder recorder(std::move(parsed.options));
  return recorder.run();
}
