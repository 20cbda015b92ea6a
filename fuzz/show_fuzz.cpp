// A whole run of the show in virtual time with a fuzzed module and fuzzed pictures in its
// directory, ended by a key at a fuzzed moment within ten seconds of machine time, or by
// itself before.
//
// Input: a byte for the key time, then five files, each a little-endian 32-bit length and
// that many bytes, in the order happo.s3m, fistass.tga, e.tga, löytö.tga, eludomi.tga. A
// file whose length runs past the end takes what is left; a missing one is absent.
#include <algorithm>
#include <cstring>

#include "fuzz_machine.h"
#include "host/run/run_show.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kNames[5] = {"happo.s3m", "fistass.tga", "e.tga", "löytö.tga", "eludomi.tga"};
  if (size < 1) return 0;
  double keyAt = 0.1 + data[0] / 25.0;  // up to ten seconds: a fast module reaches every effect
  std::size_t at = 1;
  for (const char* name : kNames) {
    std::filesystem::remove(fuzz::WorkDirectory() / name);
    if (at + 4 > size) continue;
    std::uint32_t len;
    std::memcpy(&len, data + at, 4);
    at += 4;
    std::size_t n = std::min<std::size_t>(len, size - at);
    fuzz::WriteFile(name, data + at, n);
    at += n;
  }
  // The null host: what the show shows and says is of no interest here.
  pc::NullHost nobody;
  host::Show show({fuzz::WorkDirectory()}, nobody);
  show.machine().pressKeyAt(pc::secondsToTime(keyAt));
  show.machine().setTimeLimit(pc::secondsToTime(12));
  pc::RunResult r = show.run();
  if (r.timedOut || r.exitCode != 0) __builtin_trap();  // every run ends by itself with 0
  return 0;
}
