#include "host_x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <utility>
#include <vector>

namespace {

// SDL may unmap and make its window again while a test looks: a window gone between the
// listing and the look is simply not there, where Xlib's own handler would end the test.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Calls act on each top-level window with the title; how many there were.
template <typename F>
int ForEachWindow(const std::string& display, const std::string& title, F act) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return 0;
  XSetErrorHandler(IgnoreXError);
  int found = 0;
  ::Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      char* name = nullptr;
      if (XFetchName(d, children[i], &name) && name) {
        if (title == name) {
          ++found;
          act(d, children[i]);
        }
        XFree(name);
      }
    }
    if (children) XFree(children);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return found;
}

}  // namespace

bool X11HasWindow(const std::string& display, const std::string& title) {
  return ForEachWindow(display, title, [](Display*, ::Window) {}) > 0;
}

bool X11CloseWindow(const std::string& display, const std::string& title) {
  return ForEachWindow(display, title, [](Display* d, ::Window w) {
           XEvent e{};
           e.xclient.type = ClientMessage;
           e.xclient.window = w;
           e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
           e.xclient.format = 32;
           e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
           e.xclient.data.l[1] = CurrentTime;
           XSendEvent(d, w, False, NoEventMask, &e);
         }) > 0;
}

bool X11PressKey(const std::string& display, const std::string& title, const std::string& key, bool shift) {
  return ForEachWindow(display, title, [&](Display* d, ::Window w) {
           const KeyCode shiftCode = XKeysymToKeycode(d, XStringToKeysym("Shift_L"));
           const KeyCode keyCode = XKeysymToKeycode(d, XStringToKeysym(key.c_str()));
           // SDL follows Shift by its own key events, not by the state an event carries.
           std::vector<std::pair<int, KeyCode>> events = {{KeyPress, keyCode}, {KeyRelease, keyCode}};
           if (shift) {
             events.insert(events.begin(), {KeyPress, shiftCode});
             events.push_back({KeyRelease, shiftCode});
           }
           for (auto [type, code] : events) {
             XEvent e{};
             e.xkey.type = type;
             e.xkey.display = d;
             e.xkey.window = w;
             e.xkey.root = DefaultRootWindow(d);
             e.xkey.time = CurrentTime;
             e.xkey.same_screen = True;
             e.xkey.keycode = code;
             e.xkey.state = shift ? ShiftMask : 0;
             XSendEvent(d, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
           }
         }) > 0;
}
