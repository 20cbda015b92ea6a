// A private X server (Xvfb) for window tests, and screenshots of its screen.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_tools.h"

extern char** environ;

class XServer {
 public:
  // Starts Xvfb on a free display, 1280x1024 at 24 bits; running() says whether it did.
  XServer() {
    auto xvfb = host::capture::FindProgram("Xvfb");
    if (!xvfb) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int err = posix_spawn(&pid_, xvfb->c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (err != 0) {
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return;
    display_ = ":" + number;
  }
  ~XServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

  struct Image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    std::uint32_t at(int x, int y) const {
      const std::uint8_t* p = &rgb[3 * (std::size_t(y) * width + x)];
      return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    }
  };
  // The whole screen as the X server holds it, through ImageMagick's import.
  Image screenshot(const std::filesystem::path& file) const {
    Image img;
    int status = 0;
    CommandOutput("DISPLAY=" + display_ + " import -window root -depth 8 '" + file.string() + "'", &status);
    if (status != 0) return img;
    auto bytes = ReadBytes(file);
    // Binary PPM: "P6", width, height, maximum, one whitespace, then the pixels.
    std::size_t pos = 0;
    auto field = [&] {
      while (pos < bytes.size() && (std::isspace(bytes[pos]) || bytes[pos] == '#')) {
        if (bytes[pos] == '#')
          while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
        else
          ++pos;
      }
      std::string s;
      while (pos < bytes.size() && !std::isspace(bytes[pos])) s += char(bytes[pos++]);
      return s;
    };
    if (field() != "P6") return img;
    img.width = std::atoi(field().c_str());
    img.height = std::atoi(field().c_str());
    if (field() != "255") return Image{};
    ++pos;
    if (bytes.size() - pos < std::size_t(img.width) * img.height * 3) return Image{};
    img.rgb.assign(bytes.begin() + long(pos), bytes.begin() + long(pos) + long(img.width) * img.height * 3);
    return img;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The smallest rectangle holding every pixel that is not black.
struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  int width() const { return x1 - x0 + 1; }
  int height() const { return y1 - y0 + 1; }
};
inline Box NonBlack(const XServer::Image& img) {
  Box b;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (img.at(x, y) != 0) b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
  return b;
}

// Tests of the window inside this process: SDL on a private X server, ImageMagick's import
// to see what it shows. A derived SetUp calls this one first and stops when it skipped.
class XWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_.running()) GTEST_SKIP() << "needs Xvfb";
    if (!HaveProgram("import")) GTEST_SKIP() << "needs ImageMagick's import";
    ::setenv("DISPLAY", x_.display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
#if defined(__SANITIZE_ADDRESS__)
    // The OpenGL drivers are unloaded with allocations the leak checker cannot name.
    ::setenv("SDL_RENDER_DRIVER", "software", 1);
    ::setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
#endif
  }
  void TearDown() override {
    for (const char* v : {"SDL_VIDEODRIVER", "SDL_RENDER_DRIVER", "SDL_FRAMEBUFFER_ACCELERATION"}) ::unsetenv(v);
  }

  XServer x_;
};
