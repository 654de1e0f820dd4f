#pragma once
// The session commands: the known accounts with their state
// (/app/session/list), making one active (/app/session/activate), signing an
// account out of a resting server (/app/session/signout), forgetting one
// (/app/session/forget) and preparing the sign-in of a further account
// (/app/session/add); and the query that decorates the server's sign-in page.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "api/reply.hpp"
#include "api/state.hpp"
#include "server/url.hpp"

namespace commands {

api::LocalReply run_session_list(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_session_activate(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_session_signout(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_session_forget(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_session_add(api::State& state, std::span<const std::uint8_t> body);

// The URL the web view is about to open: for the path exactly "/login" its
// query is replaced by the sign-in page's (app, weiteres or anderer,
// login_hint, ausgang); any other URL comes back unchanged.
server::Url login_page_query(const server::Url& url, std::string_view path, api::State& state);

// True when some known login of that server (trailing "/" ignored) has
// outbox rows.
bool outbox_rows_of_server(offline::OfflineStore& store, std::string_view server_text);

}  // namespace commands
