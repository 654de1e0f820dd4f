/*
 * Fetches one resource of the signed-in user from Graph as JSON and reduces a category answer to
 * small color and name entries. graph_get turns an unusable exchange into a Failure with a text,
 * while graph_categories skips elements that do not fit and reports nothing. Neither keeps state
 * between calls.
 */
#include "providers/oauth/graph.hpp"

#include <chrono>
#include <string>

#include "net/http.hpp"
#include "util/json.hpp"

namespace providers::oauth {
namespace {

// Graph answers of a mailbox's settings are small; a stalled or endless
// answer ends the request.
const ::net::Settings graph_limits{std::chrono::seconds(10), std::chrono::seconds(30), "https", true,
                                   std::size_t{16} << 20};

}  // namespace

util::Result<nlohmann::json> graph_get(std::string_view host, std::string_view path, std::string_view access_token) {
  ::net::Client client(graph_limits);
  ::net::Request request;
  request.method = "GET";
  // The host brings its own scheme and the path comes without a leading slash: "messages" ends in
  // /v1.0/me/messages.
  request.url = std::string(host) + "/v1.0/me/" + std::string(path);
  request.lines = {"Authorization: Bearer " + std::string(access_token), "Accept: application/json"};
  const ::net::Exchange exchange = client.perform(std::move(request));
  if (!exchange.answered || exchange.error) {
    return util::Failure{exchange.error ? exchange.error->text : std::string("Graph")};
  }
  // Tested before status and JSON, so an oversized answer is named as such whatever its status.
  if (exchange.too_large) return util::Failure{"Graph-Antwort zu gross"};
  if (exchange.status < 200 || exchange.status > 299) {
    return util::Failure{"Graph verweigert (" + std::to_string(exchange.status) + ")"};
  }
  std::optional<nlohmann::json> answer = util::read_json(exchange.body, util::DuplicateKeys::last_wins);
  if (!answer) return util::Failure{"Graph-Antwort ist kein JSON"};
  return std::move(*answer);
}

std::vector<nlohmann::json> graph_categories(const nlohmann::json& value) {
  std::vector<nlohmann::json> categories;
  if (!value.is_array()) return categories;
  for (const nlohmann::json& element : value) {
    if (!element.is_object()) continue;
    const auto name = element.find("displayName");
    if (name == element.end() || !name->is_string()) continue;
    const auto color = element.find("color");
    // Pairs that start with a text become a JSON object: displayName "Work" with color 3 gives
    // color "" and name "Work".
    categories.push_back({{"color", color != element.end() && color->is_string() ? color->get<std::string>() : ""},
                          {"name", name->get<std::string>()}});
  }
  return categories;
}

}  // namespace providers::oauth
