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

// Header pairs (name, value) in the order given.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct LocalReply {
  std::uint16_t status = 200;
  HeaderList headers;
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
