// retrace-record: the show in virtual time, written out as sound, video, frames and a trace.
#include <cstdio>
#include <string>
#include <vector>

#include "host/record/options.h"
#include "host/record/recorder.h"

int main(int argc, char** argv) {
  record::Parsed parsed = record::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "retrace-record: %s (--help lists the options)\n", parsed.error.c_str());
    return 2;
  }
  if (parsed.options.help) {
    std::fputs(parsed.usage.c_str(), stdout);
    return 0;
  }
  if (parsed.options.version) {
    std::puts(record::kVersion);
    return 0;
  }
  record::Recorder recorder(std::move(parsed.options));
  return recorder.run();
}
