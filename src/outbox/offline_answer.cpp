// The offline answerer: the reply to a page request that did not reach the
// server, from local data only (the response cache, the offline message
// list, the outbox, local blobs) or a refusal with status 503.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "outbox/offline_answer.hpp"

#include <mutex>

#include "api/router.hpp"
#include "api/routes.hpp"
#include "gate/gate.hpp"
#include "offline/blobs.hpp"
#include "offline/cache.hpp"
#include "offline/message_list.hpp"
#include "offline/outbox.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace outbox {

using api::add_follow_up;
using api::Call;
using api::Exchange;
using api::FollowUpWhen;
using api::jmap_calls;
using api::json_response;
using api::json_value_response;
using api::LocalReply;
using api::Route;
using api::State;
using api::Step;
using api::Then;

namespace {

using nlohmann::json;

// The refusal without a detail, for read-only calls that no local data can answer and for imports
// that are not kept.
LocalReply refused() { return json_response(503, R"({"error":"offline"})"); }

// The detail for a batch with EmailSubmission/set that may have reached the server, so that the
// user looks before sending it twice.
constexpr std::string_view mail_may_have_arrived =
    "Die Verbindung brach ab – die Mail ist vielleicht schon angekommen. Bitte im Ordner Gesendet prüfen.";

// The text is cut to 120 code points, not bytes, so that no UTF-8 sequence is split.
LocalReply refused_with(const std::string& detail) {
  return json_response(503, util::write_json({{"detail", util::first_code_points(detail, 120)}, {"error", "offline"}}));
}

// A JMAP call is an array of name, arguments and call id. The pointer leads into the call and is
// valid while that call lives; null means that the name is missing or not a string.
const std::string* call_name(const json& call) {
  if (!call.is_array() || call.empty() || !call[0].is_string()) return nullptr;
  return &call[0].get_ref<const std::string&>();
}

// A malformed call matches no name, so searches pass over it.
bool named(const json& call, std::string_view name) {
  const std::string* found = call_name(call);
  return found && *found == name;
}

// May be of any JSON type; argument() checks that it is an object.
const json* call_arguments(const json& call) {
  if (!call.is_array() || call.size() < 2) return nullptr;
  return &call[1];
}

// Goes back in the response, where it lets the page pair the response with its call; null when the
// call has none.
json call_id(const json& call) { return call.is_array() && call.size() >= 3 ? call[2] : json(nullptr); }

// The member of the call's arguments, when they are an object holding it.
const json* argument(const json& call, const char* member) {
  const json* arguments = call_arguments(call);
  if (!arguments || !arguments->is_object()) return nullptr;
  const auto it = arguments->find(member);
  return it == arguments->end() ? nullptr : &*it;
}

// Prefers the JSON that the caller has already read and parses the bytes when there is none.
std::vector<json> batch_calls(const OfflineCall& call) {
  return call.body_json != nullptr ? jmap_calls(call.body_json) : jmap_calls(call.body);
}

// Answers with an empty list and reports the requested ids as not found: ids ["a"] give list []
// and notFound ["a"]. The caller has checked that each call is an EmailSubmission/get, and the
// dereference of call_name relies on that.
LocalReply submission_list_answer(const std::vector<json>& calls) {
  json responses = json::array();
  for (const json& call : calls) {
    const json* ids = argument(call, "ids");
    responses.push_back(
        json::array({*call_name(call),
                     {{"accountId", "offline"}, {"list", json::array()}, {"notFound", ids ? *ids : json::array()}},
                     call_id(call)}));
  }
  return json_value_response({{"methodResponses", std::move(responses)}});
}

// Answers a stored batch as if the server had carried it out, with made-up ids: row 7 and creation
// key m1 give offline-7-m1. The replay looks for the quoted offline- prefix in a waiting batch
// before it applies the id map, so a change of this form must be made there too.
LocalReply queued_answer(const std::vector<json>& calls, std::int64_t row) {
  json responses = json::array();
  for (const json& call : calls) {
    json created = json::object();
    if (const json* create = argument(call, "create"); create && create->is_object()) {
      for (const auto& [key, value] : create->items()) {
        const std::string queued = "offline-" + std::to_string(row) + "-" + key;
        // One string serves as email, blob and thread id, since the server has assigned none yet.
        created[key] = {{"blobId", queued}, {"id", queued}, {"size", 0}, {"threadId", queued}};
      }
    }
    json updated = json::object();
    if (const json* update = argument(call, "update"); update && update->is_object()) {
      // In JMAP, null here means updated, with no further properties to report.
      for (const auto& [key, value] : update->items()) updated[key] = nullptr;
    }
    // The requested ids are reported as destroyed although the deletion still waits in the outbox.
    const json* destroy = argument(call, "destroy");
    const std::string* name = call_name(call);
    responses.push_back(json::array({name ? *name : std::string(),
                                     {{"accountId", "offline"},
                                      {"created", std::move(created)},
                                      {"destroyed", destroy ? *destroy : json::array()},
                                      {"updated", std::move(updated)}},
                                     call_id(call)}));
  }
  return json_value_response({{"methodResponses", std::move(responses)}});
}

LocalReply answer_read_only(State& state, const OfflineCall& call) {
  // The cache is asked first, whatever the path; a call without an account skips it.
  if (!call.account.empty()) {
    if (std::optional<offline::CachedAnswer> cached =
            offline::cache_get(*state.store, call.account, call.request_key)) {
      LocalReply reply{cached->status, std::move(cached->headers), std::move(cached->body)};
      // Lets the page tell this reply from a live one.
      reply.headers.emplace_back("x-quelmar-offline", "1");
      return reply;
    }
  }
  if (call.path != "/api/jmap") return refused();
  const std::vector<json> calls = batch_calls(call);
  // all_of is true for an empty batch, hence the test for empty first.
  if (!calls.empty() &&
      std::all_of(calls.begin(), calls.end(), [](const json& c) { return named(c, "EmailSubmission/get"); })) {
    return submission_list_answer(calls);
  }
  // The first Email/query supplies the search text for the whole batch. Without a text filter the
  // batch is refused, not answered with an unfiltered list.
  const auto query = std::find_if(calls.begin(), calls.end(), [](const json& c) { return named(c, "Email/query"); });
  if (query == calls.end()) return refused();
  const json* filter = argument(*query, "filter");
  if (!filter || !filter->is_object()) return refused();
  const auto text = filter->find("text");
  if (text == filter->end() || !text->is_string()) return refused();
  const offline::OfflineMessageList list =
      offline::offline_message_list(*state.store, util::unicode_lower(text->get_ref<const std::string&>()));
  offline::CachedAnswer answer = offline::offline_list_answer(calls, list.hits, list.ids);
  return LocalReply{answer.status, std::move(answer.headers), std::move(answer.body)};
}

}  // namespace

