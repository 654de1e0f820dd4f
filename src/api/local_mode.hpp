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
#include "providers/account/account.hpp"

namespace api {

// True when the store's current account is exactly "geraet".
bool is_local_mode(const offline::OfflineStore& store);

// The external account ("ext:…") a request names: the first `account` pair of
// its query, else the `accountId` of a JMAP batch. The body as JSON is taken
// only when no object of it repeats a key (null otherwise).
std::optional<std::string> external_account_of(std::string_view path_with_query, const nlohmann::json* body);
std::optional<std::string> external_account_of(std::string_view path_with_query, std::span<const std::uint8_t> body);

// The owner's external accounts by the number after "ext:" (an optional "+"
// allowed; ids whose rest is no unsigned 64-bit number sort last), equal
// numbers by id text. The first is the default external account.
std::vector<providers::account::Account> external_accounts_sorted(offline::OfflineStore& store);

// The path with its query's `account` pairs replaced by one `account` = id at
// the end; the other pairs keep their order and are encoded again.
std::string set_account_query(std::string_view path_with_query, std::string_view account_id);

// The request rewritten for the default external account: (new path with
// query, new body). A JMAP batch gets that `accountId`, an upload or blob
// path that `account` in its query; other paths, a body that is no JSON
// object or an owner without external accounts give nothing.
std::optional<std::pair<std::string, std::vector<std::uint8_t>>> retarget_request(offline::OfflineStore& store,
                                                                                  std::string_view path,
                                                                                  std::string_view path_with_query,
                                                                                  std::span<const std::uint8_t> body);

// The external accounts of device-only mode, the default one first.
std::vector<providers::account::Account> external_accounts_sorted(offline::OfflineStore& store);

// 401 {"error":"device_revoked","host":…} for a revoked device.
LocalReply answer_revoked(State& state);

}  // namespace api
