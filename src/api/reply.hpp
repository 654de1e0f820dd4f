#pragma once
// The local reply: the record in which every locally built answer leaves the
// router for the scheme handler.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace api {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct LocalReply {
  std::uint16_t status = 200;
  HeaderList headers;
  std::string body;
};

// A JSON reply with the two fixed headers: content-type application/json and
// cache-control no-store.
LocalReply json_response(std::uint16_t status, std::string_view body);

}  // namespace api
