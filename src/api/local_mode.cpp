/*
 * Decides whether a request belongs to an external account and rewrites requests that should go to
 * the default one. The account is looked for in the query first and then, for a JMAP batch, in the
 * body. Rewriting takes the first account of a numeric sort and puts its id in the place where
 * that lookup finds it: the body for a batch, the query for uploads and blobs.
 */
#include "api/local_mode.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "offline/accounts.hpp"
#include "server/url.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace api {
namespace {

// The bare prefix "ext:" counts too; whether such an account exists is not checked here.
bool names_external(const std::string& id) { return id.size() >= 4 && id.compare(0, 4, "ext:") == 0; }

}  // namespace

bool is_local_mode(const offline::OfflineStore& store) { return offline::current_account(store) == "geraet"; }

namespace {

// The `account` of the query when it names an external account.
std::optional<std::string> external_in_query(std::string_view path_with_query) {
  const auto question = path_with_query.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  for (const auto& [name, value] : util::form_pairs(path_with_query.substr(question + 1))) {
    // Only the first `account` pair decides: "account=me&account=ext:2" names no external account,
    // because the loop stops at "me".
    if (name != "account") continue;
    if (names_external(value)) return value;
    break;
  }
  return std::nullopt;
}

bool is_jmap(std::string_view path_with_query) {
  // Without a "?" find gives npos, and substr then takes the whole text.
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
  // The query and the path are tested before the body is parsed, so large uploads and other calls
  // do not pay for JSON reading.
  if (auto account = external_in_query(path_with_query)) return account;
  if (!is_jmap(path_with_query)) return std::nullopt;
  const auto value = util::read_json(body);
  // Unreadable JSON is passed as null, which the other overload treats as naming no account.
  return external_account_of(path_with_query, value ? &*value : nullptr);
}

namespace {

// The number after "ext:", or the largest number when the rest is not one.
std::uint64_t account_number(std::string_view id) {
  constexpr std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
  // The min keeps substr from throwing on an id shorter than four characters; its rest is then
  // empty and it sorts last.
  std::string_view rest = id.substr(std::min<std::size_t>(id.size(), 4));
  // from_chars does not accept a leading "+", so one is removed: "ext:+7" gives 7.
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return last;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // The whole rest must be a number. "ext:12a" stops at the "a" and a value beyond 64 bits reports
  // an error, so both sort last.
  if (error != std::errc() || end != rest.data() + rest.size()) return last;
  return value;
}

}  // namespace

std::vector<providers::account::Account> external_accounts_sorted(offline::OfflineStore& store) {
  std::vector<providers::account::Account> accounts = providers::account::load_ext_accounts(store);
  std::stable_sort(accounts.begin(), accounts.end(),
                   [](const providers::account::Account& a, const providers::account::Account& b) {
                     // Comparing numbers puts "ext:2" before "ext:10", which text order would
                     // reverse. "ext:07" and "ext:7" are both 7, so their text decides and
                     // "ext:07" comes first.
                     const std::uint64_t left = account_number(a.id);
                     const std::uint64_t right = account_number(b.id);
                     if (left != right) return left < right;
                     return a.id < b.id;
                   });
  return accounts;
}

std::string set_account_query(std::string_view path_with_query, std::string_view account_id) {
  const auto question = path_with_query.find('?');
  std::string out(path_with_query.substr(0, question));
  std::string query;
  if (question != std::string_view::npos) {
    for (const auto& [name, value] : util::form_pairs(path_with_query.substr(question + 1))) {
      if (name == "account") continue;
      // Each kept pair ends in "&", so the account can be appended directly.
      // "/api/upload?name=a&account=ext:1" keeps "name=a&" and gets the new account after it;
      // without a query the result is just "?account=" and the encoded id.
      query += server::form_encode(name) + "=" + server::form_encode(value) + "&";
    }
  }
  return out + "?" + query + "account=" + server::form_encode(account_id);
}

std::optional<std::pair<std::string, std::vector<std::uint8_t>>> retarget_request(offline::OfflineStore& store,
                                                                                  std::string_view path,
                                                                                  std::string_view path_with_query,
                                                                                  std::span<const std::uint8_t> body) {
  const std::vector<providers::account::Account> accounts = external_accounts_sorted(store);
  if (accounts.empty()) return std::nullopt;
  // Refers into `accounts`, which must stay alive and unchanged until the request is built.
  const std::string& id = accounts.front().id;
  if (path == "/api/jmap") {
    std::optional<nlohmann::json> batch = util::read_json(body);
    if (!batch || !batch->is_object()) return std::nullopt;
    (*batch)["accountId"] = id;
    // The batch is written out again from the parsed value, so its spacing may differ from the
    // body received; the path and query stay as they were.
    const std::string text = util::write_json(*batch);
    return std::make_pair(std::string(path_with_query), std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  if (path == "/api/upload" || path.starts_with("/api/blob/")) {
    return std::make_pair(set_account_query(path_with_query, id), std::vector<std::uint8_t>(body.begin(), body.end()));
  }
  return std::nullopt;
}

LocalReply answer_revoked(State& state) {
  // Copies the host out of the guarded slot, so the reply is built outside the callback. It is
  // null when no other server took over and none was noted before.
  const auto host = state.revoked_host.with([](const std::optional<std::string>& h) { return h; });
  return json_response(401, util::write_json({{"error", "device_revoked"},
                                              {"host", host ? nlohmann::json(*host) : nlohmann::json(nullptr)}}));
}

}  // namespace api
