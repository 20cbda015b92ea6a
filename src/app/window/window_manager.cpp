// Xlib stays in this file: its macros (None, Bool, Status) would collide with other names.
#include "app/window/window_manager.h"

#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace window {

#if defined(SDL_VIDEO_DRIVER_X11)
namespace {

int IgnoreError(Display*, XErrorEvent*) { return 0; }

// The window named by a window property, if the property is there.
bool WindowProperty(Display* display, ::Window of, Atom property, ::Window& value) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, left = 0;
  unsigned char* data = nullptr;
  const bool read = XGetWindowProperty(display, of, property, 0, 1, False, XA_WINDOW, &type, &format, &items, &left, &data) == Success;
  const bool found = read && type == XA_WINDOW && format == 32 && items == 1 && data;
  if (found) value = *reinterpret_cast<::Window*>(data);
  if (data) XFree(data);
  return found;
}

}  // namespace
#endif

bool HasWindowManager(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info)) return true;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (info.subsystem == SDL_SYSWM_X11) {
    // A manager names its own check window on the root window, and again on that window
    // itself (a name left by one that has gone names nothing, or a window without it).
    // Asking a window that has gone is an error, which would end the program by default.
    Display* display = info.info.x11.display;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    ::Window wm = 0, again = 0;
    XSync(display, False);
    auto* previous = XSetErrorHandler(IgnoreError);
    const bool managed = check != 0 && WindowProperty(display, DefaultRootWindow(display), check, wm) &&
                         WindowProperty(display, wm, check, again) && again == wm;
    XSync(display, False);
    XSetErrorHandler(previous);
    return managed;
  }
#endif
  return true;  // Wayland and the others: the compositor is the manager
}

}  // namespace window
