#pragma once
// The download handler of every web view of the program: a download goes
// into the desktop's download folder under a safe name that nothing there
// has yet (refused when there is no folder or no free name; never written
// over a file), and once it has finished well the file manager shows it.

namespace platform {
class App;
}

namespace desktop {

// Attaches the handler to the web context, so the main window and every
// message window download through it. Main thread.
void attach_downloads(platform::App& app);

}  // namespace desktop
