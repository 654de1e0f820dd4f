#pragma once
// Sending the outbox: the replay of the waiting rows of the session account
// (local blobs uploaded first, queued ids mapped to the server's ids), the
// desktop notice about mail that waits for a sign-in, and the small queries
// the session commands ask of the outbox.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/state.hpp"

namespace outbox {

// Sends the waiting rows of the session account in order and gives the
// number sent. A row for another provider's mailbox (every row in
// device-only mode) goes to the bridge with its attachments still on this
// device, which the bridge reads there; a row whose mailbox was removed fails
// with providers::jmap::account_gone. Only one pass runs at a time: a caller that comes while a
// pass runs waits for it to end and then makes its own pass, which finds
// the rows already sent gone. A row's local blobs are kept until the row is
// sent, so a row that fails after an upload still finds its attachments.
// Each batch is posted at most once without the user's word: the row is
// recorded as in flight (on disk) before its batch leaves and the record is
// dropped once this process saw the outcome; a record found at the start of
// a pass (the program ended mid-post) turns its row, if still waiting, into
// a failed one with offline::interrupted_text instead of sending it again.
// So does a post whose answer was lost after the batch may have reached the
// server (gate::may_have_arrived); only a failure that shows the server
// cannot have taken it leaves the row waiting for the next pass. The row is
// checked and recorded in one step right before its batch leaves, so a row
// deleted during the pass does not go. Every request of the pass is made only
// while the session account is the one the pass began with and no session
// switch is in flight (OutboxPost); otherwise the pass ends.
std::int64_t replay_outbox(api::State& state);

// Settles what a run that ended mid-post left (see replay_outbox) without
// sending anything, and tells the user of a row it turned into a failed one.
// The outbox task does this first in every cycle, so that the user learns of
// an interrupted send soon after start whether or not a pass can run.
void settle_interrupted_send(api::State& state);

// The user's retry of one row: drops an in-flight record naming it, clears
// its error and makes a pass (within the same one-pass-at-a-time turn).
std::int64_t retry_outbox_row(api::State& state, std::int64_t id);

// Shows the notice about waiting mail once, until the next row is sent.
void outbox_notice(api::State& state);

}  // namespace outbox
