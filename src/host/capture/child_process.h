// A child program started without a shell (its arguments reach it as they stand), optionally
// fed through a pipe on its standard input, with its standard error kept in a file.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace host::capture {

// The program's full path when PATH has an executable of that name.
std::optional<std::filesystem::path> FindProgram(const std::string& name);

// SIGPIPE held back on this thread while it feeds a reader that may go away first: EPIPE
// says so instead. One raised meanwhile is taken off again, unless it was already pending
// for someone else.
class PipeSignalHeld {
 public:
  PipeSignalHeld();
  ~PipeSignalHeld();
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

 private:
  sigset_t pipe_, old_;
  bool wasPending_;
};

class ChildProcess {
 public:
  // Starts program with args (args[0] is its name); standard output goes to stdoutFd, or
  // to /dev/null, and standard error to errorLog. With feedStdin the caller writes the
  // standard input through write(); otherwise it reads /dev/null. The child runs in a
  // process group of its own, out of reach of the terminal's signals. Throws
  // std::system_error when it cannot start.
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& errorLog, bool feedStdin, int stdoutFd = -1);
  ~ChildProcess();  // a child still running is killed and reaped
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // All of data to the child's standard input; false once the child has stopped reading.
  bool write(const void* data, std::size_t size);
  void closeStdin();
  // Closes the standard input and waits for the child: its exit status, or 128 + signal.
  int wait();
  // The exit status as wait() gives it once the child has ended; nothing while it runs.
  std::optional<int> poll();
  void kill() { signal(SIGKILL); }
  void signal(int number);

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

}  // namespace host::capture
