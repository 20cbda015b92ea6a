// The frame shown, as a PNG a person finds: at the recorder's default video size (square
// pixels, sharp), named by the moment of the show, in the current folder.
#pragma once

#include <filesystem>
#include <string>

#include "app/window/scaler.h"
#include "pc/time.h"

namespace window {

inline constexpr int kScreenshotWidth = 1600, kScreenshotHeight = 1200;

// The file's name, or why it could not be written (`error` set). Never replaces a file.
std::string SaveScreenshot(const Picture& picture, pc::Time at, const std::filesystem::path& dir, std::string& error);

}  // namespace window
