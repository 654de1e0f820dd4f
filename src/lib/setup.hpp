#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/state.hpp"

namespace platform {
class App;
}

namespace lib {

// Runs once when the event loop is ready: builds the store, the gateway and
// the shared state, installs the desktop shell, creates the hidden main
// window on the page's mail view and hands the launch arguments to the page.
// Gives the failure text when start-up cannot go on.
std::optional<std::string> setup(platform::App& app);

// The shared state, once the setup step has built it (the first one stays);
// nothing before.
std::shared_ptr<api::State> shared_state();

// Queues launch requests for the page and signals it.
void queue_launch_requests(api::State& state, std::vector<nlohmann::json> requests);

}  // namespace lib
