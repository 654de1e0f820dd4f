#pragma once
// The local commands: a POST to "/app/" followed by the command's name.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/reply.hpp"
#include "api/scheme.hpp"
#include "api/state.hpp"

namespace commands {

inline constexpr std::string_view not_found_body = R"({"error":"not_found"})";

// Chooses the command by method and path, exactly (byte for byte, no case
// folding, no trailing "/"), and runs it. Unknown commands and every other
// method answer 404 {"error":"not_found"}. Never fails: every outcome is a
// reply.
api::LocalReply dispatch(api::State& state, const api::ApiCall& call);
api::LocalReply dispatch(api::State& state, std::string_view method, std::string_view path,
                         std::span<const std::uint8_t> body);

// Puts the dispatch into the router's table for every call under "/app/"
// (once per process).
void register_routes();

// The names this build answers, in the order of the dispatch table.
std::span<const std::string_view> command_names();

// The request body as the commands read it: the one JSON value of the body,
// or null when it is empty or no JSON. Duplicate keys keep the last value.
nlohmann::json lenient_body(std::span<const std::uint8_t> body);

// A command's reply {"status":<status>}.
api::LocalReply status_reply(std::string_view status);
// The member of an object when it is a text; otherwise nothing.
std::optional<std::string> text_field(const nlohmann::json& body, const char* name);

}  // namespace commands
