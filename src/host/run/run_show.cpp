#include "host/run/run_show.h"

#include "demo/demo.h"

namespace host {

Show::Show(const ShowSetup& setup, pc::Host& host, std::unique_ptr<pc::TimeSource> clock)
    : machine_(setup.dir, std::move(clock), &host) {
  for (const auto& [name, path] : setup.files) machine_.dos().mapFile(name, path);
  if (setup.strict) machine_.dos().setCommandTail(" /STRICT");
  if (setup.card) {
    auto card = std::make_unique<pc::Gf1>(*setup.card);
    card_ = card.get();
    machine_.attach(std::move(card));
  }
}

pc::RunResult Show::run() { return machine_.run(DemoMain); }

namespace fs = std::filesystem;

fs::path ShowFile(const ShowSetup& setup, int n) {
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
  if (!fs::is_regular_file(status)) return given.string() + ": not a folder or a module file";
  const fs::path own = given.has_parent_path() ? given.parent_path() : fs::path(".");
  ShowSetup pictures;
  pictures.dir = own;
  bool any = false;
  for (int n = 1; n < 5; ++n) any = fs::is_regular_file(ShowFile(pictures, n), ec) || any;
  setup.dir = any ? own : defaultShow;
  if (any) {  // the default show's pictures fill in for those not beside the module
    ShowSetup fallback;
    fallback.dir = defaultShow;
    for (int n = 1; n < 5; ++n)
      if (!fs::is_regular_file(ShowFile(pictures, n), ec)) {
        setup.files[kShowFileNames[n]] = ShowFile(fallback, n);
        setup.filledIn.push_back(n);
      }
  }
  setup.files["happo.s3m"] = given;
  return "";
}

fs::path DefaultShowDir() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path("show") : self.parent_path() / "show";
}

}  // namespace host
