#include "host/run/run_show.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "demo/demo.h"
#include "host/files/input_file.h"
#include "host/files/module_file.h"
#include "host/files/output_file.h"
#include "player/s3m_format.h"
#ifdef RETRACE_IMPORT
#include "host/import/import.h"
#endif

namespace host {

Show::Show(const ShowSetup& setup, pc::Host& host, std::unique_ptr<pc::TimeSource> clock)
    : machine_(setup.dir, std::move(clock), &host) {
  for (const auto& [name, path] : setup.files) machine_.dos().mapFile(name, path);
  // A module given by a person plays as its file says; the show's own keeps its ways.
  if (setup.strict)
    machine_.dos().setCommandTail(" /STRICT");
  else if (setup.files.count(kShowFileNames[0]) != 0)
    machine_.dos().setCommandTail(" /SONG");
  if (setup.card) {
    auto card = std::make_unique<pc::Gf1>(*setup.card);
    card_ = card.get();
    machine_.attach(std::move(card));
  }
}

pc::RunResult Show::run() { return machine_.run(DemoMain); }

namespace fs = std::filesystem;

ConvertedModule::ConvertedModule(fs::path from, const std::vector<std::uint8_t>& s3m) : original(std::move(from)) {
#ifdef RETRACE_IMPORT
  fd_ = memfd_create("converted.s3m", MFD_CLOEXEC);
  if (fd_ < 0) return;
  if (!WriteAll(fd_, s3m.data(), s3m.size())) {
    ::close(fd_);
    fd_ = -1;
  }
#else
  (void)s3m;
#endif
}

ConvertedModule::~ConvertedModule() {
  if (fd_ >= 0) ::close(fd_);
}

// Descriptor 7 gives /proc/self/fd/7. Opening that path starts at byte 0, although fd_ itself
// stands at the end after the writes.
fs::path ConvertedModule::path() const { return fd_ < 0 ? fs::path() : fs::path("/proc/self/fd") / std::to_string(fd_); }

std::string ShowFileName(const ShowSetup& setup, int n) {
  if (n == 0 && setup.converted) return setup.converted->original.string();
  return ShowFile(setup, n).string();
}

fs::path ShowFile(const ShowSetup& setup, int n) {
  // n must be 0 to 4.
  const std::string name = kShowFileNames[n];
  if (auto it = setup.files.find(name); it != setup.files.end()) return it->second;
  return pc::FindCaseBlind(setup.dir, name);  // as the show's DOS finds it
}

std::string ResolveShow(const fs::path& given, const fs::path& defaultShow, ShowSetup& setup) {
  std::error_code ec;
  const auto status = fs::status(given, ec);
  if (fs::is_directory(status)) {
    setup.dir = given;
    return "";
  }
  if (status.type() == fs::file_type::none) return given.string() + ": " + ec.message();  // say, in a folder not ours to read
  if (!fs::exists(status)) return given.string() + ": no such show (a folder, or a module file)";
  if (!fs::is_regular_file(status)) {
    struct stat st {};
    const std::string kind = ::stat(given.c_str(), &st) == 0 ? SpecialKind(st.st_mode) : "";
    return given.string() + ": " + (kind.empty() ? std::string("not") : kind + ", not") + " a folder or a module file";
  }
  const fs::path own = given.has_parent_path() ? given.parent_path() : fs::path(".");
  ShowSetup pictures;
  pictures.dir = own;
  std::vector<int> missing;
  for (int n = 1; n < 5; ++n)
    if (!fs::is_regular_file(ShowFile(pictures, n), ec)) missing.push_back(n);
  const bool any = missing.size() < 4;
  setup.dir = any ? own : defaultShow;
  if (any) {  // the default show's pictures fill in for those not beside the module
    ShowSetup fallback;
    fallback.dir = defaultShow;
    for (int n : missing) setup.files[kShowFileNames[n]] = ShowFile(fallback, n);
    setup.filledIn.insert(setup.filledIn.end(), missing.begin(), missing.end());
  }
  setup.files["happo.s3m"] = given;
#ifdef RETRACE_IMPORT
  // Another format is converted; what the import cannot read is refused, and said why.
  // Only the header tells an S3M; the whole file is read only to be converted.
  std::vector<std::uint8_t> bytes;
  if (ReadInput(given, bytes, sizeof(ModuleHeader)) || import::IsS3m(bytes.data(), bytes.size())) return "";
  bytes.clear();
  if (const auto problem = ReadInput(given, bytes)) {
    setup.refused = InputError(given, *problem);
    return "";
  }
  try {
    const import::Imported imported = import::ImportModule(bytes.data(), bytes.size());
    auto converted = std::make_shared<ConvertedModule>(given, imported.s3m);
    if (converted->path().empty()) return given.string() + ": cannot hold the converted module: " + std::strerror(errno);
    std::string note = given.string() + ": not an S3M (libxmp reads it as " + imported.format +
                       "): converted in memory to the S3M the show plays; retrace-make module writes that file";
    if (!imported.dropped.empty()) note += "; not carried, " + std::to_string(imported.dropped.size()) + (imported.dropped.size() == 1 ? " kind, listed below" : " kinds, listed below");
    converted->notes.push_back(note);
    for (std::string& line : imported.notes(given.string())) converted->notes.push_back(std::move(line));
    setup.files["happo.s3m"] = converted->path();
    setup.converted = std::move(converted);
  } catch (const import::ModuleRefused& e) {
    const char* kind = InspectModule(bytes.data(), bytes.size()).kind;
    setup.refused = given.string() + ": " + (kind ? std::string(kind) + ", " : "") + e.what();
  } catch (const import::ImportError& e) {
    // Given as the show's module, a file that is none: a bad input, as retrace-make says.
    return given.string() + ": " + e.what() + " (" + ByteSize(bytes.size()) + ")";
  }
#endif
  return "";
}

fs::path DefaultShowDir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "show";
#ifdef RETRACE_SHOW_FROM_BIN
  if (fs::path installed = (self.parent_path() / RETRACE_SHOW_FROM_BIN).lexically_normal(); fs::is_directory(installed, ec))
    return installed;
#endif
  return self.parent_path() / "show";
}

bool HoldsShowFiles(const fs::path& dir) {
  std::error_code ec;
  for (const char* name : kShowFileNames)
    if (fs::exists(fs::symlink_status(pc::FindCaseBlind(dir, name), ec))) return true;
  return false;
}

fs::path UnnamedShow(bool strict, const fs::path& defaultShow, std::string* note) {
  std::error_code ec;
  if (strict || HoldsShowFiles(".") || !fs::is_directory(defaultShow, ec)) return ".";
  if (note) *note = "the current folder holds none of the show's files: playing the default show, " + defaultShow.string();
  return defaultShow;
}

std::string LoadingFailure(const pc::RunResult& result) {
  if (result.runtimeError == 0) return "";
  if (result.runtimeError == 203) return "the show ended while loading: it ran out of memory (run-time error 203)";
  std::string text = "the show ended while loading: ";
  // A failedFile "e.tga" with failure "not found" and error 2 gives "the show ended while loading:
  // e.tga not found (run-time error 2)".
  text += result.failedFile.empty() ? "a file could not be read" : result.failedFile + " " + result.failure;
  return text + " (run-time error " + std::to_string(result.runtimeError) + ")";
}

}  // namespace host
