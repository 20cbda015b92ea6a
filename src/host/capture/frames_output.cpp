/*
 * Writes each displayed frame as a numbered PNG, staged in a temporary folder and moved out at the
 * end. open() must come first: it makes the staging folder that the encoding jobs write to.
 * displayed() then fixes the file name and copies the frame, and a job encodes the copy. A failing
 * job leaves its reason in the shared error state, which stops further frames and makes commit()
 * refuse. commit() and abandon() both wait for the jobs before they touch the folder.
 */
#include "host/capture/outputs.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "host/frame/frame_snapshot.h"

namespace host::capture {

namespace {

namespace fs = std::filesystem;

std::string Reason(const fs::path& p, int error) { return p.string() + ": " + std::strerror(error); }

// A frame's number as its file name has it: six digits.
std::string Number(std::size_t n) {
  char text[24];
  std::snprintf(text, sizeof text, "%06zu", n);
  return text;
}

}  // namespace

namespace {

struct PngError {
  char message[200];
};

// libpng requires that an error handler never returns, so this jumps back to the setjmp in
// EncodePng once the message is saved, cut to 199 characters if longer.
void OnPngError(png_structp png, png_const_charp message) {
  auto* e = static_cast<PngError*>(png_get_error_ptr(png));
  std::snprintf(e->message, sizeof e->message, "%s", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Kept free of objects with destructors: libpng leaves it by longjmp on an error.
bool EncodePng(std::FILE* file, const std::uint8_t* rgb, PngError& error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // An error in any later libpng call lands here a second time. Both pointers were set before
  // setjmp and stay unchanged after it, so they can still be used for the release.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, file);
  // Frames are many and similar; speed matters more than the last percent of size.
  png_set_compression_level(png, 1);
  png_set_filter(png, 0, PNG_FILTER_SUB);
  png_set_IHDR(png, info, pc::kScreenWidth, pc::kScreenHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < pc::kScreenHeight; ++y) png_write_row(png, rgb + 3 * pc::kScreenWidth * y);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::string WritePng(std::FILE* file, const pc::Frame& frame) {
  const host::DacValues colours = host::DacToRgb(*frame.dac);
  std::vector<std::uint8_t> rgb(3 * pc::kScreenBytes);
  // Each pixel is an index into three-byte colours: index 5 copies bytes 15 to 17.
  for (int i = 0; i < pc::kScreenBytes; ++i) std::memcpy(&rgb[3 * i], &colours[3 * frame.pixels[i]], 3);
  PngError error{};
  if (!EncodePng(file, rgb.data(), error)) return error.message[0] ? error.message : "cannot encode PNG";
  return "";
}

std::string FramesOutput::open(const fs::path& dir, bool overwrite) {
  dir_ = dir;
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    if (!fs::create_directory(dir, ec)) return dir.string() + ": " + (ec ? ec.message() : "cannot create");
    createdDir_ = true;
  } else if (!fs::is_directory(dir, ec)) {
    return dir.string() + ": not a directory";
  } else {
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      // Six characters of prefix, six of number and four of extension make 16.
      if (name.size() == 16 && name.starts_with("frame-") && name.ends_with(".png")) earlier_.push_back(entry.path());
    }
    if (ec) return Reason(dir, ec.value());
    if (!earlier_.empty() && !overwrite)
      return dir.string() + ": holds " + std::to_string(earlier_.size()) +
             " frames of an earlier run; --overwrite replaces them, or name a new folder";
  }
  // Frames wait in a hidden folder until the recording has succeeded.
  std::string pattern = (dir / ".frames.partial-XXXXXX").string();
  // mkdtemp fills in the X's in place. Being inside dir, the folder shares its file system, so
  // commit() can move frames by rename alone.
  if (!::mkdtemp(pattern.data())) {
    std::string reason = Reason(dir, errno);
    abandon();
    return reason;
  }
  staging_ = pattern;
  return "";
}

void FramesOutput::displayed(const pc::Frame& frame) {
  if (!error().empty()) return;
  // Numbered by the count of names so far, not by frame.number, so the files run from 0 without
  // gaps.
  const std::string name = "frame-" + Number(names_.size()) + ".png";
  names_.emplace_back(name);
  // The frame as it is now, for a worker to encode.
  auto copy = std::make_shared<host::FrameSnapshot>(frame);
  workers_.run([this, copy, name, number = frame.number] {
    const fs::path p = staging_ / name;
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) return failed(Reason(dir_ / name, errno));
    std::string e = WritePng(f, copy->frame(number));
    // Closed even when encoding failed; buffered data may only meet a full disk here.
    bool closed = std::fclose(f) == 0;
    if (!e.empty()) return failed((dir_ / name).string() + ": " + e);
    if (!closed) failed(Reason(dir_ / name, errno));
  });
}

std::string FramesOutput::commit() {
  // Until the jobs are done, files may be incomplete and an error still to come.
  workers_.drain();
  if (!error().empty()) return error();
  std::error_code ec;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    fs::rename(staging_ / names_[i], dir_ / names_[i], ec);
    if (ec) {
      // Built before the removals below reuse ec.
      std::string reason = (dir_ / names_[i]).string() + ": " + ec.message();
      for (std::size_t j = 0; j < i; ++j) fs::remove(dir_ / names_[j], ec);
      abandon();
      return reason;
    }
  }
  // The earlier run's frames that this one did not replace.
  for (const fs::path& p : earlier_)
    if (p.filename().string() >= "frame-" + Number(names_.size())) fs::remove(p, ec);
  fs::remove(staging_, ec);
  // With this and createdDir_ reset, the destructor's abandon() leaves the committed frames alone.
  staging_.clear();
  committed_ = names_.size();
  names_.clear();
  earlier_.clear();
  createdDir_ = false;
  return "";
}

std::string FramesOutput::describe() const {
  return std::to_string(committed_) + " frames in " + dir_.string();
}

void FramesOutput::abandon() {
  workers_.drain();
  std::error_code ec;
  if (!staging_.empty()) fs::remove_all(staging_, ec);
  staging_.clear();
  names_.clear();
  if (createdDir_) fs::remove(dir_, ec);  // only while empty: nothing of anyone else's goes
  createdDir_ = false;
}

}  // namespace host::capture
