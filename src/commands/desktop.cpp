/*
 * Answers the desktop and notification requests of the local interface. A command takes what it
 * needs from the body through lenient_body and the small field readers here, acts on the shell,
 * the offline store or the flags in the shared state, and builds a JSON reply. Only run_notify
 * reads its body strictly, through read_notice. The two permission queries can block, so they run
 * on a thread of their own while the command waits for the answer. Links pass through web_link
 * before the shell opens them.
 */
#include "commands/desktop.hpp"

#include <array>
#include <exception>
#include <future>
#include <memory>
#include <string_view>

#include "outbox/tasks.hpp"
#include "commands/channel.hpp"
#include "commands/dispatch.hpp"
#include "commands/link.hpp"
#include "commands/notice.hpp"
#include "offline/outbox.hpp"
#include "runtime/runtime.hpp"
#include "util/json.hpp"
#include "util/version.hpp"

namespace commands {
namespace {

using nlohmann::json;

constexpr std::string_view ok_body = R"({"ok":true})";
constexpr std::string_view bad_request_body = R"({"error":"bad_request"})";
constexpr std::string_view unknown_body = R"({"error":"unknown"})";
// Checked before the body is parsed. The compact request for the one known code takes 40 bytes, so
// 128 leaves room for white space.
constexpr std::size_t max_note_size = 128;
constexpr std::array<std::string_view, 1> known_notes = {"html-check-worker-unavailable"};

// The pointer leads into the given body, so the body must outlive it; callers keep the parsed
// request in a local variable. A member that holds JSON null still gives a pointer, unlike a
// missing one.
const json* field(const json& body, const char* key) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

// Keeps three cases apart: true, false and not given. Values such as 1 or "true" count as not
// given, so run_settings leaves that setting alone.
std::optional<bool> flag_field(const json& body, const char* key) {
  const json* value = field(body, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// Runs a desktop query that may block on a thread of its own and waits for
// it; the fallback answers when the query ends abnormally.
template <class T, class Query>
T on_blocking_thread(Query query, T fallback) {
  // Shared between this function and the task, so the promise stays valid for whichever of them
  // finishes last.
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> answer = promise->get_future();
  try {
    runtime::spawn_blocking([promise, query = std::move(query), fallback] {
      try {
        promise->set_value(query());
      } catch (...) {
        // The promise has to be fulfilled on this path too; otherwise the get() below would wait
        // without end.
        promise->set_value(fallback);
      }
    });
    return answer.get();
  } catch (...) {
    // Reached when the task cannot be started, so the caller gets an answer instead of an
    // exception.
    return fallback;
  }
}

json outbox_entry(const offline::OutboxEntry& entry) {
  json to = json::array();
  for (const auto& address : entry.to) to.push_back(address);
  return {{"created", entry.created}, {"error", entry.error ? json(*entry.error) : json(nullptr)},
          {"id", entry.id},           {"sending", entry.sending},
          {"subject", entry.subject}, {"to", std::move(to)}};
}

}  // namespace

// The flag is tested before the address is read. Without a configured server, run_open_link
// refuses a path such as "/mail", while absolute links still work.
std::optional<std::string> gate_server_url(gate::Gate& gate) {
  if (!gate.server_configured.load()) return std::nullopt;
  return server::url_text(gate::server_url(gate));
}

bool gate_has_session(gate::Gate& gate) { return gate::has_session(gate); }

api::LocalReply run_status(api::State& state, std::span<const std::uint8_t>) {
  const bool online = state.online.load();
  json outbox = json::array();
  for (const auto& entry : offline::outbox_list(*state.store)) outbox.push_back(outbox_entry(entry));
  return api::json_value_response(
      {{"online", online}, {"outbox", std::move(outbox)}, {"platform", "linux"}, {"version", util::program_version}});
}

api::LocalReply run_events(api::State& state, std::span<const std::uint8_t>) {
  // Starts as an array, so that no waiting events answer as [] and not as null.
  json events = json::array();
  for (auto& event : api::take_events(state)) events.push_back(std::move(event));
  return api::json_value_response(std::move(events));
}

api::LocalReply run_notify(api::State& state, std::span<const std::uint8_t> body) {
  util::Result<api::Notice> notice =
      read_notice(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  // The failure text of read_notice is dropped here; the caller learns only that the request was
  // bad.
  if (!notice) return api::json_response(400, bad_request_body);
  api::shell(state)->notify(std::move(notice).value());
  return api::json_response(200, ok_body);
}

// A body that is too large, is no JSON, has no text in "code" or names an unlisted code gets the
// same 400 reply. An accepted code is only acknowledged; nothing is stored.
api::LocalReply run_note(api::State&, std::span<const std::uint8_t> body) {
  if (body.size() > max_note_size) return api::json_response(400, unknown_body);
  const std::optional<std::string> code = text_field(lenient_body(body), "code");
  for (std::string_view known : known_notes) {
    if (code && *code == known) return api::json_response(200, ok_body);
  }
  return api::json_response(400, unknown_body);
}

// The badge is set on every call. {"count":3} shows 3, while a missing, negative or fractional
// count leaves the initial 0 in place.
api::LocalReply run_badge(api::State& state, std::span<const std::uint8_t> body) {
  std::uint32_t count = 0;
  const json request = lenient_body(body);
  if (const json* value = field(request, "count"); value != nullptr && value->is_number_unsigned()) {
    count = static_cast<std::uint32_t>(value->get<std::uint64_t>());
  }
  api::shell(state)->set_unread_badge(count);
  return api::json_response(200, ok_body);
}

// Serves as both setter and getter: each member is applied only when it is present with the right
// type, and the reply lists all settings. An empty body therefore changes nothing and just reads
// them.
api::LocalReply run_settings(api::State& state, std::span<const std::uint8_t> body) {
  const json request = lenient_body(body);
  std::shared_ptr<api::Shell> desktop = api::shell(state);
  if (std::optional<bool> autostart = flag_field(request, "autostart")) desktop->set_autostart(*autostart);
  if (std::optional<bool> background = flag_field(request, "background")) {
    // The running flag and the stored setting are written together; the reply below reads the
    // flag, not the store.
    state.background.store(*background);
    offline::put_setting(*state.store, "background", *background ? "1" : "0");
  }
  // True is the only value that acts. False is ignored, so this command cannot give the role of
  // default mail program back.
  if (flag_field(request, "defaultMail") == std::optional<bool>(true)) desktop->set_default_mail_app();
  if (std::optional<std::string> channel = text_field(request, "channel")) {
    // Normalised before it is stored: "vorab" stays, while a text such as "beta" is saved as
    // "stabil".
    offline::put_setting(*state.store, "channel", update_channel(*channel));
  }
  // Read back after the changes, so the reply shows what the desktop reports and not what was
  // asked for.
  const bool autostart = desktop->autostart_enabled();
  const bool background = state.background.load();
  const bool default_mail = desktop->is_default_mail_app();
  std::string channel = outbox::resolve_update_channel(state);
  return api::json_value_response({{"autostart", autostart},
                                   {"background", background},
                                   {"channel", std::move(channel)},
                                   {"defaultMail", default_mail},
                                   {"updatesOff", state.policy.disable_updates}});
}

api::LocalReply run_open_link(api::State& state, std::span<const std::uint8_t> body) {
  const std::optional<std::string> url = text_field(lenient_body(body), "url");
  if (!url) return api::json_response(400, bad_request_body);
  // web_link returns the serialised URL, and that text is opened, not the one from the request. A
  // null result covers other schemes and paths without a known server.
  const std::optional<std::string> link = web_link(*url, gate_server_url(*state.gate));
  if (!link) return api::json_response(400, bad_request_body);
  api::shell(state)->open_url(*link);
  return api::json_response(200, ok_body);
}

api::LocalReply run_revoked_seen(api::State& state, std::span<const std::uint8_t>) {
  state.device_revoked.store(false);
  // Taking the host out and testing it happen in one step under the guard. A second call finds
  // nothing and so answers "next" as false, even when a session exists.
  const bool had_host = state.revoked_host.with(
      [](std::optional<std::string>& host) { return std::exchange(host, std::nullopt).has_value(); });
  const bool next = had_host && gate_has_session(*state.gate);
  return api::json_value_response({{"next", next}, {"ok", true}});
}

api::LocalReply run_notifications_ask(api::State& state, std::span<const std::uint8_t>) {
  std::shared_ptr<api::Shell> desktop = api::shell(state);
  // The closure holds its own share of the shell, which keeps it alive while the other thread uses
  // it. A query that throws counts as not granted.
  const bool granted = on_blocking_thread<bool>([desktop] { return desktop->ask_notification_permission(); }, false);
  return api::json_value_response({{"granted", granted}});
}

api::LocalReply run_notifications_state(api::State& state, std::span<const std::uint8_t>) {
  std::shared_ptr<api::Shell> desktop = api::shell(state);
  std::string permission =
      on_blocking_thread<std::string>([desktop] { return desktop->notification_permission(); }, "unknown");
  return api::json_value_response({{"state", std::move(permission)}});
}

api::LocalReply run_notifications_settings(api::State& state, std::span<const std::uint8_t>) {
  api::shell(state)->open_notification_settings();
  return api::json_response(200, ok_body);
}

}  // namespace commands
