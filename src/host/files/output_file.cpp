#include "host/files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

namespace host {

namespace fs = std::filesystem;

namespace {

std::string Reason(const fs::path& p, int error) { return p.string() + ": " + std::strerror(error); }

// A descriptor the process already has, named as a path: "-", /dev/stdout and the like.
std::optional<int> DescriptorPath(const fs::path& p) {
  const std::string s = p.string();
  if (s == "-" || s == "/dev/stdout") return STDOUT_FILENO;
  if (s == "/dev/stderr") return STDERR_FILENO;
  for (const char* dir : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::string prefix = dir;
    if (s.size() > prefix.size() && s.compare(0, prefix.size(), prefix) == 0) {
      const std::string number = s.substr(prefix.size());
      if (number.find_first_not_of("0123456789") == std::string::npos && number.size() < 6) return std::stoi(number);
    }
  }
  return std::nullopt;
}

// Follows symbolic links to the path that finally holds the file, which may not exist yet
// (a dangling link is written through to where it points). Stops at a descriptor path.
std::string FinalPath(fs::path p, fs::path& out) {
  for (int hops = 0; hops < 40; ++hops) {
    if (DescriptorPath(p)) break;
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) {
      out = p;
      return "";
    }
    fs::path next = fs::read_symlink(p, ec);
    if (ec) return Reason(p, ec.value());
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  if (DescriptorPath(p)) {
    out = p;
    return "";
  }
  return Reason(p, ELOOP);
}

}  // namespace

bool GoesToStandardOutput(const fs::path& given) {
  fs::path p;
  if (given.empty() || !FinalPath(given, p).empty()) return false;
  auto fd = DescriptorPath(p);
  return fd && *fd == STDOUT_FILENO;
}

std::string OutputTarget::open(const fs::path& given) {
  abandon();
  given_ = given;
  if (given.empty()) return "an output needs a name";
  if (std::string e = FinalPath(given, target_); !e.empty()) return e;
  if (auto fd = DescriptorPath(target_)) {
    // Written where it stands, directly or through a link: a shell's redirection stays the shell's.
    fd_ = ::fcntl(*fd, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0) return given.string() + ": " + std::strerror(errno);
    standardOutput_ = *fd == STDOUT_FILENO;
    return "";
  }
  std::error_code ec;
  const auto status = fs::status(target_, ec);
  if (fs::is_directory(status)) return name() + ": is a directory";
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    return fd_ < 0 ? Reason(target_, errno) : "";
  }
  // A file this user may not write stays as it is, whatever the folder allows: the staged
  // file would replace it where a shell's redirection or cp would be refused.
  if (fs::exists(status) && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) return Reason(target_, errno);
  const fs::path dir = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
  // The temporary name keeps the extension, for writers that choose a format by it.
  const std::string ext = target_.extension().string();
  std::string hidden = target_.filename().string();
  hidden.insert(hidden.begin(), '.');
  hidden.append(".partial-XXXXXX");
  hidden.append(ext);
  std::string pattern = (dir / hidden).string();
  int fd = ::mkstemps(pattern.data(), static_cast<int>(ext.size()));
  if (fd < 0) return Reason(target_, errno);
  ::close(fd);
  temporary_ = pattern;
  return "";
}

std::string OutputTarget::name() const {
  if (standardOutput_) return "standard output";
  return (target_.empty() ? given_ : target_).string();
}

std::string OutputTarget::reason(int error) const { return name() + ": " + std::strerror(error ? error : EIO); }

std::string OutputTarget::commit() {
  if (fd_ >= 0) {
    int closed = ::close(fd_);
    fd_ = -1;
    // A pipe or terminal says nothing more at close; a file behind a descriptor may.
    return closed != 0 && errno != EINTR ? reason(errno) : "";
  }
  if (temporary_.empty()) return "";
  // mkstemps makes the file private: it takes the rights (and, for root, the owner) of the
  // file it replaces, or the usual ones for a new file.
  struct stat old {};
  if (::stat(target_.c_str(), &old) == 0) {
    ::chmod(temporary_.c_str(), old.st_mode & 07777);
    if (::geteuid() == 0 && ::chown(temporary_.c_str(), old.st_uid, old.st_gid) != 0) {
      // Keeping root's ownership is no harm.
    }
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(temporary_.c_str(), 0666 & ~mask);
  }
  std::error_code ec;
  fs::rename(temporary_, target_, ec);
  if (ec) {
    abandon();
    return name() + ": " + std::strerror(ec.value());
  }
  temporary_.clear();
  return "";
}

void OutputTarget::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) {
    std::error_code ec;
    fs::remove(temporary_, ec);
    temporary_.clear();
  }
}

std::string OutputFile::open(const fs::path& given) {
  abandon();
  if (std::string e = target_.open(given); !e.empty()) return e;
  if (target_.streamed()) {
    int fd = ::fcntl(target_.fd(), F_DUPFD_CLOEXEC, 3);
    file_ = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!file_ && fd >= 0) ::close(fd);
  } else {
    file_ = std::fopen(target_.path().c_str(), "wb");
  }
  if (!file_) {
    std::string e = target_.reason(errno);
    target_.abandon();
    return e;
  }
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
  return "";
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool OutputFile::write(const void* data, std::size_t size) {
  if (!file_) return false;
  if (std::fwrite(data, 1, size, file_) == size) return true;
  error_ = errno;
  return false;
}

std::string OutputFile::writeError() const { return target_.reason(error_); }

std::string OutputFile::commit() {
  if (!file_) return target_.name() + ": not open";
  bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
  int e = ok ? 0 : (errno ? errno : error_);
  if (std::fclose(file_) != 0 && ok) {
    ok = false;
    e = errno;
  }
  file_ = nullptr;
  if (!ok) {
    target_.abandon();
    return target_.reason(e);
  }
  return target_.commit();
}

void OutputFile::abandon() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  target_.abandon();
}

}  // namespace host
