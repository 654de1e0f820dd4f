#pragma once
// The offline answerer: the reply to a page call that did not reach the
// server, from local data only, and the response cache it answers from.

#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "api/reply.hpp"
#include "api/state.hpp"

namespace outbox {

// What the router knows of a call that did not reach the server.
struct OfflineCall {
  std::string account;
  std::string method;
  std::string path;
  api::HeaderList headers;
  std::span<const std::uint8_t> body;
  std::string request_key;
  bool read_only = false;
  std::string failure;
  // The body as JSON when the caller read it already (else read here).
  const nlohmann::json* body_json = nullptr;
};

// The reply to a call that did not reach the server, from local data only
// (outbox/offline_answer.cpp): a cached answer, the offline message list, a
// batch queued in the outbox, a local blob for an upload, or 503
// {"error":"offline"} (with the failure text as `detail` for a call that is
// not read-only). A batch or upload that cannot be stored is refused with
// the store's text as `detail`, never answered with ids of nothing. A batch
// whose failure shows that it may have reached the server
// (gate::may_have_arrived) is not queued but refused, its `detail` saying
// that the mail may have arrived.
api::LocalReply answer_offline(api::State& state, const OfflineCall& call);

// Puts the response cache's store of read-only answers and the offline
// answerer into the router's table (once per process).
void register_offline_answers();

}  // namespace outbox
