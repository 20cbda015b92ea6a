/*
 * Serves DOS file calls from host file descriptors and ends the run. open turns a code page 437
 * name into UTF-8, resolves it through the mapped names and then the directory, and puts the
 * descriptor in a slot; seek, read and close find that slot again from the handle. Failures in
 * open and read leave their words in lastFailure_, which terminate keeps beside the first run-time
 * error. terminate runs the exit handlers, closes the files and leaves by throwing ProcessEnded,
 * so callers in between must let that pass.
 */
#include "pc/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <system_error>


namespace pc {

namespace {

// Indexed by the byte less 0x80: 0x99 is entry 25, "Ö".
constexpr const char* kCp437High[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0"};

// U+00C0 to U+017F (the Latin letters of Western and Central European names) in lower case
// and decomposed: a letter and its combining mark, or a letter alone.
constexpr char16_t kLatinFold[192][2] = {
    {0x61, 0x300}, {0x61, 0x301}, {0x61, 0x302}, {0x61, 0x303}, {0x61, 0x308}, {0x61, 0x30A}, {0xE6, 0x0}, {0x63, 0x327},  // U+00C0
    {0x65, 0x300}, {0x65, 0x301}, {0x65, 0x302}, {0x65, 0x308}, {0x69, 0x300}, {0x69, 0x301}, {0x69, 0x302}, {0x69, 0x308},  // U+00C8
    {0xF0, 0x0}, {0x6E, 0x303}, {0x6F, 0x300}, {0x6F, 0x301}, {0x6F, 0x302}, {0x6F, 0x303}, {0x6F, 0x308}, {0xD7, 0x0},  // U+00D0
    {0xF8, 0x0}, {0x75, 0x300}, {0x75, 0x301}, {0x75, 0x302}, {0x75, 0x308}, {0x79, 0x301}, {0xFE, 0x0}, {0xDF, 0x0},  // U+00D8
    {0x61, 0x300}, {0x61, 0x301}, {0x61, 0x302}, {0x61, 0x303}, {0x61, 0x308}, {0x61, 0x30A}, {0xE6, 0x0}, {0x63, 0x327},  // U+00E0
    {0x65, 0x300}, {0x65, 0x301}, {0x65, 0x302}, {0x65, 0x308}, {0x69, 0x300}, {0x69, 0x301}, {0x69, 0x302}, {0x69, 0x308},  // U+00E8
    {0xF0, 0x0}, {0x6E, 0x303}, {0x6F, 0x300}, {0x6F, 0x301}, {0x6F, 0x302}, {0x6F, 0x303}, {0x6F, 0x308}, {0xF7, 0x0},  // U+00F0
    {0xF8, 0x0}, {0x75, 0x300}, {0x75, 0x301}, {0x75, 0x302}, {0x75, 0x308}, {0x79, 0x301}, {0xFE, 0x0}, {0x79, 0x308},  // U+00F8
    {0x61, 0x304}, {0x61, 0x304}, {0x61, 0x306}, {0x61, 0x306}, {0x61, 0x328}, {0x61, 0x328}, {0x63, 0x301}, {0x63, 0x301},  // U+0100
    {0x63, 0x302}, {0x63, 0x302}, {0x63, 0x307}, {0x63, 0x307}, {0x63, 0x30C}, {0x63, 0x30C}, {0x64, 0x30C}, {0x64, 0x30C},  // U+0108
    {0x111, 0x0}, {0x111, 0x0}, {0x65, 0x304}, {0x65, 0x304}, {0x65, 0x306}, {0x65, 0x306}, {0x65, 0x307}, {0x65, 0x307},  // U+0110
    {0x65, 0x328}, {0x65, 0x328}, {0x65, 0x30C}, {0x65, 0x30C}, {0x67, 0x302}, {0x67, 0x302}, {0x67, 0x306}, {0x67, 0x306},  // U+0118
    {0x67, 0x307}, {0x67, 0x307}, {0x67, 0x327}, {0x67, 0x327}, {0x68, 0x302}, {0x68, 0x302}, {0x127, 0x0}, {0x127, 0x0},  // U+0120
    {0x69, 0x303}, {0x69, 0x303}, {0x69, 0x304}, {0x69, 0x304}, {0x69, 0x306}, {0x69, 0x306}, {0x69, 0x328}, {0x69, 0x328},  // U+0128
    {0x69, 0x307}, {0x131, 0x0}, {0x133, 0x0}, {0x133, 0x0}, {0x6A, 0x302}, {0x6A, 0x302}, {0x6B, 0x327}, {0x6B, 0x327},  // U+0130
    {0x138, 0x0}, {0x6C, 0x301}, {0x6C, 0x301}, {0x6C, 0x327}, {0x6C, 0x327}, {0x6C, 0x30C}, {0x6C, 0x30C}, {0x140, 0x0},  // U+0138
    {0x140, 0x0}, {0x142, 0x0}, {0x142, 0x0}, {0x6E, 0x301}, {0x6E, 0x301}, {0x6E, 0x327}, {0x6E, 0x327}, {0x6E, 0x30C},  // U+0140
    {0x6E, 0x30C}, {0x149, 0x0}, {0x14B, 0x0}, {0x14B, 0x0}, {0x6F, 0x304}, {0x6F, 0x304}, {0x6F, 0x306}, {0x6F, 0x306},  // U+0148
    {0x6F, 0x30B}, {0x6F, 0x30B}, {0x153, 0x0}, {0x153, 0x0}, {0x72, 0x301}, {0x72, 0x301}, {0x72, 0x327}, {0x72, 0x327},  // U+0150
    {0x72, 0x30C}, {0x72, 0x30C}, {0x73, 0x301}, {0x73, 0x301}, {0x73, 0x302}, {0x73, 0x302}, {0x73, 0x327}, {0x73, 0x327},  // U+0158
    {0x73, 0x30C}, {0x73, 0x30C}, {0x74, 0x327}, {0x74, 0x327}, {0x74, 0x30C}, {0x74, 0x30C}, {0x167, 0x0}, {0x167, 0x0},  // U+0160
    {0x75, 0x303}, {0x75, 0x303}, {0x75, 0x304}, {0x75, 0x304}, {0x75, 0x306}, {0x75, 0x306}, {0x75, 0x30A}, {0x75, 0x30A},  // U+0168
    {0x75, 0x30B}, {0x75, 0x30B}, {0x75, 0x328}, {0x75, 0x328}, {0x77, 0x302}, {0x77, 0x302}, {0x79, 0x302}, {0x79, 0x302},  // U+0170
    {0x79, 0x308}, {0x7A, 0x301}, {0x7A, 0x301}, {0x7A, 0x307}, {0x7A, 0x307}, {0x7A, 0x30C}, {0x7A, 0x30C}, {0x17F, 0x0},  // U+0178
};

void putUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    // Two bytes carry 5 and 6 bits: U+0308 becomes 0xCC 0x88.
    out += static_cast<char>(0xC0 | c >> 6);  // every folded letter and mark is below U+0800
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A name as names are matched: ASCII and the Latin letters in lower case, and decomposed, so
// that a name written precomposed (NFC) and one decomposed (NFD, as macOS and many zip files
// store names) are the same. Anything else, bytes that are not UTF-8 too, stays as it is.
std::string foldName(std::string_view s) {
  // "Ö" as 0xC3 0x96 is U+00D6, entry 22 of kLatinFold, and comes out as "o" and U+0308. Written
  // decomposed, its "O" is lowered and the mark, beyond the table's range, is copied, which gives
  // the same bytes.
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      const char32_t cp = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      // Keeps the index within the table's 192 entries.
      if (cp >= 0xC0 && cp < 0x180) {
        for (char16_t f : kLatinFold[cp - 0xC0])
          if (f) putUtf8(out, f);
        i += 2;
        continue;
      }
    }
    // Only one byte is taken, so a longer sequence is copied over several turns, and a broken one
    // can't swallow the valid letter after it.
    out += static_cast<char>(c);
    ++i;
  }
  return out;
}

}  // namespace

