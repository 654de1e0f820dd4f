#pragma once
// Pointer and keyboard input as the X server delivers it from a real device
// (the XTEST extension), for gui tests whose input must take the desktop's
// own path into the program rather than WebDriver's. Include it after every
// other header: the macros of Xlib (None, Bool, Status) clash with many.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace gui_test {

using XDisplay = std::unique_ptr<Display, int (*)(Display*)>;

// Moves the pointer to the screen point and clicks the first button there.
inline void x_click_at(int x, int y) {
  XDisplay display(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_TRUE(display);
  XTestFakeMotionEvent(display.get(), -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display.get(), 1, True, CurrentTime);
  XTestFakeButtonEvent(display.get(), 1, False, CurrentTime);
  XFlush(display.get());
}

// Presses the first button at one screen point, moves the pointer to another
// in small steps, as a hand does, and releases it there.
inline void x_drag(int from_x, int from_y, int to_x, int to_y) {
  XDisplay display(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_TRUE(display);
  XTestFakeMotionEvent(display.get(), -1, from_x, from_y, CurrentTime);
  XTestFakeButtonEvent(display.get(), 1, True, CurrentTime);
  XFlush(display.get());
  constexpr int steps = 12;
  for (int i = 1; i <= steps; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    XTestFakeMotionEvent(display.get(), -1, from_x + (to_x - from_x) * i / steps, from_y + (to_y - from_y) * i / steps,
                         CurrentTime);
    XFlush(display.get());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  XTestFakeButtonEvent(display.get(), 1, False, CurrentTime);
  XFlush(display.get());
}

// Presses and releases the key of the keysym ("j", "Delete", …).
inline void x_press_key(const char* keysym) {
  XDisplay display(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_TRUE(display);
  const KeyCode code = XKeysymToKeycode(display.get(), XStringToKeysym(keysym));
  ASSERT_NE(code, 0) << keysym;
  XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
  XTestFakeKeyEvent(display.get(), code, False, CurrentTime);
  XFlush(display.get());
}

}  // namespace gui_test
