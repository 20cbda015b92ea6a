// The program's heap in conventional memory: 8-byte granules, a free list served first fit,
// a top that only moves when the free list cannot serve a request.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace pc {

class Heap {
 public:
  static constexpr std::uint32_t kGranule = 8;
  static constexpr std::uint32_t kDefaultSize = 655'360;

  explicit Heap(std::uint32_t size = kDefaultSize);

  // Offset of a block of at least size bytes, or nothing when neither the free list nor the
  // space above the top can hold it. The heap begins on a paragraph boundary, so an offset's
  // low four bits are its offset within a normalised segment.
  std::optional<std::uint32_t> allocate(std::uint32_t size);
  void release(std::uint32_t offset, std::uint32_t size);

  std::uint32_t top() const { return top_; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(arena_.size()); }
  std::uint32_t largestFree() const;  // what the largest single request may take
  std::uint8_t* at(std::uint32_t offset) { return arena_.data() + offset; }
  const std::uint8_t* at(std::uint32_t offset) const { return arena_.data() + offset; }
  // The heap offset of a pointer into it.
  std::uint32_t offsetOf(const void* p) const {
    return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(p) - arena_.data());
  }
  bool contains(const void* p) const {
    auto* b = static_cast<const std::uint8_t*>(p);
    return b >= arena_.data() && b < arena_.data() + arena_.size();
  }

 private:
  static std::uint32_t granules(std::uint32_t size) { return (size + kGranule - 1) & ~(kGranule - 1); }

  std::vector<std::uint8_t> arena_;
  std::uint32_t top_ = 0;
  std::map<std::uint32_t, std::uint32_t> free_;  // offset -> size, never adjacent, all below top_
};

}  // namespace pc
