#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/scheme.hpp"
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

// Publishes the state once and runs what waited for it, on the calling
// thread (the main thread, once start-up built it).
void publish_state(const std::shared_ptr<api::State>& state);

// Hands a call of the page to the router. A call that comes before the
// state exists holds no worker while it waits (the keyring may ask the user
// for long): it goes on as a task of its own once the state is published.
void route_page_call(api::ApiCall call, api::ReplyTo done);

// One request of the page with its body as read: answered through
// `respond` (a page file at once, a call through route_page_call), or, when
// the body could not be read whole, failed through `fail` (the page's call
// fails as a network error; a shorter body never goes on as the whole).
void serve_page_request(std::string method, std::string uri, api::HeaderList headers,
                        std::optional<std::vector<std::uint8_t>> body, api::ReplyTo respond,
                        std::function<void(const std::string&)> fail);

// Runs the function with the shared state: at once when it exists, else on
// the main thread once it does.
void when_state(std::function<void(const std::shared_ptr<api::State>&)> function);

// Queues launch requests for the page and signals it.
void queue_launch_requests(api::State& state, std::vector<nlohmann::json> requests);

}  // namespace desktop
