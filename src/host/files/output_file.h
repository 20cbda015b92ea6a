// Output files that appear whole or not at all: written under a temporary name beside the
// target and renamed over it once everything has succeeded. A target that exists and is not
// a regular file (a pipe, a terminal, /dev/null) is written in place.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace host {

// One file, written under a temporary name beside its target. A target that exists and is
// not a regular file (a pipe, a terminal, /dev/null) is written in place.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { abandon(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::string open(const std::filesystem::path& target);
  bool write(const void* data, std::size_t size);
  std::string commit();
  void abandon();

 private:
  std::filesystem::path target_, temporary_;
  std::FILE* file_ = nullptr;
  bool inPlace_ = false;
};

// A path reserved under a temporary name beside its target, for writers that open files by
// name, renamed over the target at the end. A target that exists and is not a regular file
// is written in place.
class StagedPath {
 public:
  StagedPath() = default;
  ~StagedPath() { abandon(); }
  StagedPath(const StagedPath&) = delete;
  StagedPath& operator=(const StagedPath&) = delete;

  std::string open(const std::filesystem::path& target);  // empty, or why it cannot
  const std::filesystem::path& path() const { return inPlace_ ? target_ : temporary_; }
  std::string commit();
  void abandon();

 private:
  std::filesystem::path target_, temporary_;
  bool inPlace_ = false;
};

}  // namespace host
