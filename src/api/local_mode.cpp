#include "api/local_mode.hpp"

#include "util/json.hpp"
#include "util/text.hpp"

namespace api {
namespace {

bool names_external(const std::string& id) { return id.size() >= 4 && id.compare(0, 4, "ext:") == 0; }

}  // namespace

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      pairs.emplace_back(util::form_decode(piece.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : util::form_decode(piece.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return pairs;
}

bool is_local_mode(const offline::OfflineStore& store) { return offline::current_account(store) == "geraet"; }

namespace {

// The `account` of the query when it names an external account.
std::optional<std::string> external_in_query(std::string_view path_with_query) {
  const auto question = path_with_query.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  for (const auto& [name, value] : form_pairs(path_with_query.substr(question + 1))) {
    if (name != "account") continue;
    if (names_external(value)) return value;
    break;
  }
  return std::nullopt;
}

bool is_jmap(std::string_view path_with_query) {
  return path_with_query.substr(0, path_with_query.find('?')) == "/api/jmap";
}

}  // namespace

std::optional<std::string> external_account_of(std::string_view path_with_query, const nlohmann::json* body) {
  if (auto account = external_in_query(path_with_query)) return account;
  if (!is_jmap(path_with_query) || body == nullptr || !body->is_object()) return std::nullopt;
  const auto id = body->find("accountId");
  if (id == body->end() || !id->is_string() || !names_external(id->get<std::string>())) return std::nullopt;
  return id->get<std::string>();
}

std::optional<std::string> external_account_of(std::string_view path_with_query, std::span<const std::uint8_t> body) {
  if (auto account = external_in_query(path_with_query)) return account;
  if (!is_jmap(path_with_query)) return std::nullopt;
  const auto value = util::read_json(body);
  return external_account_of(path_with_query, value ? &*value : nullptr);
}

std::optional<std::pair<std::string, std::vector<std::uint8_t>>> retarget_request(offline::OfflineStore&,
                                                                                  std::string_view,
                                                                                  std::string_view,
                                                                                  std::span<const std::uint8_t>) {
  return std::nullopt;
}

LocalReply answer_local(State&, std::string_view method, std::string_view path) {
  if (method == "POST" && path == "/api/logout") return json_response(200, R"({"next":null,"ok":true})");
  if (method == "PUT" && path == "/api/mail-settings") return json_response(200, R"({"ok":true})");
  if (method == "GET") {
    if (path == "/api/accounts") return json_response(200, R"({"accounts":[],"sendOnBehalfOf":[]})");
    if (path == "/api/directory") return json_response(200, R"({"people":[]})");
    // Without any external account the bootstrap has no user to name.
    if (path == "/api/app/bootstrap") return json_response(401, R"({"error":"no_server"})");
    if (path == "/api/mail-settings") {
      return json_response(200, R"({"adminForward":null,"rule":[],"vacation":null})");
    }
    if (path == "/api/session/switch") return json_response(200, R"({"accounts":[]})");
  }
  return json_response(404, R"({"error":"local"})");
}

LocalReply answer_revoked(State& state) {
  const auto host = state.revoked_host.with([](const std::optional<std::string>& h) { return h; });
  return json_response(401, util::write_json({{"error", "device_revoked"},
                                              {"host", host ? nlohmann::json(*host) : nlohmann::json(nullptr)}}));
}

}  // namespace api