// Read-only calls branch off first, so a POST to /api/jmap that merely reads is not queued.
LocalReply answer_offline(State& state, const OfflineCall& call) {
  if (call.read_only) return answer_read_only(state, call);

  if (call.method == "POST" && call.path == "/api/jmap") {
    const std::vector<json> calls = batch_calls(call);
    const auto has = [&](std::string_view name) {
      return std::any_of(calls.begin(), calls.end(), [&](const json& c) { return named(c, name); });
    };
    // An import without a submission is not kept for later: no outbox row is written, so the blobs
    // its body refers to are released before the refusal.
    if (has("Email/import") && !has("EmailSubmission/set")) {
      offline::release_request_blobs(*state.store, call.body);
      return refused();
    }
    // A batch that may have reached the server is not queued: sent again
    // later, it could go twice. The page learns that it may have arrived.
    if (gate::may_have_arrived(call.failure)) {
      // The mail warning is for batches that submit; others get the failure text itself.
      return refused_with(has("EmailSubmission/set") ? std::string(mail_may_have_arrived) : call.failure);
    }
    // The body is stored as it came, not the parsed calls. This must precede the answer, whose ids
    // contain the row number.
    const util::Result<std::int64_t> row = offline::queue_outbox_request(*state.store, call.account, call.body);
    // Without a row there is nothing the queued ids could name: the page
    // learns that the batch was not kept.
    if (!row) return refused_with(row.failure());
    return queued_answer(calls, row.value());
  }

  // The content is kept on this device and its reference handed out as blobId. A queued batch can
  // name it; for a batch bound for the user's server, the replay uploads the blob and puts the
  // server's id in its place.
  if (call.method == "POST" && call.path == "/api/upload") {
    std::string kind = "application/octet-stream";
    // Header names are compared without regard to case; the first match wins, and without one the
    // generic binary type stays.
    for (const auto& [name, value] : call.headers) {
      if (util::ascii_equal_ignoring_case(name, "content-type")) {
        kind = value;
        break;
      }
    }
    const util::Result<std::string> reference = offline::put_blob(*state.store, kind, call.body);
    if (!reference) return refused_with(reference.failure());
    return json_value_response({{"blobId", reference.value()}, {"size", call.body.size()}, {"type", kind}});
  }

  // Other changing calls are not queued: the page learns why they failed.
  return refused_with(call.failure);
}

void register_offline_answers() {
  static std::once_flag once;
  std::call_once(once, [] {
    const auto store_read_only = [](State& state, const Call&, Exchange& x) {
      // Limited to status 200, so that an error does not replace an earlier good answer. The
      // account and request key stored with it are the pair that answer_read_only looks up.
      if (x.read_only && x.reply.status == 200 && !x.cached) {
        offline::cache_put(*state.store, x.account, x.request_key,
                           offline::CachedAnswer{x.reply.status, x.reply.headers, x.reply.body});
      }
      return Then::go_on;
    };
    const Route every{"", "/", true};
    // The same callback serves both outcomes, so the answer to a moved call is stored too.
    add_follow_up(FollowUpWhen::answered, Step::cache, every, store_read_only);
    add_follow_up(FollowUpWhen::moved, Step::cache, every, store_read_only);
    add_follow_up(FollowUpWhen::failed, Step::offline, every, [](State& state, const Call& call, Exchange& x) {
      // Filled by position: several members of OfflineCall are strings, so a changed order there
      // could still compile and mix them up. When call.json() is null, batch_calls parses the
      // body.
      x.reply = answer_offline(state, OfflineCall{x.account, call.method, call.path, call.headers, call.body(),
                                                  x.request_key, x.read_only, x.failure, call.json()});
      return Then::go_on;
    });
  });
}

}  // namespace outbox
