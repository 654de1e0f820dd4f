/*
 * Carries a request for an external account to that account's session and brings back a reply. The
 * blocking entry wraps the asynchronous one, which finds or creates the session and queues a job
 * on it; the job picks upload, blob or batch by path. A reply with a status, even 404, counts as a
 * value, while a Failure carries only text. Requests of one account share its session state and
 * rely on the queue running them one after another.
 */
#include "providers/jmap/router.hpp"

#include <future>
#include <memory>

#include "providers/account/account.hpp"
#include "providers/account/session.hpp"
#include "providers/jmap/blobs.hpp"
#include "providers/jmap/executor.hpp"
#include "offline/blobs.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace providers::jmap {
namespace {

using nlohmann::json;

gate::GateResponse json_reply(std::uint16_t status, const std::string& body) {
  gate::GateResponse response;
  response.status = status;
  response.headers = {{"content-type", "application/json"}, {"cache-control", "no-store"}};
  response.body.assign(body.begin(), body.end());
  return response;
}

// The type is the first Content-Type header, its name compared without regard to case, or
// application/octet-stream when there is none.
ExtOutcome upload(offline::OfflineStore& store, const ExtRequest& request) {
  std::string kind = "application/octet-stream";
  for (const auto& [name, value] : request.headers) {
    if (util::ascii_equal_ignoring_case(name, "content-type")) {
      kind = value;
      break;
    }
  }
  auto reference = offline::put_blob(store, kind, request.body);
  // A row that was not written yields no reference.
  if (!reference) return util::Failure{reference.failure()};
  return json_reply(200,
                    util::write_json({{"blobId", reference.value()}, {"size", request.body.size()}, {"type", kind}}));
}

ExtOutcome batch(offline::OfflineStore& store, providers::account::ExtSession& session, const ExtRequest& request) {
  // A body that does not parse, is no object or has no calls array leaves the list empty; the
  // batch then runs with zero calls instead of being refused.
  const auto body = util::read_json(request.body, util::DuplicateKeys::last_wins);
  std::vector<json> calls;
  if (body && body->is_object() && body->contains("calls") && (*body)["calls"].is_array()) {
    calls.assign((*body)["calls"].begin(), (*body)["calls"].end());
  }
  BatchOutcome outcome = jmap_ext_execute(calls, store, session);
  if (auto* responses = std::get_if<json>(&outcome)) {
    gate::GateResponse reply = json_reply(200, util::write_json({{"methodResponses", std::move(*responses)}}));
    // Without an open connection after the batch, every answer came from the
    // session's tables or the device's store: it says nothing about the
    // server (the executor checks a kept connection with NOOP first).
    if (!session.imap) reply.headers.emplace_back(no_server_header, "1");
    return reply;
  }
  // The connection is dropped without LOGOUT: it may be what failed.
  session.imap.reset();
  if (auto* failed = std::get_if<BatchFailed>(&outcome)) return util::Failure{failed->text};
  // A refused sign-in is answered with status 200, not as a Failure: the reason travels as a JMAP
  // error under the id of the first call. A first call [name, arguments, "c0"] gives ["error",
  // {...}, "c0"]; without a third element the id is null.
  const std::string& reason = std::get<SignInRefused>(outcome).text;
  const json call_id = !calls.empty() && calls[0].is_array() && calls[0].size() >= 3 ? calls[0][2] : json(nullptr);
  const json error = {{"description", sign_in_refused_text(session.account, reason)}, {"type", "serverFail"}};
  return json_reply(200,
                    util::write_json({{"methodResponses", json::array({json::array({"error", error, call_id})})}}));
}

}  // namespace

ExtOutcome serve_ext_request(offline::OfflineStore& store, providers::account::ExtSession& session,
                             const ExtRequest& request) {
  // Without a "?" find gives npos, and substr then takes the whole uri.
  const std::string_view path = std::string_view(request.uri).substr(0, request.uri.find('?'));
  if (request.method == "POST" && path == "/api/upload") return upload(store, request);
  if (path.size() >= 10 && path.starts_with("/api/blob/")) return serve_blob(store, session, request.uri);
  if (path == "/api/jmap") return batch(store, session, request);
  return json_reply(404, R"({"error":"not_found"})");
}

void route_ext_api_async(providers::account::Bridge& bridge, std::string_view account_id, ExtRequest request,
                         std::function<void(ExtOutcome)> done) {
  const std::optional<providers::account::Account> account =
      providers::account::find_ext_account(*bridge.store, account_id);
  if (!account) {
    // Here done runs on the calling thread, before this function returns.
    done(util::Failure{account_gone});
    return;
  }
  std::shared_ptr<providers::account::ExtSession> session;
  {
    const std::lock_guard<std::mutex> guard(bridge.sessions_lock);
    std::shared_ptr<providers::account::ExtSession>& slot = bridge.sessions[std::string(account_id)];
    if (!slot) slot = std::make_shared<providers::account::ExtSession>(*account);
    session = slot;
  }
  // The reference has to be taken before session moves into the job, because the pointer is null
  // afterwards. The job's own pointer keeps the session alive while it runs.
  providers::account::SerialQueue& queue = session->queue;
  queue.post([store = bridge.store, session = std::move(session), request = std::move(request),
              done = std::move(done)]() mutable { done(serve_ext_request(*store, *session, request)); });
}

ExtOutcome route_ext_api(providers::account::Bridge& bridge, std::string_view account_id, std::string_view method,
                         std::string_view path_with_query, const gate::Headers& headers,
                         std::span<const std::uint8_t> body) {
  // std::function needs a copyable callable and a promise can only be moved, hence the shared
  // pointer. Calling this from the session's own queue thread would deadlock: the awaited job
  // would sit behind the one that waits.
  auto promise = std::make_shared<std::promise<ExtOutcome>>();
  std::future<ExtOutcome> future = promise->get_future();
  route_ext_api_async(bridge, account_id,
                      ExtRequest{std::string(method), std::string(path_with_query), headers,
                                 std::vector<std::uint8_t>(body.begin(), body.end())},
                      [promise](ExtOutcome outcome) { promise->set_value(std::move(outcome)); });
  return future.get();
}

}  // namespace providers::jmap
