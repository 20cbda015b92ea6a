// The page's entry points: what its script calls (retrace_*), and what the host calls of
// the script (page_*). One run at a time; the last one stays until the next begins, so the
// page can still draw its last frames and read its text.
#include <emscripten.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "host/check/check.h"
#include "host/keys/pc_keys.h"
#include "host/run/run_show.h"
#include "host/web/page_host.h"

EM_JS(void, page_play, (const float* samples, int frames),
      { Module.page.play(HEAPF32.subarray(samples >> 2, (samples >> 2) + 2 * frames)); });
EM_JS(double, page_played, (), { return Module.page.played(); });
EM_JS(double, page_heard, (), { return Module.page.heard(); });
EM_ASYNC_JS(void, page_next_refresh, (), { await new Promise((resolve) => requestAnimationFrame(resolve)); });

namespace {

class BrowserSpeaker final : public web::Speaker {
 public:
  void play(const float* samples, std::size_t frames) override { page_play(samples, static_cast<int>(frames)); }
  double played() const override { return page_played(); }
  double heard() const override { return page_heard(); }
  void wait() override { page_next_refresh(); }
};

// The default show in /show; a person's own files, by the show's names, in /own.
host::ShowSetup Setup(bool strict) {
  host::ShowSetup setup("/show");
  setup.strict = strict;
  std::error_code ec;
  for (const char* name : host::kShowFileNames) {
    const std::filesystem::path own = std::filesystem::path("/own") / name;
    if (std::filesystem::is_regular_file(own, ec)) setup.files[name] = own;
  }
  return setup;
}

struct Run {
  BrowserSpeaker speaker;
  std::unique_ptr<web::PageHost> page;
  std::unique_ptr<host::Show> show;
  std::string text;  // what the page asked for last
  bool strict = false;  // the show's own rules to the letter
  std::array<std::uint8_t, 4 * pc::kScreenBytes> rgba{};
  const web::ShownFrame* drawn = nullptr;  // until the show runs on
  // What rgba shows, and whether the last frame drawn changed it: a frame the same as the
  // one before (a still picture, the closing card) leaves the canvas as it is.
  std::array<std::uint8_t, pc::kScreenBytes> shownScreen{};
  std::array<std::uint8_t, 768> shownDac{};
  bool shownAny = false, changed = false;
};

Run& Current() {
  static Run run;
  return run;
}

}  // namespace

extern "C" {

// The show's file checks, one finding a line, each "problem\t" or "note\t" and its text.
EMSCRIPTEN_KEEPALIVE const char* retrace_check() {
  std::string& lines = Current().text;
  lines.clear();
  for (const host::Finding& f : host::CheckShow(Setup(Current().strict), false))
    if (!f.info) lines += (f.problem ? "problem\t" : "note\t") + f.text + '\n';
  return lines.c_str();
}

// The show to its end, paced by the sound at `rate` frames a second (the page's audio
// context), at the level the native programs play at. Yields to the browser while it
// runs; returns the show's exit status, or -1 when the page stopped it.
EMSCRIPTEN_KEEPALIVE int retrace_run(double rate) {
  Run& run = Current();
  run.show.reset();
  run.drawn = nullptr;
  run.shownAny = false;
  run.page = std::make_unique<web::PageHost>(run.speaker, rate);
  run.show = std::make_unique<host::Show>(Setup(run.strict), *run.page, std::make_unique<web::PacedTime>(*run.page));
  run.page->watch(run.show->machine());
  const pc::RunResult result = run.show->run();
  run.page->finish();
  run.text = host::LoadingFailure(result);
  return result.stopped ? -1 : result.exitCode;
}

// The show's own rules to the letter (1), or a person's song played in full (0), from the
// next check and run on.
EMSCRIPTEN_KEEPALIVE void retrace_strict(int on) { Current().strict = on != 0; }

// After a run: why it ended while loading, or nothing.
EMSCRIPTEN_KEEPALIVE const char* retrace_failure() { return Current().text.c_str(); }

EMSCRIPTEN_KEEPALIVE const char* retrace_console() {
  Run& run = Current();
  return run.page ? run.page->consoleText().c_str() : "";
}

EMSCRIPTEN_KEEPALIVE void retrace_stop() {
  if (Current().page) Current().page->stop();
}

// A key by its USB HID usage, the printable ASCII character it types (or 0), and Shift,
// Ctrl, Alt and Caps Lock as bits 0 to 3. Whether the show saw a keystroke.
EMSCRIPTEN_KEEPALIVE int retrace_key(int usage, int typed, int mods) {
  Run& run = Current();
  auto k = host::keys::Keystroke(usage, static_cast<char32_t>(typed),
                                 {(mods & 1) != 0, (mods & 2) != 0, (mods & 4) != 0, (mods & 8) != 0});
  if (!k || !run.page) return 0;
  run.page->press(*k);
  return 1;
}

// The newest frame heard `ahead` seconds from now (when the picture drawn now is seen), in
// RGBA at retrace_rgba(), and its number; -1 when that is already drawn.
EMSCRIPTEN_KEEPALIVE double retrace_draw(double ahead) {
  Run& run = Current();
  const web::ShownFrame* f = run.page ? run.page->frameToDraw(ahead) : nullptr;
  if (!f) return -1;
  run.drawn = f;
  run.changed = !run.shownAny || f->screen != run.shownScreen || f->dac != run.shownDac;
  if (!run.changed) return static_cast<double>(f->number);
  run.shownAny = true;
  run.shownScreen = f->screen;
  run.shownDac = f->dac;
  std::array<std::uint32_t, 256> colour;
  for (int c = 0; c < 256; ++c) {
    const std::uint8_t* d = &f->dac[3 * c];
    colour[c] = pc::dacTo8Bits(d[0]) | pc::dacTo8Bits(d[1]) << 8 | pc::dacTo8Bits(d[2]) << 16 | 0xFF000000u;
  }
  for (int i = 0; i < pc::kScreenBytes; ++i) {
    const std::uint32_t rgba = colour[f->screen[i]];
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&rgba), 4, &run.rgba[4 * i]);
  }
  return static_cast<double>(f->number);
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* retrace_rgba() { return Current().rgba.data(); }
// Whether the frame retrace_draw gave last changed what retrace_rgba holds.
EMSCRIPTEN_KEEPALIVE int retrace_changed() { return Current().changed ? 1 : 0; }
// The frame just drawn as the machine had it, its 64,000 colour indices and 768 DAC values:
// to be read at once, before the show runs on and lets the frame go.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* retrace_drawn_screen() { return Current().drawn->screen.data(); }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* retrace_drawn_dac() { return Current().drawn->dac.data(); }

}  // extern "C"
