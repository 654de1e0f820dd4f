#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/state.hpp"

namespace platform {
class App;
}

namespace desktop {

// Starts building the store, the gateway and the shared state on a thread of
// its own (the first instance's early start, before the web context).
void start_state_early();

// Runs once when the event loop is ready: creates the hidden main window on
// the page's mail view with the policy's GPU choice, without waiting for the
// rest of the state. Once the state is built it installs the desktop shell,
// starts the background work, publishes the state, titles the window and
// hands the launch arguments to the page; the desktop entry and the tray
// follow when the event loop is idle. A store that cannot be opened ends the
// process. Gives the failure text when start-up cannot go on.
std::optional<std::string> setup(platform::App& app);

// The shared state, once the setup step has built it (the first one stays);
// nothing before.
std::shared_ptr<api::State> shared_state();

// The shared state; waits (blocking the caller) until it exists.
std::shared_ptr<api::State> wait_for_state();

// Runs the function with the shared state: at once when it exists, else on
// the main thread once it does.
void when_state(std::function<void(const std::shared_ptr<api::State>&)> function);

// Queues launch requests for the page and signals it.
void queue_launch_requests(api::State& state, std::vector<nlohmann::json> requests);

}  // namespace desktop
