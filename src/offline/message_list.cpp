/*
 * Answers message searches and JMAP list calls from cached server answers alone. The search walks
 * the account's cache rows under the connection lock, opens each sealed frame and copies matching
 * Email objects until the hit limit or the row limit is reached. The list step sorts those copies
 * by date and drops repeated ids; the answer step wraps the result as a JMAP response without
 * touching the store.
 */
#include "offline/message_list.hpp"

#include <algorithm>
#include <set>

#include "offline/connection.hpp"
#include "offline/sealed.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace offline {
namespace {

// A cheap text test that spares the JSON parser other cached bodies. It needs methodResponses as
// the very first member, with no blank before it.
constexpr std::string_view jmap_answer_prefix = R"({"methodResponses)";

bool field_matches(const nlohmann::json& email, const char* member, std::string_view text) {
  const auto field = email.find(member);
  if (field == email.end()) return false;
  return util::unicode_lower(util::write_json(*field)).find(text) != std::string::npos;
}

bool is_hit(const nlohmann::json& email, std::string_view text) {
  if (!email.is_object()) return false;
  for (const char* member : {"subject", "from", "to", "preview"}) {
    if (field_matches(email, member, text)) return true;
  }
  return false;
}

// Adds the hits of one cached answer; false once the hits are complete.
bool collect_hits(const Bytes& frame, std::string_view text, std::vector<nlohmann::json>& hits) {
  const std::optional<FrameParts> parts = split_frame(frame);
  // True here and below means go on: a row that is no usable answer must not end the search.
  if (!parts) return true;
  const std::string_view body = util::as_text(parts->body);
  if (!body.starts_with(jmap_answer_prefix)) return true;
  std::optional<nlohmann::json> answer = util::read_json(body, util::DuplicateKeys::last_wins);
  if (!answer || !answer->is_object()) return true;
  const auto responses = answer->find("methodResponses");
  if (responses == answer->end() || !responses->is_array()) return true;
  for (const nlohmann::json& response : *responses) {
    if (!response.is_array() || response.empty() || response[0] != "Email/get") continue;
    if (response.size() < 2 || !response[1].is_object()) continue;
    const auto list = response[1].find("list");
    if (list == response[1].end() || !list->is_array()) continue;
    for (const nlohmann::json& email : *list) {
      if (!is_hit(email, text)) continue;
      hits.push_back(email);
      // Copies of one message in several cached answers each count towards the limit, so the list
      // made unique later can hold fewer than 200.
      if (hits.size() >= max_offline_hits) return false;
    }
  }
  return true;
}

// A hit without a date gets the empty string, which sorts behind every real date in the descending
// order.
std::string received_at(const nlohmann::json& email) {
  const auto member = email.find("receivedAt");
  return member != email.end() && member->is_string() ? member->get<std::string>() : std::string();
}

nlohmann::json call_name(const nlohmann::json& call) {
  if (call.is_array() && !call.empty() && call[0].is_string()) return call[0];
  return "";
}

nlohmann::json call_id(const nlohmann::json& call) {
  if (call.is_array() && call.size() >= 3) return call[2];
  return nullptr;
}

}  // namespace

std::vector<nlohmann::json> search_cached_messages(OfflineStore& store, std::string_view text) {
  std::vector<nlohmann::json> hits;
  const std::string account = current_account(store);
  if (account.empty()) return hits;
  const std::string pattern = account + "|%";
  // The rows are opened and read while the connection is held, one at a
  // time, so at most one answer is in memory besides the hits.
  locked_connection(store).with([&](Connection& connection) {
    std::optional<Statement> query =
        Statement::prepare(connection, "select value from cache where key like ?1 order by at desc limit ?2",
                           {std::string_view(pattern), max_searched_rows});
    if (!query) return;
    SealedRows rows{std::move(*query)};
    while (std::optional<Bytes> frame = next_unsealed_row(rows)) {
      if (!collect_hits(*frame, text, hits)) break;
    }
  });
  return hits;
}

OfflineMessageList offline_message_list(OfflineStore& store, std::string_view text) {
  std::vector<nlohmann::json> hits = search_cached_messages(store, text);
  // std::string compares as unsigned bytes, a shorter equal prefix first.
  std::vector<std::pair<std::string, nlohmann::json*>> keyed;
  keyed.reserve(hits.size());
  // The keys point into hits, so hits must not grow or be reordered until the loop below has moved
  // the objects out.
  for (nlohmann::json& hit : hits) keyed.emplace_back(received_at(hit), &hit);
  // Equal dates keep the search order, so of two copies with the same date the one from the newer
  // cache row stands first and survives the id check.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  OfflineMessageList list;
  std::set<std::string> seen;
  for (auto& [key, hit] : keyed) {
    const auto id = hit->find("id");
    if (id == hit->end() || !id->is_string()) continue;
    std::string id_text = id->get<std::string>();
    if (!seen.insert(id_text).second) continue;
    list.ids.push_back(std::move(id_text));
    list.hits.push_back(std::move(*hit));
  }
  return list;
}

// The arguments of a call, such as filter or position, are not looked at: two Email/query calls in
// a batch get the same ids.
CachedAnswer offline_list_answer(const std::vector<nlohmann::json>& calls, const std::vector<nlohmann::json>& hits,
                                 const std::vector<std::string>& ids) {
  nlohmann::json responses = nlohmann::json::array();
  for (const nlohmann::json& call : calls) {
    nlohmann::json name = call_name(call);
    nlohmann::json object = {{"accountId", "offline"}};
    if (name == "Email/query") {
      object["canCalculateChanges"] = false;
      object["ids"] = ids;
      object["position"] = 0;
      object["queryState"] = "offline";
      object["total"] = ids.size();
    } else if (name == "Email/get") {
      object["list"] = hits;
      object["notFound"] = nlohmann::json::array();
      object["state"] = "offline";
    }
    // Entries follow the call order and carry the call's own id, so the caller can match them; a
    // call without an id gets null.
    responses.push_back(nlohmann::json::array({std::move(name), std::move(object), call_id(call)}));
  }
  const std::string body = util::write_json({{"methodResponses", std::move(responses)}});
  return CachedAnswer{200,
                      {{"content-type", "application/json"}, {"cache-control", "no-store"}},
                      std::vector<std::uint8_t>(body.begin(), body.end())};
}

}  // namespace offline
