// The page's entry points: what its script calls (retrace_*), and what the host calls of
// the script (page_*). One run at a time; the last one stays until the next begins, so the
// page can still draw its last frames and read its text.
#include <emscripten.h>

#include <algorithm>
#include <array>
#include <optional>
#include <filesystem>
#include <memory>
#include <string>

#include "host/check/check.h"
#include "host/keys/pc_keys.h"
#include "host/run/run_show.h"
#include "host/stage/stage.h"
#include "host/view/marks.h"
#include "host/view/overlay.h"
#include "host/view/viewer.h"
#include "app/web/page_host.h"
#include "pc/vga.h"

EM_JS(void, page_play, (const float* samples, int frames),
      { Module.page.play(HEAPF32.subarray(samples >> 2, (samples >> 2) + 2 * frames)); });
EM_JS(double, page_played, (), { return Module.page.played(); });
EM_JS(double, page_heard, (), { return Module.page.heard(); });
EM_JS(void, page_flush, (), { if (Module.page.flush) Module.page.flush(); });
// The show waits for the display's next refresh, in the picture's own callback; a
// recording's page has its own turn to give (its encoders' queues drained).
EM_ASYNC_JS(void, page_next_refresh, (), {
  await (Module.page.next ? Module.page.next() : new Promise((resolve) => Module.page.nextRefresh(resolve)));
});
EM_JS(void, page_frame, (double number, const std::uint8_t* rgba, double soundAt),
      { Module.page.frame(number, HEAPU8.subarray(rgba, rgba + 256000), soundAt); });

namespace {

class BrowserSpeaker final : public web::Speaker {
 public:
  void play(const float* samples, std::size_t frames) override { page_play(samples, static_cast<int>(frames)); }
  double played() const override { return page_played(); }
  double heard() const override { return page_heard(); }
  void wait() override { page_next_refresh(); }
  void flush() override { page_flush(); }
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
  std::unique_ptr<web::PageOutlet> page;
  std::string text;  // what the page asked for last
  bool strict = false;  // the show's own rules to the letter
  bool calm = false;    // at most three flashes a second
  std::array<std::uint8_t, 4 * pc::kScreenBytes> rgba{};
  const web::ShownFrame* drawn = nullptr;  // until the show runs on
  // What rgba shows, and whether the last frame drawn changed it: a frame the same as the
  // one before (a still picture, the closing card) leaves the canvas as it is.
  std::array<std::uint8_t, pc::kScreenBytes> shownScreen{};
  std::array<std::uint8_t, 768> shownDac{};
  bool shownAny = false, changed = false;
  // The viewer: the same play state and seeks as the window's, on the same stage.
  std::unique_ptr<view::Viewer> viewer;
  std::unique_ptr<host::Stage> stage;
  std::optional<view::Mark> startAt;  // the page's address asked for it
  std::unique_ptr<view::Layer> layer;
  bool overlaid = false;             // rgba has the overlay over the frame
  bool recording = false;            // every frame to the page as it is made (retrace_recording)
  std::array<std::uint8_t, 4 * pc::kScreenBytes> madeRgba{};
};

// A frame's colour indices in the DAC's colours, RGBA.
void ToRgba(const web::ShownFrame& f, std::uint8_t* rgba) {
  std::array<std::uint32_t, 256> colour = host::PackedColours(f.dac, 0, 8, 16);  // bytes R, G, B, A
  if (!host::ShowsPicture(f.mode)) colour.fill(0xFF000000u);
  for (int i = 0; i < pc::kScreenBytes; ++i) {
    const std::uint32_t c = colour[f.pixels[i]];
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&c), 4, &rgba[4 * i]);
  }
}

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
  run.stage.reset();  // with the last run's show
  run.drawn = nullptr;
  run.shownAny = false;
  run.page = std::make_unique<web::PageOutlet>(run.speaker, rate);
  run.page->setCalm(run.calm);
  if (run.recording)
    run.page->made = [&run](const web::ShownFrame& f) {
      ToRgba(f, run.madeRgba.data());
      page_frame(static_cast<double>(f.number), run.madeRgba.data(), f.soundAt);
    };
  const host::ShowSetup setup = Setup(run.strict);
  run.viewer = std::make_unique<view::Viewer>(view::MapShow(setup));
  if (run.startAt)
    if (auto t = run.viewer->map().timeOf(*run.startAt)) run.viewer->seekTo(std::min(*t, run.viewer->map().end));
  run.startAt.reset();
  run.stage = std::make_unique<host::Stage>(*run.page, run.viewer.get());
  const pc::RunResult result = run.stage->run(setup, [&run] { return run.page->time(); });
  run.page->finish();
  run.text = host::LoadingFailure(result);
  return result.stopped ? -1 : result.exitCode;
}

