/*
 * Hands out blocks by offset and takes them back with the size the caller repeats, merging freed
 * neighbours so that the top can sink again.
 */
#include "pc/heap.h"

#include <algorithm>

namespace pc {

Heap::Heap(std::uint32_t size) : arena_(size) {}

std::optional<std::uint32_t> Heap::allocate(std::uint32_t bytes) {
  std::uint32_t need = granules(bytes);
  // A zero-byte request reserves nothing, so the next block may get the same offset.
  if (need == 0) return top_;
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->second < need) continue;
    std::uint32_t at = it->first, rest = it->second - need;
    free_.erase(it);
    // Ten bytes from a 24-byte hole at 0 take 16 and leave 8 at 16.
    if (rest) free_.emplace(at + need, rest);
    return at;
  }
  if (need > size() - top_) return std::nullopt;
  std::uint32_t at = top_;
  top_ += need;
  return at;
}

void Heap::release(std::uint32_t offset, std::uint32_t bytes) {
  std::uint32_t len = granules(bytes);
  if (len == 0) return;
  auto [it, inserted] = free_.emplace(offset, len);
  if (!inserted) return;  // freeing a block twice leaves the list as it was
  if (auto next = std::next(it); next != free_.end() && it->first + it->second == next->first) {
    it->second += next->second;
    free_.erase(next);
  }
  if (it != free_.begin()) {
    auto prev = std::prev(it);
    if (prev->first + prev->second == it->first) {
      prev->second += it->second;
      free_.erase(it);
      it = prev;
    }
  }
  // After both merges no other free block can end at the new top, so one check is enough.
  if (it->first + it->second == top_) {  // space just below the top goes back to it
    top_ = it->first;
    free_.erase(it);
  }
}

std::uint32_t Heap::largestFree() const {
  std::uint32_t best = size() - top_;
  for (auto& [at, len] : free_) best = std::max(best, len);
  return best;
}

}  // namespace pc
