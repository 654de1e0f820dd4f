#pragma once
// Device-only mode as the router sees it: the test for the mode, the test
// whether a request names an external account, and the local answers.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/reply.hpp"
#include "api/state.hpp"

namespace api {

// True when the store's current account is exactly "geraet".
bool is_local_mode(const offline::OfflineStore& store);

// The external account ("ext:…") a request names: the first `account` pair of
// its query, else the `accountId` of a JMAP batch. The body as JSON is taken
// only when no object of it repeats a key (null otherwise).
std::optional<std::string> external_account_of(std::string_view path_with_query, const nlohmann::json* body);
std::optional<std::string> external_account_of(std::string_view path_with_query, std::span<const std::uint8_t> body);

// The request rewritten for the default external account: (new path with
// query, new body). Gives nothing while the owner has no external account,
// which is always so until the bridge's accounts can be read.
std::optional<std::pair<std::string, std::vector<std::uint8_t>>> retarget_request(
    offline::OfflineStore& store, std::string_view path, std::string_view path_with_query,
    std::span<const std::uint8_t> body);

// Local answers for the server paths the page needs in device-only mode.
LocalReply answer_local(State& state, std::string_view method, std::string_view path);

// 401 {"error":"device_revoked","host":…} for a revoked device.
LocalReply answer_revoked(State& state);

// Form-encoded pairs ("+" as blank, percent escapes decoded), in order.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

}  // namespace api