// Every frame of the next runs to the page as it is made, in RGBA with its place in the
// sound (a recording: Module.page.frame), rather than drawn as it is heard.
EMSCRIPTEN_KEEPALIVE void retrace_recording(int on) { Current().recording = on != 0; }

// The show's own rules to the letter (1), or a person's song played in full (0), from the
// next check and run on.
EMSCRIPTEN_KEEPALIVE void retrace_strict(int on) { Current().strict = on != 0; }

// The calm mode (1) or not (0), at once and for the runs after.
EMSCRIPTEN_KEEPALIVE void retrace_calm(int on) {
  Run& run = Current();
  run.calm = on != 0;
  if (run.page && run.page->calm() != run.calm) run.page->setCalm(run.calm);
}

// After a run: why it ended while loading, or nothing.
EMSCRIPTEN_KEEPALIVE const char* retrace_failure() { return Current().text.c_str(); }

EMSCRIPTEN_KEEPALIVE const char* retrace_console() {
  Run& run = Current();
  return run.page ? run.page->consoleText().c_str() : "";
}

EMSCRIPTEN_KEEPALIVE int retrace_command(int command, int order, double seconds);

// Where the next run starts: seconds, or the start of an order when order >= 0.
EMSCRIPTEN_KEEPALIVE void retrace_start_at(double seconds, int order) { Current().startAt = view::Mark{seconds, order}; }

// A viewer's key by its USB HID usage and Shift (the window's keys): what it did, as bits
// (1 taken, 2 a seek, 4 a screenshot to take, 8 the level or pause changed, 16 a note to
// show: retrace_note); 0 for a key that goes to the show.
EMSCRIPTEN_KEEPALIVE int retrace_viewer_key(int usage, int shift) {
  if (Current().strict) return 0;  // every key the show's, as on the PC
  auto a = view::ActionForKey(usage, shift != 0);
  return a ? retrace_command(static_cast<int>(a->command), a->order, 0) : 0;
}

// The page's script names these by number.
static_assert(static_cast<int>(view::Command::Mute) == 17 && static_cast<int>(view::Command::Overlay) == 18);

// A viewer's command (view::Command by number) with its order or moment in seconds, as
// retrace_viewer_key says what it did.
EMSCRIPTEN_KEEPALIVE int retrace_command(int command, int order, double seconds) {
  Run& run = Current();
  if (!run.viewer || !run.stage || !run.stage->replay()->show() || command < 0 || command >= view::kCommandCount) return 0;
  const view::Action action{static_cast<view::Command>(command), order, pc::secondsToTime(std::max(0.0, seconds))};
  const std::uint64_t said = run.viewer->notesSaid();
  const view::Viewer::Effect e = run.stage->act(action);
  run.page->setPaused(run.viewer->paused());
  // Paused, no frame comes to draw it with: the overlay on or off shows at once.
  if (action.command == view::Command::Overlay && run.page) run.page->redraw();
  return 1 | (e.seek ? 2 : 0) | (e.screenshot ? 4 : 0) | (e.levelChanged ? 8 : 0) | (run.viewer->notesSaid() != said ? 16 : 0);
}

// The viewer's brief note after a command ("volume 50 %"), for the page to show.
EMSCRIPTEN_KEEPALIVE const char* retrace_note() { return Current().viewer ? Current().viewer->note().c_str() : ""; }

// The viewer's state for the page: paused, muted, the overlay, whole-number scaling as bits
// 0 to 3, the volume (0 to 10) from bit 8 on.
EMSCRIPTEN_KEEPALIVE int retrace_viewer_state() {
  const view::Viewer* v = Current().viewer.get();
  if (!v) return 10 << 8;
  return (v->paused() ? 1 : 0) | (v->muted() ? 2 : 0) | (v->overlay() ? 4 : 0) | (v->wholeScaling() ? 8 : 0) | v->volume() << 8;
}

