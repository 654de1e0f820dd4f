#pragma once
#include <functional>

namespace platform {

// Runs the function on the main thread's event loop: at once when called
// there, else queued. Safe from any thread.
void on_main_thread(std::function<void()> function);

// Queues the function on the main loop, to run when nothing more urgent
// (input, drawing, answers for the web view) waits.
void when_idle(std::function<void()> function);

// Runs the function on the main loop after the delay.
void after(unsigned milliseconds, std::function<void()> function);

}  // namespace platform
