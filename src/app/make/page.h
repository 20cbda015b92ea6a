// A show published as a page: the web build's page with the show's five files in place of
// the default show's, as a folder for any static host, and as one HTML file holding
// everything (its scripts, its WebAssembly and the show), which plays from a double click
// with no server and no network.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace make {

struct Page {
  std::map<std::string, std::vector<std::uint8_t>> files;  // by their path in the folder: "index.html", "show/e.tga"...
  std::string html;                                        // the single file
};

// The files of the page's folder (the web build's: index.html, page.js, retrace.wasm...).
inline constexpr const char* kPageFiles[] = {"index.html",         "retrace.css",          "page.js",   "sound-worklet.js",
                                             "own-show.js",        "record.js",            "mp4-muxer.js", "retrace.js",
                                             "retrace.wasm",       "retrace-convert.js",   "retrace-convert.wasm"};

// From the page's folder `pageDir` and the show's five files in the show's order (module,
// title, spiral, landscape, closing card); MakeError when the folder is not the page's.
Page MakePage(const std::filesystem::path& pageDir, const std::array<std::vector<std::uint8_t>, 5>& show);

}  // namespace make
