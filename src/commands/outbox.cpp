/*
 * Lets the user send, retry or delete waiting mail and stores the outbox notice. Retry and delete
 * look for a row id in the body, and each treats a missing one differently; sending is left to the
 * outbox module, whose count goes into the reply.
 */
#include "commands/outbox.hpp"

#include <limits>
#include <optional>
#include <string>

#include "outbox/outbox_replay.hpp"
#include "commands/dispatch.hpp"
#include "offline/outbox.hpp"
#include "util/text.hpp"

namespace commands {
namespace {

// The body's `id` when it is a JSON integer within the signed 64-bit range.
std::optional<std::int64_t> row_id(std::span<const std::uint8_t> body) {
  const nlohmann::json value = lenient_body(body);
  if (!value.is_object()) return std::nullopt;
  const auto id = value.find("id");
  if (id == value.end()) return std::nullopt;
  // The JSON reader keeps negative integers as signed and the others as unsigned, so each kind is
  // handled apart.
  if (id->is_number_integer() && !id->is_number_unsigned()) return id->get<std::int64_t>();
  if (id->is_number_unsigned()) {
    const auto number = id->get<std::uint64_t>();
    // Guards the cast: 9223372036854775807 passes, one more gives no id.
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(number);
    }
  }
  return std::nullopt;
}

api::LocalReply sent_reply(std::int64_t sent) { return api::json_value_response({{"sent", sent}}); }

}  // namespace

api::LocalReply run_outbox_flush(api::State& state, std::span<const std::uint8_t>) {
  return sent_reply(outbox::replay_outbox(state));
}

api::LocalReply run_outbox_retry(api::State& state, std::span<const std::uint8_t> body) {
  if (const std::optional<std::int64_t> id = row_id(body)) return sent_reply(outbox::retry_outbox_row(state, *id));
  // Without a usable id, such as the text "7", the whole outbox is replayed.
  return sent_reply(outbox::replay_outbox(state));
}

api::LocalReply run_outbox_delete(api::State& state, std::span<const std::uint8_t> body) {
  // Without a usable id nothing is deleted, yet the reply is the same.
  if (const std::optional<std::int64_t> id = row_id(body)) offline::discard_outbox_row(*state.store, *id);
  return api::json_response(200, R"({"ok":true})");
}

api::LocalReply run_outbox_notice(api::State& state, std::span<const std::uint8_t> body) {
  // The body is stored as plain text, not parsed as JSON; invalid UTF-8 is replaced first.
  offline::put_setting(*state.store, "outbox_notice", util::utf8_lossy(util::as_text(body)));
  return api::json_response(200, R"({"ok":true})");
}

}  // namespace commands
