#pragma once
// The handlers of the program's web-view windows: the first showing and the
// closing of the main window, the navigation decision and the hand-over of
// links to the system browser.

#include <memory>
#include <string>
#include <string_view>

#include "api/state.hpp"

namespace platform {
class App;
}

namespace desktop {

// Loads the URL in the window's web view on the main thread; a window that
// is gone by then is left alone. Returns at once.
void request_navigation(platform::App& app, const std::string& label, std::string url);

// Hands an http or https URL to the desktop's default browser on a thread of
// its own; any other scheme is dropped. Returns at once.
void open_external_link(platform::App& app, std::string_view url);

// Shows and focuses the window the first time in the process; every later
// call does nothing.
void show_main_window_once(platform::App& app, const std::string& label);

// Main window: hide instead of closing while the setting "background" is on
// (or while the shared state is still being built).
void attach_main_window_close(platform::App& app);

// Asks the navigation decision before every top-level navigation of the
// window's web view and carries its steps out; a navigation that comes before
// the shared state waits for it.
void attach_navigation(platform::App& app, const std::string& label);

// The main window's answer to the page's requests for new windows: message
// windows ("mail-1", "mail-2", … for app paths under "/window/"), built
// related to the asking view so the web engine loads the page into them;
// every other request goes to the external link opener. A message window
// itself sends every request there and opens none.
void attach_new_windows(platform::App& app, const std::string& label);

// Clears the adding-account flag and switches back to a pending return
// session.
void restore_return_session(api::State& state);

}  // namespace desktop
