// Output files that appear whole or not at all, and streams that flow as they are written.
//
// Where an output goes is decided before anything is written:
// - "-" is standard output, and so are /dev/stdout, /dev/fd/1 and /proc/self/fd/1 (other
//   descriptors under /dev/fd and /proc/self/fd likewise): a stream, written as it comes;
// - a symbolic link is followed to its final target, and that is what gets written;
// - a target that exists and is not a regular file (a pipe, a terminal, /dev/null) is a
//   stream, opened in place;
// - anything else is staged: written under a temporary name beside the target and renamed
//   over it once the whole recording has succeeded, with the rights the target had.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>

namespace host {

// Whether an output given as this would go to standard output (through links too).
bool GoesToStandardOutput(const std::filesystem::path& given);

// All of data to fd, through interruptions; false when it took no more (errno says why).
bool WriteAll(int fd, const void* data, std::size_t size);

class OutputTarget {
 public:
  OutputTarget() = default;
  ~OutputTarget() { abandon(); }
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;

  // Empty, or why the output cannot go there. A staged target gets its temporary file now.
  std::string open(const std::filesystem::path& given);

  bool streamed() const { return fd_ >= 0; }
  bool toStandardOutput() const { return standardOutput_; }
  // A stream's descriptor, owned by the target; -1 when staged.
  int fd() const { return fd_; }
  // Where a writer that opens files by name writes now: the temporary file. Empty for a stream.
  const std::filesystem::path& path() const { return temporary_; }
  // The file that ends up holding the output (a link's target), as said in messages.
  std::string name() const;
  // Why a write failed, named after the output rather than its temporary file.
  std::string reason(int error) const;

  // Moves the staged file into place, or closes the stream: empty, or why it could not.
  std::string commit();
  // Removes whatever was staged; a stream is closed.
  void abandon();

 private:
  std::filesystem::path given_, target_, temporary_;
  int fd_ = -1;
  bool standardOutput_ = false;
};

// One file or stream written through stdio.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { abandon(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::string open(const std::filesystem::path& given);
  bool write(const void* data, std::size_t size);
  // The reason of the last failed write, named after the output.
  std::string writeError() const;
  std::string commit();
  void abandon();
  const OutputTarget& target() const { return target_; }

 private:
  OutputTarget target_;
  std::FILE* file_ = nullptr;
  int error_ = 0;
};

}  // namespace host
