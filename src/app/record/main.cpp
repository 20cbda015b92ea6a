// retrace-record: the show in virtual time, written out as sound, video, frames and a trace.
#include <string>
#include <vector>

#include "host/cli/command_line.h"
#include "app/record/options.h"
#include "app/record/recorder.h"

int main(int argc, char** argv) {
  record::Parsed parsed = record::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  host::cli::Said& said = parsed.said;
  if (!said.help && !said.version && said.error.empty()) said.error = record::NothingToWrite(parsed.options);
  if (auto status = record::CommandLine().finish(said)) return *status;
  record::Recorder recorder(std::move(parsed.options));
  return recorder.run();
}
