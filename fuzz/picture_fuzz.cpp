// Any bytes as a person's picture: the maker reads it (libvips, every format it takes), fits
// it to the screen both ways and quantises it; what it makes must pass the show's checks and
// load in the show. The bytes themselves also go to the show's loader and its checks, which
// either take them or say why (the loader ending the run through the exit chain).
#include <vips/vips.h>

#include <filesystem>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "fuzz_machine.h"
#include "host/check/check.h"
#include "app/make/make.h"
#include "host/run/run_show.h"

namespace {

// Whether the show's loader read the picture through to its end.
bool Loads(const std::uint8_t* data, std::size_t size) {
  fuzz::WriteFile("e.tga", data, size);
  pc::Machine m(fuzz::WorkDirectory());
  m.setTimeLimit(pc::secondsToTime(1));
  static bool loaded;
  loaded = false;
  m.run([] {
    SupportUnitStart();
    ExitUnitStart();
    Page page;
    AllocPage(page);
    static Palette palette;
    LoadPicture("e.tga", palette, page);
    loaded = true;
  });
  return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (vips_init("picture_fuzz") != 0) return 1;
  vips_cache_set_max(0);  // each input read afresh, none kept
  std::filesystem::create_directories(fuzz::WorkDirectory() / "given");  // apart from the show's folder and its checks
  std::filesystem::copy_file(RETRACE_DEFAULT_SHOW "/happo.s3m", fuzz::WorkDirectory() / "happo.s3m",
                             std::filesystem::copy_options::overwrite_existing);
  return 0;
}

// ImageMagick, under libvips, keeps a little of what it reads for the process's life.
extern "C" const char* __lsan_default_suppressions() { return "leak:libMagickCore\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Loads(data, size);
  fuzz::WriteFile("given/picture", data, size);
  std::vector<std::string> notes;
  for (const make::Fit fit : {make::Fit::Letterbox, make::Fit::Crop}) {
    std::vector<std::uint8_t> made;
    try {
      made = make::MakePicture(fuzz::WorkDirectory() / "given/picture", fit, &notes);
    } catch (const make::MakeError&) {
      break;  // not a picture it can read: said in one line
    }
    if (made.size() != 64'786 || !Loads(made.data(), made.size())) __builtin_trap();  // always the show's layout
    // The show with the made picture as all four, beside the default show's module: its
    // first second, the opening zoom of the picture, ends on a key.
    for (const char* name : {"fistass.tga", "e.tga", "löytö.tga", "eludomi.tga"}) fuzz::WriteFile(name, made.data(), made.size());
    pc::NullHost nobody;
    host::Show show({fuzz::WorkDirectory()}, nobody);
    show.machine().pressKeyAt(pc::secondsToTime(1));
    show.machine().setTimeLimit(pc::secondsToTime(3));
    if (const pc::RunResult r = show.run(); r.timedOut || r.exitCode != 0) __builtin_trap();
    // The bytes as they came beside the made pictures: the checks find nothing wrong with
    // the made ones.
    fuzz::WriteFile("e.tga", data, size);
    for (const host::Finding& f : host::CheckShow(host::ShowSetup(fuzz::WorkDirectory()), false))
      if (f.problem && f.text.find("e.tga") == std::string::npos) __builtin_trap();
  }
  return 0;
}
