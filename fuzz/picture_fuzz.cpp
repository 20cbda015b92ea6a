// Any bytes as a picture: the loader either fills the page and palette or ends the run
// through the exit chain.
#include "demo/demo.h"
#include "fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::WriteFile("e.tga", data, size);
  pc::Machine m(fuzz::WorkDirectory());
  m.setTimeLimit(pc::secondsToTime(1));
  m.run([] {
    SupportUnitStart();
    ExitUnitStart();
    Page page;
    AllocPage(page);
    static Palette palette;
    LoadPicture("e.tga", palette, page);
  });
  return 0;
}
