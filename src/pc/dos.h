// DOS and the run-time library beneath the show: byte files found under the host's UTF-8
// names, the heap, console text for the host, and process termination with its single
// exit-handler slot.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "pc/heap.h"
#include "pc/host.h"

namespace pc {

using InterruptHandler = void (*)();
using Procedure = void (*)();

// Thrown by termination to unwind to whoever started the run.
struct ProcessEnded {
  int exitCode;
};

// DOS error codes as function 0x3D and friends return them.
enum class DosError : std::uint16_t {
  None = 0,
  FileNotFound = 2,
  PathNotFound = 3,
  TooManyOpenFiles = 4,
  AccessDenied = 5,
  InvalidHandle = 6,
  ReadFault = 30,
};

enum class OpenMode : std::uint8_t { Read = 0, Write = 1, ReadWrite = 2 };

// A DOS file name (code page 437) as UTF-8.
std::string Cp437ToUtf8(std::string_view name);

// A file of a directory by a UTF-8 name in any case, as DOS finds it, its Latin letters
// precomposed or decomposed alike ("LÖYTÖ.TGA", or "löytö.tga" in NFD, for "löytö.tga"); the
// name as it is when no file of the directory has it.
std::filesystem::path FindCaseBlind(const std::filesystem::path& directory, const std::string& name);

class Dos {
 public:
  static constexpr int kMaxFiles = 16;

  Dos(std::filesystem::path directory, Host& host);
  ~Dos();
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  // Function 0x3D: a handle, or the error. The name is in code page 437.
  struct OpenResult {
    int handle;
    DosError error;
  };
  OpenResult open(std::string_view name, OpenMode mode);
  DosError seek(int handle, std::uint32_t position);  // function 0x42 from the start
  struct ReadResult {
    std::uint32_t count;
    DosError error;
  };
  ReadResult read(int handle, void* buffer, std::uint32_t count);
  DosError close(int handle);
  int openFiles() const;

  Heap& heap() { return heap_; }
  const std::filesystem::path& directory() const { return directory_; }
  // A name (UTF-8, any case) found at a host path of its own rather than in the directory:
  // a show's module given by its own name, say.
  void mapFile(const std::string& name, std::filesystem::path path);

  // What went wrong with a file last, in words: which file and why. The first run-time
  // error of the run is kept with the failure that led to it, for the host to tell.
  struct Failure {
    std::string file, what;
  };
  std::uint16_t firstRuntimeError() const { return firstRuntimeError_; }
  const Failure& failureAtError() const { return failureAtError_; }

  void writeConsole(std::string_view text) { host_.console(text); }

  // The program's command line after its name, as DOS hands it over (at most 126 characters).
  void setCommandTail(std::string tail) { commandTail_ = std::move(tail); }
  const std::string& commandTail() const { return commandTail_; }

  // The run-time library's termination: runs what the exit-handler slot holds until it is
  // empty, closes the files, reports a pending run-time error, and ends the process.
  Procedure exitHandler() const { return exitHandler_; }
  void setExitHandler(Procedure p) { exitHandler_ = p; }
  [[noreturn]] void terminate(int exitCode, std::uint16_t runtimeError = 0);

 private:
  std::filesystem::path resolve(std::string_view cp437Name) const;

  std::filesystem::path directory_;
  std::array<int, kMaxFiles> files_;  // host descriptors, -1 when free
  std::array<std::string, kMaxFiles> names_;
  std::map<std::string, std::filesystem::path> mapped_;  // lower-case UTF-8 names
  Failure lastFailure_, failureAtError_;
  std::uint16_t firstRuntimeError_ = 0;
  std::string commandTail_;
  Heap heap_;
  Host& host_;
  Procedure exitHandler_ = nullptr;
  int exitCode_ = 0;
  std::uint16_t runtimeError_ = 0;
};

}  // namespace pc
