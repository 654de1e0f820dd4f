// The DOM key names the hand-over of a mail frame's keys gives the page.
#include "desktop/frame_keys.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct Case {
  unsigned keyval;
  std::optional<std::string> key;
};

TEST(FrameKeys, NamesKeysAsTheDomDoes) {
  const Case cases[] = {
      {GDK_KEY_j, "j"},
      {GDK_KEY_J, "J"},
      {GDK_KEY_numbersign, "#"},
      {GDK_KEY_3, "3"},
      {GDK_KEY_adiaeresis, "ä"},
      {GDK_KEY_Delete, "Delete"},
      {GDK_KEY_KP_Delete, "Delete"},
      {GDK_KEY_BackSpace, "Backspace"},
      {GDK_KEY_Insert, "Insert"},
      {GDK_KEY_Down, "ArrowDown"},
      {GDK_KEY_KP_Up, "ArrowUp"},
      {GDK_KEY_Escape, "Escape"},
      {GDK_KEY_Return, "Enter"},
      {GDK_KEY_space, " "},
      {GDK_KEY_ISO_Left_Tab, "Tab"},
      {GDK_KEY_Shift_L, std::nullopt},
      {GDK_KEY_Control_R, std::nullopt},
      {GDK_KEY_Alt_L, std::nullopt},
      {GDK_KEY_Super_L, std::nullopt},
      {GDK_KEY_F5, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(desktop::dom_key_of(c.keyval), c.key) << c.keyval;
}

}  // namespace
