#include "outbox/outbox_replay.hpp"

#include <array>
#include <mutex>
#include <utility>
#include <vector>

#include "providers/jmap/router.hpp"
#include "session/servers.hpp"
#include "offline/accounts.hpp"
#include "offline/blobs.hpp"
#include "offline/outbox.hpp"
#include "sending/reply_error.hpp"
#include "util/hex.hpp"
#include "util/json.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace outbox {

using api::Notice;
using api::OutboxPost;
using api::SessionAccount;
using api::shell;
using api::State;

namespace {

// One replay pass at a time in the process, whoever starts it.
std::mutex replay_running;

// This process's token in the in-flight record: 128 random bits as hex.
const std::string& this_run() {
  static const std::string token = [] {
    std::array<std::uint8_t, 16> bits{};
    util::fill_random(bits);
    return util::encode_hex(bits);
  }();
  return token;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A form name or value as UTF-8, invalid bytes repaired.
std::string form_decode(std::string_view text) { return util::utf8_lossy(util::form_decode(text)); }

std::string percent_encode(std::string_view text) {
  std::string out;
  util::append_percent_encoded(out, text, util::url_unreserved);
  return out;
}

// "/api/upload", with the row's own "account" query pair when it has one.
std::string upload_path(std::string_view row_path) {
  const std::size_t question = row_path.find('?');
  if (question == std::string_view::npos) return "/api/upload";
  std::string_view query = row_path.substr(question + 1);
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t equals = pair.find('=');
    const std::string_view name = pair.substr(0, equals);
    if (form_decode(name) == "account") {
      const std::string_view value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
      // Encoded again, so that the value stays one value of one pair.
      return "/api/upload?account=" + percent_encode(form_decode(value));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return "/api/upload";
}

// (creation key, server id) of every created object of the answer.
std::vector<std::pair<std::string, std::string>> created_ids(std::span<const std::uint8_t> answer) {
  std::vector<std::pair<std::string, std::string>> created;
  const std::optional<nlohmann::json> value = util::read_json(answer, util::DuplicateKeys::last_wins);
  if (!value || !value->is_object()) return created;
  const auto responses = value->find("methodResponses");
  if (responses == value->end() || !responses->is_array()) return created;
  for (const auto& response : *responses) {
    if (!response.is_array() || response.size() < 2 || !response[1].is_object()) continue;
    const auto made = response[1].find("created");
    if (made == response[1].end() || !made->is_object()) continue;
    for (const auto& [key, object] : made->items()) {
      if (!object.is_object()) continue;
      if (auto id = object.find("id"); id != object.end() && id->is_string()) {
        created.emplace_back(key, id->get<std::string>());
      }
    }
  }
  return created;
}

enum class Step { next_row, stop };

}  // namespace

void outbox_notice(State& state) {
  if (offline::count_sending(*state.store) == 0) return;
  if (state.outbox_notice_shown.exchange(true)) return;
  std::string title = "Anmeldung abgelaufen";
  std::string body = "Wartende Mails gehen erst nach der Anmeldung hinaus.";
  if (std::optional<std::string> setting = offline::get_setting(*state.store, "outbox_notice")) {
    const std::optional<nlohmann::json> value = util::read_json(*setting, util::DuplicateKeys::last_wins);
    if (value && value->is_object()) {
      if (auto it = value->find("title"); it != value->end() && it->is_string()) title = it->get<std::string>();
      if (auto it = value->find("body"); it != value->end() && it->is_string()) body = it->get<std::string>();
    }
  }
  shell(state)->notify(Notice{"outbox-signin", std::move(title), std::move(body), false, "", ""});
}

namespace {

// Tells the user that a row's batch may have reached the server without the
// answer coming back, so that they check the sent folder before sending it
// again or deleting it.
void interrupted_notice(State& state) {
  shell(state)->notify(Notice{"outbox-interrupted", "Versand unterbrochen",
                              "Eine Mail ist vielleicht schon angekommen. Bitte im Ordner Gesendet prüfen und sie "
                              "im Postausgang erneut senden oder löschen.",
                              false, "", ""});
}

// Settles a record of a post whose end nobody saw; the caller holds
// replay_running. False when nothing may be sent now.
bool settle(State& state) {
  const offline::Settled settled = offline::settle_in_flight(*state.store);
  if (settled == offline::Settled::interrupted) interrupted_notice(state);
  return settled != offline::Settled::refused;
}

// One pass; the caller holds replay_running.
std::int64_t replay_pass(State& state) {
  const SessionAccount session = state.session_account.with([](const SessionAccount& held) { return held; });
  if (session.account_key.empty()) return 0;
  const std::uint64_t epoch = session.session_epoch;
  std::int64_t sent = 0;

  // A record found now was left by a post whose end this pass cannot know:
  // normally a run that ended (killed, crashed, power gone) while the batch
  // was on its way; within this run only when the store refused to drop it or
  // to delete the sent row. The server may have the mail, so the row is not
  // sent again on its own but waits, failed, for the user.
  if (!settle(state)) return 0;

  // One row: Step::stop ends the whole pass (no answer, signed out, or the
  // session account is no longer the one the pass began with).
  auto send_row = [&](const offline::PendingRow& row) -> Step {
    std::string text = util::utf8_lossy(util::as_text(row.body));
    if (text.find("\"offline-") != std::string::npos) offline::apply_id_map(*state.store, text);

    // A batch for another provider's mailbox (every batch in device-only
    // mode) goes to the bridge, which reads the row's attachments on this
    // device: none of them goes to the user's server.
    const bool attachments_stay = session::bypasses_server(state, row.path, as_bytes(text));
    const std::vector<std::string> refs = offline::blob_refs(text);
    for (const std::string& ref : refs) {
      std::optional<offline::LocalBlob> blob = offline::get_blob(*state.store, ref);
      if (!blob) {
        offline::set_outbox_error(*state.store, row.id, "Anhang fehlt");
        return Step::next_row;
      }
      if (attachments_stay) continue;
      // An upload whose answer was lost is made again on the next pass: a
      // second copy of an attachment sends nothing.
      const OutboxPost post(state, session);
      if (!post.admitted()) return Step::stop;
      auto uploaded =
          session::call_api(state, epoch, "POST", upload_path(row.path), {{"content-type", blob->kind}}, blob->content);
      if (!uploaded) return Step::stop;
      const gate::GateResponse& answer = uploaded.value();
      if (answer.status == 401) {
        outbox_notice(state);
        return Step::stop;
      }
      if (answer.status != 200) {
        offline::set_outbox_error(*state.store, row.id, "Hochladen: " + std::to_string(answer.status));
        return Step::next_row;
      }
      const std::optional<nlohmann::json> value = util::read_json(answer.body, util::DuplicateKeys::last_wins);
      if (!value || !value->is_object() || !value->contains("blobId") || !(*value)["blobId"].is_string()) {
        return Step::next_row;  // tried again on the next pass
      }
      // The local copy stays until the row is sent: should the batch fail,
      // the next pass uploads it again.
      util::replace_quoted(text, ref, (*value)["blobId"].get<std::string>());
    }

    util::Result<gate::GateResponse> posted = util::Failure{gate::session_changed};
    {
      const OutboxPost post(state, session);
      if (!post.admitted()) return Step::stop;
      // On disk before the batch leaves, and only while the row still waits:
      // a row deleted (or failed) meanwhile does not go.
      switch (offline::claim_outbox_row(*state.store, offline::InFlight{row.id, this_run()})) {
        case offline::Claim::claimed:
          break;
        case offline::Claim::gone:
          return Step::next_row;
        case offline::Claim::refused:
          return Step::stop;
      }
      posted =
          session::call_api(state, epoch, "POST", row.path, {{"content-type", "application/json"}}, as_bytes(text));
    }
    if (!posted) {
      if (posted.failure() == providers::jmap::account_gone) {
        // The mailbox was removed: its batch never left this device and
        // can never go; later rows go on.
        offline::set_outbox_error(*state.store, row.id, providers::jmap::account_gone);
        offline::clear_in_flight(*state.store);
        return Step::next_row;
      }
      if (gate::may_have_arrived(posted.failure())) {
        // The batch may have reached the server: it waits for the user.
        offline::set_outbox_error(*state.store, row.id, offline::interrupted_text);
        offline::clear_in_flight(*state.store);
        interrupted_notice(state);
        return Step::stop;
      }
      // The server cannot have taken it: the row waits for the next pass.
      offline::clear_in_flight(*state.store);
      return Step::stop;
    }
    const gate::GateResponse& answer = posted.value();
    if (answer.status == 401) {
      offline::clear_in_flight(*state.store);
      outbox_notice(state);
      return Step::stop;
    }
    if (answer.status != 200) {
      offline::set_outbox_error(*state.store, row.id, "Status " + std::to_string(answer.status));
      offline::clear_in_flight(*state.store);
      return Step::next_row;
    }
    if (std::optional<std::string> error = sending::jmap_reply_error(answer.body)) {
      offline::set_outbox_error(*state.store, row.id, *error);
      offline::clear_in_flight(*state.store);
      return Step::next_row;
    }
    // The record goes only once the row's deletion is stored. When the store
    // refuses the deletion, the record stays and the pass ends, so that the
    // next pass turns the sent row into a failed one instead of sending it
    // again.
    if (!offline::finish_sent_row(*state.store, row.id, created_ids(answer.body), refs)) {
      ++sent;
      state.outbox_notice_shown.store(false);
      return Step::stop;
    }
    offline::clear_in_flight(*state.store);
    ++sent;
    state.outbox_notice_shown.store(false);
    return Step::next_row;
  };

  for (const offline::PendingRow& row : offline::outbox_pending_rows(*state.store, session.account_key)) {
    if (send_row(row) == Step::stop) return sent;
  }
  if (offline::pending_outbox(*state.store).empty() && offline::outbox_list(*state.store).empty()) {
    offline::clear_id_map(*state.store);
  }
  return sent;
}

}  // namespace

std::int64_t replay_outbox(State& state) {
  std::lock_guard<std::mutex> one_pass(replay_running);
  return replay_pass(state);
}

void settle_interrupted_send(State& state) {
  std::lock_guard<std::mutex> one_pass(replay_running);
  settle(state);
}

std::int64_t retry_outbox_row(State& state, std::int64_t id) {
  std::lock_guard<std::mutex> one_pass(replay_running);
  // Sent again on purpose: a record that still names the row must not turn
  // it back into a failed one.
  if (const std::optional<offline::InFlight> record = offline::in_flight(*state.store); record && record->row == id) {
    offline::clear_in_flight(*state.store);
  }
  offline::clear_outbox_error(*state.store, id);
  return replay_pass(state);
}

}  // namespace outbox
