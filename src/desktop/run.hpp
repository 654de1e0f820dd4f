#pragma once
#include <string>
#include <vector>

namespace platform {
class App;
}

namespace desktop {

// Assembles the application (plugins, the private scheme, the setup step,
// the application context), runs the event loop and ends the process with
// its exit code. Never returns.
[[noreturn]] void run(int argc, char** argv);

// The running instance's side of a later start: brings the main window
// forward and turns the arguments into requests for the page.
void on_second_instance(platform::App& app, std::vector<std::string> args, std::string cwd);

// Shows the main window, unminimises it and gives it the focus; safe from any
// thread. Does nothing without a main window.
void focus_main_window(platform::App& app);

}  // namespace desktop
