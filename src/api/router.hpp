#pragma once
// The router of the page's calls: who answers each call that passed the
// scheme handler — the local commands, the device-only answers, the external
// account bridge, the user's server through the gateway, or, when the server
// is out of reach, the offline answerer. Runs on the request's worker and
// blocks it while the gateway waits for the server.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/reply.hpp"
#include "api/scheme.hpp"
#include "api/state.hpp"

namespace api {

inline constexpr std::string_view no_server_body = R"({"error":"no_server"})";
inline constexpr std::string_view session_changed_body = R"({"error":"session_changed"})";

// The calls of a JMAP batch; empty when the body is no object with a `calls`
// array.
std::vector<nlohmann::json> jmap_calls(std::span<const std::uint8_t> body);
// Every call's name ends in "/get", "/query", "/changes", "/queryChanges" or
// "/parse", and there is at least one call.
bool is_read_only_jmap(std::span<const std::uint8_t> body);
// The body's `op` is one of the read-only workspace operations.
bool is_read_only_workspace(std::span<const std::uint8_t> body);
// GET anything, or a read-only POST to "/api/jmap" or "/api/workspace".
bool is_read_only(std::string_view method, std::string_view path, std::span<const std::uint8_t> body);
// SHA-256 over method, 0, path with query, 0, body: 64 lower-case hex digits.
std::string request_key(std::string_view method, std::string_view path_with_query, std::span<const std::uint8_t> body);

LocalReply route_api(State& state, const ApiCall& call);

}  // namespace api
