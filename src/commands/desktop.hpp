#pragma once
// The desktop and notification commands: status, events, notify, note,
// badge, settings, open-link, revoked-seen and the notification permission.
// Each takes the shared state and the request body and answers with status
// 200, except where a bad request is answered with 400.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "api/reply.hpp"
#include "api/state.hpp"

namespace commands {

api::LocalReply run_status(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_events(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_notify(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_note(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_badge(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_settings(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_open_link(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_revoked_seen(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_notifications_ask(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_notifications_state(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_notifications_settings(api::State& state, std::span<const std::uint8_t> body);

// The server address links by path are opened on, and whether the gateway
// holds session cookies. The gateway keeps neither yet: no server address
// and no cookies.
std::optional<std::string> gate_server_url(gate::Gate& gate);
bool gate_has_session(gate::Gate& gate);

}  // namespace commands
