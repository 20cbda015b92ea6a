// Any module libxmp reads (MOD, XM, IT and the rest) made into the S3M the show plays:
// orders and patterns with their effects in S3M's terms, samples as the loader takes them,
// XM and IT instruments as one S3M instrument for each (instrument, sample) pair played,
// their volume envelopes and fade-outs as volume commands row by row (an approximation).
// What cannot be carried is listed, one line each with its count.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace host::import {

struct ImportError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A module, by its signature, that cannot be converted as it is: cut short, damaged, or
// one that would take far more memory than its size accounts for. Nothing can play it; no
// program should advise converting it.
struct ModuleRefused : ImportError {
  using ImportError::ImportError;
};

// The memory a conversion may take, held to the input's size: a module whose samples,
// decoded, and the conversion's working copies of them would take more than this many
// times its own size (or kWorkingFloor, for a small one) is refused before it is decoded.
inline constexpr std::uint64_t kWorkingMultiple = 16;
inline constexpr std::uint64_t kWorkingFloor = std::uint64_t{16} << 20;
std::uint64_t WorkingBound(std::size_t inputBytes);

struct Imported {
  std::vector<std::uint8_t> s3m;
  std::string format;                // as libxmp names it: "Protracker M.K.", "Fast Tracker II XM 1.04"...
  std::vector<std::string> approximations;  // carried, but not quite as the original plays
  std::vector<std::string> dropped;  // not carried: what, and how often

  // What was carried roughly and what not, a line each, "NAME: carried roughly: ..." and
  // "NAME: not carried: ...".
  std::vector<std::string> notes(const std::string& name) const;
};

// Whether the bytes are an S3M the show reads as it is (its own path, no import).
bool IsS3m(const std::uint8_t* data, std::size_t size);

// The S3M's song extension made to follow its instruments into new slots: slot[i], for i
// from 1, the old number of the instrument now at i (past the old count: an empty slot). The
// block is written anew where it was, or at the file's end when it grew; an extension that
// is not whole and sound, or that the header could no longer point to, is dropped. Another
// tracker's data under the header's pointer is left as it is.
void RenumberSongInstruments(std::vector<std::uint8_t>& s3m, const std::vector<int>& slot);

// The module as S3M bytes; ImportError with one line when libxmp cannot read it,
// ModuleRefused when it is a module cut short, damaged or beyond the working bound.
Imported ImportModule(const std::uint8_t* data, std::size_t size);

}  // namespace host::import
