#include "pc/dos.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <system_error>


namespace pc {

namespace {

constexpr const char* kCp437High[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0"};

std::string lowerAscii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

std::string Cp437ToUtf8(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x80)
      out += static_cast<char>(c);
    else
      out += kCp437High[c - 0x80];
  }
  return out;
}

Dos::Dos(std::filesystem::path directory, Host& host) : directory_(std::move(directory)), host_(host) {
  files_.fill(-1);
}

Dos::~Dos() {
  for (int fd : files_)
    if (fd >= 0) ::close(fd);
}

std::filesystem::path FindCaseBlind(const std::filesystem::path& directory, const std::string& name) {
  std::filesystem::path p = directory / name;
  std::error_code ec;
  if (std::filesystem::exists(p, ec) || name.find('/') != std::string::npos) return p;
  std::string want = lowerAscii(name);
  for (auto it = std::filesystem::directory_iterator(directory, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    if (lowerAscii(it->path().filename().string()) == want) return it->path();
  }
  return p;
}

void Dos::mapFile(const std::string& name, std::filesystem::path path) { mapped_[lowerAscii(name)] = std::move(path); }

// DOS names are case-blind; a host directory may hold the name in any case.
std::filesystem::path Dos::resolve(std::string_view cp437Name) const {
  std::string name = Cp437ToUtf8(cp437Name);
  if (auto it = mapped_.find(lowerAscii(name)); it != mapped_.end()) return it->second;
  for (auto& c : name)
    if (c == '\\') c = '/';
  return FindCaseBlind(directory_, name);
}

Dos::OpenResult Dos::open(std::string_view name, OpenMode mode) {
  int slot = 0;
  while (slot < kMaxFiles && files_[slot] >= 0) ++slot;
  if (slot == kMaxFiles) return {-1, DosError::TooManyOpenFiles};
  if (name.empty()) return {-1, DosError::FileNotFound};
  std::filesystem::path p = resolve(name);
  std::error_code ec;
  if (std::filesystem::is_directory(p, ec)) {
    lastFailure_ = {p.string(), std::string("cannot be opened: ") + std::strerror(EISDIR)};
    return {-1, DosError::AccessDenied};
  }
  int flags = mode == OpenMode::Read ? O_RDONLY : mode == OpenMode::Write ? O_WRONLY : O_RDWR;
  int fd = ::open(p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) {
    lastFailure_ = {p.string(), std::string("cannot be opened") + (mode == OpenMode::Read ? "" : " for reading and writing") +
                                    ": " + std::strerror(errno)};
    switch (errno) {
      case ENOENT: return {-1, p.has_parent_path() && !std::filesystem::exists(p.parent_path(), ec) ? DosError::PathNotFound : DosError::FileNotFound};
      case ENOTDIR: return {-1, DosError::PathNotFound};
      case EMFILE: case ENFILE: return {-1, DosError::TooManyOpenFiles};
      default: return {-1, DosError::AccessDenied};
    }
  }
  files_[slot] = fd;
  names_[slot] = p.string();
  return {slot + 5, DosError::None};  // handles 0..4 are the standard devices
}

DosError Dos::seek(int handle, std::uint32_t position) {
  int slot = handle - 5;
  if (slot < 0 || slot >= kMaxFiles || files_[slot] < 0) return DosError::InvalidHandle;
  if (::lseek(files_[slot], static_cast<off_t>(position), SEEK_SET) < 0) return DosError::ReadFault;
  return DosError::None;
}

Dos::ReadResult Dos::read(int handle, void* buffer, std::uint32_t count) {
  int slot = handle - 5;
  if (slot < 0 || slot >= kMaxFiles || files_[slot] < 0) return {0, DosError::InvalidHandle};
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t done = 0;
  const off_t at = ::lseek(files_[slot], 0, SEEK_CUR);
  while (done < count) {
    ssize_t n = ::read(files_[slot], out + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      lastFailure_ = {names_[slot], std::string("cannot be read: ") + std::strerror(errno)};
      return {done, DosError::ReadFault};
    }
    if (n == 0) break;
    done += static_cast<std::uint32_t>(n);
  }
  if (done < count)
    lastFailure_ = {names_[slot], "ends at byte " + std::to_string(at + static_cast<off_t>(done)) + ", where " +
                                      std::to_string(count) + " bytes from byte " + std::to_string(at) + " were to be read"};
  return {done, DosError::None};
}

DosError Dos::close(int handle) {
  int slot = handle - 5;
  if (slot < 0 || slot >= kMaxFiles || files_[slot] < 0) return DosError::InvalidHandle;
  ::close(files_[slot]);
  files_[slot] = -1;
  return DosError::None;
}

int Dos::openFiles() const {
  int n = 0;
  for (int fd : files_) n += fd >= 0;
  return n;
}

void Dos::terminate(int exitCode, std::uint16_t runtimeError) {
  exitCode_ = exitCode;
  runtimeError_ = runtimeError;
  if (runtimeError != 0 && firstRuntimeError_ == 0) {
    firstRuntimeError_ = runtimeError;
    failureAtError_ = lastFailure_;
  }
  // A handler that asks to stop again starts this routine afresh, from its own frame.
  while (exitHandler_) {
    Procedure p = exitHandler_;
    exitHandler_ = nullptr;
    p();
  }
  for (auto& fd : files_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (runtimeError_) {
    char line[64];
    std::snprintf(line, sizeof line, "Runtime error %u at 0000:0000.\r\n", runtimeError_);
    writeConsole(line);
  }
  throw ProcessEnded{exitCode_};
}

}  // namespace pc