// The loop between two moments in seconds (the page's address: ?loop=A-B).
EMSCRIPTEN_KEEPALIVE void retrace_loop(double from, double to) {
  if (Current().viewer && to > from && from >= 0) Current().viewer->setLoop(pc::secondsToTime(from), pc::secondsToTime(to));
}

// The loop's ends in seconds, -1 for an end not set.
EMSCRIPTEN_KEEPALIVE double retrace_loop_end(int which) {
  const view::Viewer* v = Current().viewer.get();
  const std::optional<pc::Time> t = !v ? std::nullopt : which == 0 ? v->loopFrom() : v->loopTo();
  return t ? pc::timeToSeconds(*t) : -1;
}

// Seconds: the frame drawn last, and the show's length.
EMSCRIPTEN_KEEPALIVE double retrace_position() {
  return Current().page ? pc::timeToSeconds(pc::Vga::frameStart(Current().page->shownFrame())) : 0;
}
EMSCRIPTEN_KEEPALIVE double retrace_length() {
  return Current().viewer ? pc::timeToSeconds(Current().viewer->map().end) : 0;
}

// Where each order starts in seconds, for the position bar: a negative number for one the
// show never plays, or past the last order.
EMSCRIPTEN_KEEPALIVE int retrace_orders() {
  return Current().viewer ? static_cast<int>(Current().viewer->map().orderStart.size()) : 0;
}
EMSCRIPTEN_KEEPALIVE double retrace_order_start(int order) {
  const view::Viewer* v = Current().viewer.get();
  if (!v || order < 0 || order >= static_cast<int>(v->map().orderStart.size())) return -1;
  const pc::Time t = v->map().orderStart[static_cast<std::size_t>(order)];
  return t == pc::kNever ? -1 : pc::timeToSeconds(t);
}

// The volume from the page's slider, 0 to 10.
EMSCRIPTEN_KEEPALIVE void retrace_volume(int volume) {
  if (Current().viewer) Current().viewer->setVolume(volume);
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
  if (!k || !run.stage) return 0;
  run.stage->press(*k);
  return 1;
}

// The newest frame heard `ahead` seconds from now (when the picture drawn now is seen), in
// RGBA at retrace_rgba(), and its number; -1 when that is already drawn.
EMSCRIPTEN_KEEPALIVE double retrace_draw(double ahead) {
  Run& run = Current();
  const web::ShownFrame* f = run.page ? run.page->frameToDraw(ahead) : nullptr;
  if (!f) return -1;
  run.drawn = f;
  // With the overlay (or just without it), every frame is drawn afresh.
  const bool overlay = run.viewer && run.viewer->overlay();
  run.changed = overlay || run.overlaid || !run.shownAny || f->pixels != run.shownScreen || f->dac != run.shownDac;
  run.overlaid = overlay;
  if (!run.changed) return static_cast<double>(f->number);
  run.shownAny = true;
  run.shownScreen = f->pixels;
  run.shownDac = f->dac;
  ToRgba(*f, run.rgba.data());
  // The overlay, drawn by the page over the picture as the window draws it (the page says
  // the rest in its own words).
  const view::Viewer* v = run.viewer.get();
  if (v && v->overlay()) {
    if (!run.layer) run.layer = std::make_unique<view::Layer>();
    view::DrawOverlay(*run.layer, &run.stage->scope(), {pc::Vga::frameStart(f->number), v->map().end, false, ""});
    view::BlendRgba(*run.layer, run.rgba.data());
  }
  return static_cast<double>(f->number);
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* retrace_rgba() { return Current().rgba.data(); }
// Whether the frame retrace_draw gave last changed what retrace_rgba holds.
EMSCRIPTEN_KEEPALIVE int retrace_changed() { return Current().changed ? 1 : 0; }
// The frame just drawn as the machine had it, its 64,000 colour indices and 768 DAC values:
// to be read at once, before the show runs on and lets the frame go.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* retrace_drawn_screen() { return Current().drawn->pixels.data(); }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* retrace_drawn_dac() { return Current().drawn->dac.data(); }

}  // extern "C"
