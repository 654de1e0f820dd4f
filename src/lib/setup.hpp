#pragma once
#include "api/reply.hpp"
#include "api/scheme.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace platform {
class App;
}

namespace lib {

// Runs once when the event loop is ready: creates the hidden main window on
// the page's mail view and hands the launch arguments to the page. Gives the
// failure text when start-up cannot go on.
std::optional<std::string> setup(platform::App& app);

// The page's calls until the server side is configured: no server is known
// and no local command is available yet.
api::LocalReply route_api(const api::ApiCall& call);

// Queues launch requests for the page and signals it.
void queue_launch_requests(platform::App& app, std::vector<nlohmann::json> requests);

}  // namespace lib
