#pragma once
// The answers of device-only mode: the server paths the page needs, answered
// from local data when a call cannot go to an account of another provider.

#include <string_view>

#include "api/reply.hpp"
#include "api/state.hpp"

namespace session {

// Local answers for the server paths the page needs in device-only mode;
// 404 {"error":"local"} for every other.
api::LocalReply answer_local(api::State& state, std::string_view method, std::string_view path);

}  // namespace session
