/*
 * Fills the response cache with message bodies ahead of the page's own requests. The router's
 * follow-up passes each "/api/jmap" answer with status 200 to prefetch_hook, which either keeps
 * the request as the template in the State or turns a list answer into a PrefetchRun for a
 * blocking job. That job, prefetch_task, builds one request body per id and sends it through the
 * gate. The hook takes the flag prefetch_running and the task gives it back; while it stays set,
 * no further task starts.
 */
#include "outbox/prefetch.hpp"

#include <mutex>
#include <thread>
#include <utility>

#include "api/local_mode.hpp"
#include "api/router.hpp"
#include "gate/gate.hpp"
#include "offline/cache.hpp"
#include "offline/store.hpp"
#include "runtime/runtime.hpp"

namespace outbox {

using api::Call;
using api::Exchange;
using api::PrefetchTemplate;
using api::State;
using nlohmann::json;

namespace {

// A value that is no boolean counts as not set; the type check comes first because get<bool>()
// throws on other types.
bool flag_set(const json& arguments, const char* name) {
  const auto it = arguments.find(name);
  return it != arguments.end() && it->is_boolean() && it->get<bool>();
}

// The ids of the first "Email/query" response of a list answer that has an
// `ids` array; nothing when the answer holds none.
std::optional<std::vector<std::string>> listed_ids(std::span<const std::uint8_t> answer_body) {
  // Parsing without exceptions: a broken body gives a discarded value, which the object check
  // below turns away.
  const json answer = json::parse(answer_body.begin(), answer_body.end(), nullptr, false);
  if (!answer.is_object()) return std::nullopt;
  const auto responses = answer.find("methodResponses");
  if (responses == answer.end() || !responses->is_array()) return std::nullopt;
  for (const json& response : *responses) {
    if (!response.is_array() || response.size() < 2 || !response[0].is_string() ||
        response[0].get_ref<const std::string&>() != "Email/query" || !response[1].is_object()) {
      continue;
    }
    const auto ids = response[1].find("ids");
    if (ids == response[1].end() || !ids->is_array()) continue;
    return first_ids(*ids, prefetch_list_limit);
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> first_ids(const json& ids, std::size_t limit) {
  std::vector<std::string> out;
  if (!ids.is_array()) return out;
  // The limit counts positions, not texts: ["a", 7, "b"] with limit 2 gives just "a".
  for (std::size_t i = 0; i < ids.size() && i < limit; ++i) {
    if (ids[i].is_string()) out.push_back(ids[i].get<std::string>());
  }
  return out;
}

std::optional<std::string> template_id(const std::vector<json>& calls) {
  for (const json& call : calls) {
    if (!call.is_array() || call.empty() || !call[0].is_string() ||
        call[0].get_ref<const std::string&>() != "Email/get") {
      continue;
    }
    if (call.size() < 2) return std::nullopt;
    const json& arguments = call[1];
    // A batch may hold an "Email/get" for list fields before the one for the body, so the search
    // goes on past it.
    if (!arguments.is_object() ||
        !(flag_set(arguments, "fetchHTMLBodyValues") || flag_set(arguments, "fetchAllBodyValues"))) {
      continue;
    }
    const auto ids = arguments.find("ids");
    if (ids == arguments.end() || !ids->is_array()) return std::nullopt;
    if (ids->size() != 1) continue;
    if (!(*ids)[0].is_string()) return std::nullopt;
    return (*ids)[0].get<std::string>();
  }
  return std::nullopt;
}

std::vector<std::uint8_t> prefetch_body(const PrefetchTemplate& kept, std::string_view id) {
  // The quotes are part of the pattern, so the id M1 is searched as "M1" in quotes and does not
  // hit inside "M12".
  const std::string pattern = json(kept.message_id).dump();
  const std::string replacement = json(std::string(id)).dump();
  const std::string_view body(reinterpret_cast<const char*>(kept.body.data()), kept.body.size());
  std::vector<std::uint8_t> out;
  out.reserve(body.size());
  std::size_t at = 0;
  for (std::size_t found = body.find(pattern); found != std::string_view::npos; found = body.find(pattern, at)) {
    out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(at),
               body.begin() + static_cast<std::ptrdiff_t>(found));
    out.insert(out.end(), replacement.begin(), replacement.end());
    // Goes on behind the match in the source body, so a replacement that contains the pattern is
    // not replaced again.
    at = found + pattern.size();
  }
  out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(at), body.end());
  return out;
}

void prefetch_task(State& state, const PrefetchRun& run) {
  gate::Gate& gate = *state.gate;
  if (state.switch_counter.load() == 0 && gate.session_epoch.load() == run.start_epoch) {
    for (const std::string& id : run.ids) {
      // Read again for each id, since the account can change during a request or a pause.
      if (offline::current_account(*state.store) != run.account) break;
      const std::vector<std::uint8_t> body = prefetch_body(run.kept, id);
      // The key covers the finished body, so the page's later request finds the answer only if its
      // body has the same bytes.
      const std::string key = api::request_key("POST", "/api/jmap", body);
      // A failing lookup counts as no row: the message is fetched.
      if (offline::cache_has(*state.store, run.account, key)) continue;
      gate::GateRequest request;
      request.expected_epoch = run.start_epoch;
      request.method = "POST";
      request.path = "/api/jmap";
      request.headers = run.headers;
      request.body = body;
      const util::Result<gate::GateResponse> answer = gate::send_via_gate(gate, request);
      // One failure ends the whole run instead of trying the remaining ids; nothing is stored for
      // this one.
      if (!answer || answer.value().status != 200) break;
      offline::cache_put(*state.store, run.account, key,
                         offline::CachedAnswer{answer.value().status, answer.value().headers, answer.value().body});
      std::this_thread::sleep_for(prefetch_pause);
    }
  }
  state.prefetch_running.store(false);
}

void prefetch_hook(State& state, const Call& call, const Exchange& exchange) {
  if (api::external_account_of("/api/jmap", call.strict_json()) || api::is_local_mode(*state.store)) return;
  if (std::optional<std::string> id = template_id(api::jmap_calls(call.json()))) {
    PrefetchTemplate kept{std::move(*id), std::vector<std::uint8_t>(call.body().begin(), call.body().end())};
    state.prefetch_template.with([&](std::optional<PrefetchTemplate>& slot) { slot = std::move(kept); });
    return;
  }
  std::optional<std::vector<std::string>> ids = listed_ids(exchange.reply.body);
  if (!ids || ids->empty()) return;
  // The job outlives this call and needs its own share of the State. This comes before the flag is
  // taken, so returning here leaves nothing to undo.
  std::shared_ptr<State> shared = state.weak_from_this().lock();
  if (!shared) return;
  // Test and set in one step, so two list answers handled at the same time cannot both start a
  // task.
  if (state.prefetch_running.exchange(true)) return;
  std::optional<PrefetchTemplate> kept =
      state.prefetch_template.with([](const std::optional<PrefetchTemplate>& slot) { return slot; });
  if (!kept) {
    // The flag is already taken here and no task will run to clear it.
    state.prefetch_running.store(false);
    return;
  }
  PrefetchRun run{call.headers, exchange.account, exchange.start_epoch, std::move(*ids), std::move(*kept)};
  runtime::spawn_blocking([shared = std::move(shared), run = std::move(run)] { prefetch_task(*shared, run); });
}

void register_prefetch() {
  static std::once_flag once;
  std::call_once(once, [] {
    api::add_follow_up(api::FollowUpWhen::answered, api::Step::prefetch, api::Route{"POST", "/api/jmap"},
                       [](State& state, const Call& call, Exchange& exchange) {
                         if (exchange.reply.status == 200) prefetch_hook(state, call, exchange);
                         return api::Then::go_on;
                       });
  });
}

}  // namespace outbox
