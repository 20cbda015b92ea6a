// The page's converter: what a person drops that the show cannot read as it is, made into
// what it reads by the native programs' own code (host/import for other module formats,
// host/picture for pictures the browser has decoded). A module of its own, loaded by the
// page only when a file needs it, so that the page's first download holds neither library.
#include <emscripten.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "host/files/module_file.h"
#include "host/import/import.h"
#include "host/picture/picture.h"

namespace {

std::vector<std::uint8_t> output;
std::string text;  // one line each, "note\t" or "problem\t" and its text

void Say(const char* kind, const std::string& line) { text += std::string(kind) + '\t' + line + '\n'; }

}  // namespace

extern "C" {

// A module of another format as the S3M the show plays, and what the conversion says, as
// the native programs say it for a module they convert in memory. 0 when converted; 1 when
// it is no module libxmp knows, 2 when it is one cut short or damaged (the line says why).
EMSCRIPTEN_KEEPALIVE int convert_module(const std::uint8_t* data, int size, const char* name) {
  output.clear();
  text.clear();
  try {
    host::import::Imported imported = host::import::ImportModule(data, static_cast<std::size_t>(size));
    std::string note = std::string(name) + ": not an S3M (libxmp reads it as " + imported.format +
                       "): converted to the S3M the show plays; retrace-make module writes that file";
    if (!imported.dropped.empty()) note += "; not carried, " + std::to_string(imported.dropped.size()) + " kinds, listed below";
    Say("note", note);
    for (const std::string& line : imported.notes(name)) Say("note", line);
    output = std::move(imported.s3m);
    return 0;
  } catch (const host::import::ModuleRefused& e) {
    // As the native programs say it: nothing is to be advised for a module cut short.
    const host::ModuleLayout layout = host::InspectModule(data, static_cast<std::size_t>(size));
    Say("problem", std::string(name) + ": " + (layout.kind ? std::string(layout.kind) + ", " : "") + e.what() +
                       ": nothing converts it as it is; not taken");
    return 2;
  } catch (const std::exception& e) {
    Say("problem", std::string(name) + ": " + e.what());
    return 1;
  }
}

// A picture the browser decoded (straight RGBA, width by height) as the show's TGA, fitted
// as retrace-make picture fits it: letterboxed, or cropped when `crop`. 0 when made.
EMSCRIPTEN_KEEPALIVE int convert_picture(const std::uint8_t* rgba, int width, int height, int crop, const char* name) {
  output.clear();
  text.clear();
  try {
    const host::picture::Fit fit = crop ? host::picture::Fit::Crop : host::picture::Fit::Letterbox;
    host::picture::Rgb rgb = host::picture::OnBlack(rgba, width, height);
    rgb = host::picture::Shrunk(rgb, host::picture::ShrinkFactor(width, height, fit));
    output = host::picture::ShowPicture(rgb, fit);
    return 0;
  } catch (const std::exception& e) {
    Say("problem", std::string(name) + ": " + e.what());
    return 1;
  }
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* convert_output() { return output.data(); }
EMSCRIPTEN_KEEPALIVE int convert_output_size() { return static_cast<int>(output.size()); }
EMSCRIPTEN_KEEPALIVE const char* convert_text() { return text.c_str(); }

}  // extern "C"
