#pragma once
// The server commands: which server the installation uses (/app/server),
// looking one up from an e-mail address (/app/server/find), testing one
// (/app/server/check) and making one the installation's server
// (/app/server/use). Each answers status 200 with a JSON object.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "api/reply.hpp"
#include "api/state.hpp"
#include "server/url.hpp"

namespace commands {

api::LocalReply run_server(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_server_find(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_server_check(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_server_use(api::State& state, std::span<const std::uint8_t> body);
// /app/local/use: device-only mode when device-only mailboxes exist (or the
// mode is already on): {"status":"ok"}, "unavailable" when a server session
// or the policy keeps it off, "none" without such mailboxes.
api::LocalReply run_local_use(api::State& state, std::span<const std::uint8_t> body);

// Where the lookup asks: the server that answers the central discovery
// request, and the autodiscovery addresses tried for a mail domain, in order.
struct DiscoveryPlaces {
  server::Url discovery_base;
  std::function<std::vector<server::Url>(std::string_view domain)> candidates;
};

// The built-in default server and the two autodiscovery hosts of the domain.
DiscoveryPlaces standard_discovery_places();
std::vector<server::Url> autodiscover_candidates(std::string_view domain);

// /app/server/find asking those places.
api::LocalReply find_server(api::State& state, std::span<const std::uint8_t> body, const DiscoveryPlaces& places);

}  // namespace commands
