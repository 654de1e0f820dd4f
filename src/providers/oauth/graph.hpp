#pragma once
// Reading the signed-in user's resources from Microsoft Graph with the
// access token of a sign-in.

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace providers::oauth {

// GET of host + "/v1.0/me/" + path with "Authorization: Bearer <token>",
// within a time limit. Only a 2xx answer with a JSON body is a value: a
// refusal (an expired token, a missing permission) is a failure like a
// transport failure or a body that is no JSON.
util::Result<nlohmann::json> graph_get(std::string_view host, std::string_view path, std::string_view access_token);

// The category entries {"color","name"} of a category answer's `value`
// array: elements with a `displayName` text, `color` when it is a text, else
// empty; no array gives none.
std::vector<nlohmann::json> graph_categories(const nlohmann::json& value);

}  // namespace providers::oauth
