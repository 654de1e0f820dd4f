#pragma once
// The local reply: the record in which every answer leaves the router for
// the scheme handler, and the builders of JSON replies.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace api {

struct LocalReply {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order given
  std::vector<std::uint8_t> body;
};

// JSON replies carry exactly two headers, in this order:
// content-type "application/json", then cache-control "no-store".
LocalReply json_response(std::uint16_t status, std::string_view body);
LocalReply json_response_bytes(std::uint16_t status, std::vector<std::uint8_t> body);
LocalReply json_ok(std::vector<std::uint8_t> body);
// Status 200; the value written as compact JSON.
LocalReply json_value_response(nlohmann::json value);

}  // namespace api
