#include "host/files/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace host {

namespace fs = std::filesystem;

namespace {

std::string Reason(const fs::path& p, int error) { return p.string() + ": " + std::strerror(error); }

// mkstemp makes a file private; a finished output gets the usual rights.
void UsualRights(const fs::path& p) {
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(p.c_str(), 0666 & ~mask);
}

}  // namespace

std::string OutputFile::open(const fs::path& target) {
  target_ = target;
  std::error_code ec;
  auto status = fs::status(target, ec);
  inPlace_ = fs::exists(status) && !fs::is_regular_file(status);
  if (fs::is_directory(status)) return target.string() + ": is a directory";
  if (inPlace_) {
    file_ = std::fopen(target.c_str(), "wb");
    return file_ ? "" : Reason(target, errno);
  }
  fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string hidden = target.filename().string();
  hidden.insert(hidden.begin(), '.');
  hidden.append(".partial-XXXXXX");
  std::string pattern = (dir / hidden).string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return Reason(target, errno);
  temporary_ = pattern;
  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    int e = errno;
    ::close(fd);
    abandon();
    return Reason(target, e);
  }
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
  return "";
}

bool OutputFile::write(const void* data, std::size_t size) {
  return file_ && std::fwrite(data, 1, size, file_) == size;
}

std::string OutputFile::commit() {
  if (!file_) return target_.string() + ": not open";
  bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
  int e = errno;
  ok = std::fclose(file_) == 0 && ok;
  if (!ok && e == 0) e = errno;
  file_ = nullptr;
  if (!ok) {
    abandon();
    return Reason(target_, e ? e : EIO);
  }
  if (inPlace_) return "";
  UsualRights(temporary_);
  std::error_code ec;
  fs::rename(temporary_, target_, ec);
  if (ec) {
    abandon();
    return target_.string() + ": " + ec.message();
  }
  temporary_.clear();
  return "";
}

void OutputFile::abandon() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty()) {
    std::error_code ec;
    fs::remove(temporary_, ec);
    temporary_.clear();
  }
}

std::string StagedPath::open(const fs::path& target) {
  target_ = target;
  std::error_code ec;
  auto status = fs::status(target, ec);
  if (fs::is_directory(status)) return target.string() + ": is a directory";
  inPlace_ = fs::exists(status) && !fs::is_regular_file(status);
  if (inPlace_) return "";
  fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string ext = target.extension().string();  // writers that choose a format by it
  std::string name(".");
  name += target.filename().string();
  name += ".partial-XXXXXX";
  name += ext;
  std::string pattern = (dir / name).string();
  int fd = ::mkstemps(pattern.data(), static_cast<int>(ext.size()));
  if (fd < 0) return target.string() + ": " + std::strerror(errno);
  ::close(fd);
  temporary_ = pattern;
  return "";
}

std::string StagedPath::commit() {
  if (inPlace_ || temporary_.empty()) return "";
  UsualRights(temporary_);
  std::error_code ec;
  fs::rename(temporary_, target_, ec);
  if (ec) return target_.string() + ": " + ec.message();
  temporary_.clear();
  return "";
}

void StagedPath::abandon() {
  if (inPlace_ || temporary_.empty()) return;
  std::error_code ec;
  fs::remove(temporary_, ec);
  temporary_.clear();
}

}  // namespace host
