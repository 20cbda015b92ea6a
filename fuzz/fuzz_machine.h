// What the fuzz targets share: a private directory for the files a run reads. Each target
// bounds its own machine's time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "pc/machine.h"

namespace fuzz {

// A directory of this process's own, emptied at exit.
const std::filesystem::path& WorkDirectory();
void WriteFile(std::string_view name, const std::uint8_t* data, std::size_t size);

}  // namespace fuzz
