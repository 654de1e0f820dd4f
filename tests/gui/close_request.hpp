#pragma once
// A close request as a window manager sends it (WM_DELETE_WINDOW), for gui
// tests that have no window manager under Xvfb. Include it after every other
// header: the macros of Xlib (None, Bool, Status) clash with many.
#include <gtest/gtest.h>

#include <memory>

#include <X11/Xlib.h>

namespace gui_test {

inline void request_close(unsigned long window) {
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_TRUE(display);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display.get(), window, False, NoEventMask, &event);
  XFlush(display.get());
}

}  // namespace gui_test
