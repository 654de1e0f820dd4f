/*
 * Builds the router's JSON replies, giving each the same two headers through json_headers.
 */
#include "api/reply.hpp"

#include "util/json.hpp"

namespace api {
namespace {

std::vector<std::pair<std::string, std::string>> json_headers() {
  return {{"content-type", "application/json"}, {"cache-control", "no-store"}};
}

}  // namespace

LocalReply json_response(std::uint16_t status, std::string_view body) {
  return LocalReply{status, json_headers(), std::vector<std::uint8_t>(body.begin(), body.end())};
}

LocalReply json_response_bytes(std::uint16_t status, std::vector<std::uint8_t> body) {
  return LocalReply{status, json_headers(), std::move(body)};
}

LocalReply json_ok(std::vector<std::uint8_t> body) { return json_response_bytes(200, std::move(body)); }

LocalReply json_value_response(nlohmann::json value) {
  const std::string text = util::write_json(value);
  // Drops the JSON tree once its text exists, before json_response copies that text into the body,
  // so a large answer is not held in three forms at once.
  value = nullptr;
  return json_response(200, text);
}

}  // namespace api
