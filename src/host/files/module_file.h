// What a module file's own headers say it holds, against what the file holds: its kind by
// its signature, and for MOD, XM, IT and S3M whether it is whole. A module cut short or
// corrupted is named so, with what is missing, before any player or converter reads it; and
// what it would take once decoded is known first too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

struct ModuleLayout {
  const char* kind = nullptr;  // "a MOD module", "an XM module"...; nil when the signature is none known
  bool checked = false;        // the kind's layout was walked (MOD, XM 1.04, IT, S3M)
  // What is missing or wrong, empty when the file holds all its headers say:
  // "cut short: 3 of 9 samples have no data (the file has 14,632 bytes, its headers ask for 21,132)".
  std::string damage;
  std::uint64_t sampleBytes = 0;  // its samples' bytes once decoded, as its headers give them
  std::uint64_t patternCells = 0;  // its patterns' rows times their channels, once unpacked
};

ModuleLayout InspectModule(const std::uint8_t* data, std::size_t size);

}  // namespace host
