// Any bytes as a module of any format libxmp reads, made the show's S3M; what it makes must
// read back by the format's own description.
#include <cstring>

#include "host/import/import.h"
#include "player/s3m_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const host::import::Imported imported = host::import::ImportModule(data, size);
    if (!host::import::IsS3m(imported.s3m.data(), imported.s3m.size())) __builtin_trap();
    ModuleHeader h;
    std::memcpy(&h, imported.s3m.data(), sizeof h);
    if (PanTableAt(h) + S3mPanBytes > imported.s3m.size() || h.PatternCount > MaxPatterns) __builtin_trap();
  } catch (const host::import::ImportError&) {
  }
  return 0;
}
