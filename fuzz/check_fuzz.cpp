// Any bytes as a show's module and as one of its pictures, read by the checks a person's show
// goes through before it runs (the files alone: the module's own fuzzer plays it).
#include "fuzz_machine.h"
#include "host/check/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::WriteFile("happo.s3m", data, size);
  fuzz::WriteFile("e.tga", data, size);
  const auto findings = host::CheckShow(host::ShowSetup(fuzz::WorkDirectory()), false);
  if (findings.empty()) __builtin_trap();  // three pictures are missing: that is always said
  return 0;
}
