#pragma once
// Keys pressed while a mail's frame has focus. The frame runs no script, so
// the page never hears of them; the window's web view sees them once the
// web engine has left them unused and hands them to the page as the event
// "key", for the mail view's shortcuts. Keys that reach the page's own
// elements are left alone.

#include <optional>
#include <string>

namespace platform {
class App;
}

namespace desktop {

// The DOM `key` of a GDK key value: the character of a printable key, the
// name of a key the shortcuts know ("Delete", "ArrowDown", …); none for
// modifier keys and keys without either.
std::optional<std::string> dom_key_of(unsigned keyval);

// Attaches the hand-over to the window's web view.
void attach_frame_keys(platform::App& app, const std::string& label);

}  // namespace desktop
