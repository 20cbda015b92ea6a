// What a sound device was given, against what it played: SDL's disk driver writes every
// buffer it plays, silence included where its queue ran short (a busy test machine may keep
// the producer from it now and then). Such silence moves the sound later but changes none of
// its samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "host_tools.h"

// 16-bit stereo frames, interleaved, as the disk driver or a WAV's data holds them.
inline std::vector<std::int16_t> Samples16(const std::vector<unsigned char>& bytes, std::size_t from = 0) {
  std::vector<std::int16_t> s;
  for (std::size_t i = from; i + 1 < bytes.size(); i += 2) s.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
  return s;
}

struct Played {
  std::size_t matched = 0;   // frames of the sound wanted, from its start, played in order
  std::size_t inserted = 0;  // silent frames the device played between them
  std::size_t end = 0;       // the device's frame after the last matched
};

// From device frame `at` on: how much of `want` (stereo frames) the device played as it
// is, silent frames of its own between any two of them allowed. Silence is silence, so the
// first way of matching is as good as any other.
inline Played PlayedFrom(const std::vector<std::int16_t>& device, std::size_t at, const std::int16_t* want, std::size_t frames) {
  Played p;
  std::size_t d = at;
  while (p.matched < frames && d < device.size() / 2) {
    const std::int16_t* w = want + 2 * p.matched;
    if (device[2 * d] == w[0] && device[2 * d + 1] == w[1]) {
      ++p.matched;
    } else if (device[2 * d] == 0 && device[2 * d + 1] == 0) {
      ++p.inserted;
    } else {
      break;
    }
    ++d;
  }
  p.end = d;
  return p;
}

// Where the device, from frame `at` on, first played `want`'s first `frames` frames (as
// PlayedFrom takes them) from its first frame that is not silent: that frame's number in
// `want`, and the device's; or none.
struct Found {
  std::size_t from = 0;  // in want
  std::size_t at = 0;    // in the device's
};
inline std::optional<Found> FindSound(const std::vector<std::int16_t>& device, std::size_t at, const std::int16_t* want,
                                      std::size_t frames) {
  std::size_t k = 0;
  while (k < frames && want[2 * k] == 0 && want[2 * k + 1] == 0) ++k;
  if (k == frames) return std::nullopt;  // silence is everywhere
  for (std::size_t d = at; d < device.size() / 2; ++d)
    if (device[2 * d] == want[2 * k] && device[2 * d + 1] == want[2 * k + 1] &&
        PlayedFrom(device, d, want + 2 * k, frames - k).matched == frames - k)
      return Found{k, d};
  return std::nullopt;
}