std::string Cp437ToUtf8(std::string_view name) {
  std::string out;
  // As a plain char, a byte from 0x80 up could be negative and index before the table.
  for (unsigned char c : name) {
    if (c < 0x80)
      out += static_cast<char>(c);
    else
      out += kCp437High[c - 0x80];
  }
  return out;
}

Dos::Dos(std::filesystem::path directory, Host& host) : directory_(std::move(directory)), host_(host) {
  // 0 is a valid descriptor, so a free slot needs -1; open and the destructor both test for it.
  files_.fill(-1);
}

Dos::~Dos() {
  for (int fd : files_)
    if (fd >= 0) ::close(fd);
}

std::filesystem::path FindCaseBlind(const std::filesystem::path& directory, const std::string& name) {
  std::filesystem::path p = directory / name;
  std::error_code ec;
  // An exact match wins over one that differs in case. A name with a slash in it gets no search,
  // so its case has to be right.
  if (std::filesystem::exists(p, ec) || name.find('/') != std::string::npos) return p;
  const std::string want = foldName(name);
  // With ec an unreadable directory ends the loop instead of throwing, and the plain path goes
  // back for the caller's own open to fail on. If several names fold alike, the first one listed
  // is taken.
  for (auto it = std::filesystem::directory_iterator(directory, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    if (foldName(it->path().filename().string()) == want) return it->path();
  }
  return p;
}

// Keyed by the folded name, as resolve looks it up; mapping the same name again replaces its path.
void Dos::mapFile(const std::string& name, std::filesystem::path path) { mapped_[foldName(name)] = std::move(path); }

// DOS names are case-blind; a host directory may hold the name in any case, and decomposed.
std::filesystem::path Dos::resolve(std::string_view cp437Name) const {
  std::string name = Cp437ToUtf8(cp437Name);
  // Mapped names come before the directory's files, and are compared before backslashes become
  // slashes.
  if (auto it = mapped_.find(foldName(name)); it != mapped_.end()) return it->second;
  for (auto& c : name)
    if (c == '\\') c = '/';
  return FindCaseBlind(directory_, name);
}

Dos::OpenResult Dos::open(std::string_view name, OpenMode mode) {
  // The lowest free slot is only chosen here and filled at the end, so a failed open uses none up.
  // A full table is reported before the name is looked at.
  int slot = 0;
  while (slot < kMaxFiles && files_[slot] >= 0) ++slot;
  if (slot == kMaxFiles) return {-1, DosError::TooManyOpenFiles};
  if (name.empty()) return {-1, DosError::FileNotFound};
  std::filesystem::path p = resolve(name);
  std::error_code ec;
  // The host would let a directory be opened for reading; caught here, it gets its own message
  // rather than the one for devices below.
  if (std::filesystem::is_directory(p, ec)) {
    lastFailure_ = {p.string(), std::string("cannot be opened: ") + std::strerror(EISDIR)};
    return {-1, DosError::AccessDenied};
  }
  // Without O_CREAT or O_TRUNC, no mode makes a missing file or empties one that exists.
  int flags = mode == OpenMode::Read ? O_RDONLY : mode == OpenMode::Write ? O_WRONLY : O_RDWR;
  // Not blocking while it opens: a named pipe would wait for a writer. Only a file is a file.
  int fd = ::open(p.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    lastFailure_ = {p.string(), "cannot be opened: " + std::string(S_ISFIFO(st.st_mode) ? "a named pipe" : S_ISSOCK(st.st_mode) ? "a socket"
                                                                                                                               : "a device") +
                                    ", not a file"};
    return {-1, DosError::AccessDenied};
  }
  // Once it is known to be a regular file, only O_NONBLOCK is taken off; the other status flags
  // stay.
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (fd < 0) {
    lastFailure_ = {p.string(), std::string("cannot be opened") + (mode == OpenMode::Read ? "" : " for reading and writing") +
                                    ": " + std::strerror(errno)};
    switch (errno) {
      // With no DATA directory, "DATA\X.TGA" gives PathNotFound; with the directory there but not
      // the file, FileNotFound.
      case ENOENT: return {-1, p.has_parent_path() && !std::filesystem::exists(p.parent_path(), ec) ? DosError::PathNotFound : DosError::FileNotFound};
      case ENOTDIR: return {-1, DosError::PathNotFound};
      case EMFILE: case ENFILE: return {-1, DosError::TooManyOpenFiles};
      default: return {-1, DosError::AccessDenied};
    }
  }
  files_[slot] = fd;
  names_[slot] = p.string();
  // Slots 0 to 15 give handles 5 to 20; the other calls subtract the 5 again.
  return {slot + 5, DosError::None};  // handles 0..4 are the standard devices
}

DosError Dos::seek(int handle, std::uint32_t position) {
  int slot = handle - 5;
  if (slot < 0 || slot >= kMaxFiles || files_[slot] < 0) return DosError::InvalidHandle;
  // A position past the end is accepted; the next read there returns a count of 0.
  if (::lseek(files_[slot], static_cast<off_t>(position), SEEK_SET) < 0) return DosError::ReadFault;
  return DosError::None;
}

Dos::ReadResult Dos::read(int handle, void* buffer, std::uint32_t count) {
  int slot = handle - 5;
  if (slot < 0 || slot >= kMaxFiles || files_[slot] < 0) return {0, DosError::InvalidHandle};
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t done = 0;
  // Where the read began, kept for the message about a short one.
  const off_t at = ::lseek(files_[slot], 0, SEEK_CUR);
  // The host may hand over fewer bytes than asked, so it is asked again until count is met, the
  // file ends or an error comes.
  while (done < count) {
    ssize_t n = ::read(files_[slot], out + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      lastFailure_ = {names_[slot], std::string("cannot be read: ") + std::strerror(errno)};
      // The first done bytes of the buffer are filled even so, and the file position has moved
      // past them.
      return {done, DosError::ReadFault};
    }
    if (n == 0) break;
    done += static_cast<std::uint32_t>(n);
  }
  // A short read is no error to the caller, but it is noted in case a run-time error follows from
  // it. Reading 64 bytes from byte 80 of a 100-byte file returns 20 and notes that it ends at byte
  // 100.
  if (done < count)
    lastFailure_ = {names_[slot], "ends at byte " + std::to_string(at + static_cast<off_t>(done)) + ", where " +
                                      std::to_string(count) + " bytes from byte " + std::to_string(at) + " were to be read"};
  return {done, DosError::None};
}

DosError Dos::close(int handle) {
  int slot = handle - 5;
  if (slot < 0 || slot >= kMaxFiles || files_[slot] < 0) return DosError::InvalidHandle;
  ::close(files_[slot]);
  // The next open may take this slot, so an old handle can then mean another file.
  files_[slot] = -1;
  return DosError::None;
}

int Dos::openFiles() const {
  int n = 0;
  for (int fd : files_) n += fd >= 0;
  return n;
}

void Dos::terminate(int exitCode, std::uint16_t runtimeError) {
  // The latest call decides the exit code and the message, while the first error stays. If
  // terminate(1, 100) runs a handler that calls terminate(0), no error is printed and the code is
  // 0, but firstRuntimeError still gives 100.
  exitCode_ = exitCode;
  runtimeError_ = runtimeError;
  if (runtimeError != 0 && firstRuntimeError_ == 0) {
    firstRuntimeError_ = runtimeError;
    // Copied now, since handlers that use files may overwrite lastFailure_.
    failureAtError_ = lastFailure_;
  }
  // A handler that asks to stop again starts this routine afresh, from its own frame.
  while (exitHandler_) {
    Procedure p = exitHandler_;
    // Emptied before the call, so a handler that terminates isn't entered again; one that puts
    // another procedure in the slot has it run next.
    exitHandler_ = nullptr;
    p();
  }
  // Closed only after the handlers, which may still be using their files. Each slot goes back to
  // -1, so the destructor doesn't close a descriptor twice.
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
