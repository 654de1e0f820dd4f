#pragma once
// The outbox: JMAP batches queued while the server could not be reached,
// one row per batch and account in the order they were made, their
// summaries as the page lists them, and the id map from queued ids
// ("offline-<row>-<creation key>") to the ids the server assigned.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "offline/store.hpp"
#include "util/result.hpp"

namespace offline {

// One listed outbox row with its summary.
struct OutboxEntry {
  std::int64_t id = 0;
  std::string subject;
  std::vector<std::string> to;
  bool sending = false;
  std::int64_t created = 0;
  std::optional<std::string> error;
};

// The rows of the current account, ascending id, failed ones included. A
// summary that does not open or read gives an empty subject, no recipients
// and false; rows that cannot be read are skipped.
std::vector<OutboxEntry> outbox_list(OfflineStore& store);

// The summary JSON of a queued body: {"subject":S,"to":[...],"sending":B}.
std::string outbox_summary(std::span<const std::uint8_t> body);

// Stores the body (sealed, unchanged) with its summary under the account.
// The new row id, or the failure "Postausgang konnte nicht gespeichert
// werden" when the row was not written.
util::Result<std::int64_t> queue_outbox_request(OfflineStore& store, std::string_view account,
                                                std::span<const std::uint8_t> body);

// A waiting row, its body opened.
struct PendingRow {
  std::int64_t id = 0;
  std::string path;
  Bytes body;
};

// The waiting rows of the account, ascending id; rows whose body does not
// open are skipped (they stay, waiting).
std::vector<PendingRow> outbox_pending_rows(OfflineStore& store, std::string_view account);
std::vector<PendingRow> pending_outbox(OfflineStore& store);
// Listed rows without error whose summary says they send mail.
std::int64_t count_sending(OfflineStore& store);

void delete_outbox_row(OfflineStore& store, std::int64_t id);
void clear_outbox_error(OfflineStore& store, std::int64_t id);
void set_outbox_error(OfflineStore& store, std::int64_t id, std::string_view text);

// Replaces every quoted queued id of the id map in the text by the quoted
// real id.
void apply_id_map(OfflineStore& store, std::string& text);

// The end of a sent row, as one transaction: the created ids go into the id
// map (queued id "offline-<id>-<key>"), the row is deleted, and the local
// blobs it named are deleted unless another queued row still names them.
// Either all of it is stored or none (a crash leaves the row waiting). True
// when the row's deletion is stored.
bool finish_sent_row(OfflineStore& store, std::int64_t id,
                     const std::vector<std::pair<std::string, std::string>>& created,
                     const std::vector<std::string>& blob_refs);

void clear_id_map(OfflineStore& store);

// The row whose batch is on its way to the server, and the run (one random
// token per process) that posts it. Kept in the setting "outbox_in_flight"
// from before the batch leaves until this process saw how the post ended, so
// that a record found later tells of a post whose end nobody saw.
struct InFlight {
  std::int64_t row = 0;
  std::string run;
};

// The error a row gets when its batch was on its way while the program ended:
// the server may or may not have it, so it is not sent again on its own.
inline constexpr std::string_view interrupted_text =
    "Versand unterbrochen – die Mail ist vielleicht schon angekommen. Bitte im Ordner Gesendet prüfen und "
    "dann erneut senden oder löschen.";

// Stores the record (committed, and so on disk, when it returns true). False
// when the store did not take it: the batch must then not be posted.
bool mark_in_flight(OfflineStore& store, const InFlight& record);

enum class Claim { claimed, gone, refused };
// The last step before a row's batch is posted: stores the record only when
// the row still waits (neither deleted nor failed), checked and written in
// one statement, so that a deletion comes either before (gone: the batch must
// not go) or after the batch left. Refused when the store did not take it.
Claim claim_outbox_row(OfflineStore& store, const InFlight& record);
// The stored record; nothing when there is none or it cannot be read.
std::optional<InFlight> in_flight(OfflineStore& store);
// Drops the record (whichever it is).
void clear_in_flight(OfflineStore& store);
enum class Settled { nothing, interrupted, refused };
// Settles a record left by a post whose end nobody saw: the row it names, when
// it still waits, gets interrupted_text (a row that is gone or already failed
// keeps its state), then the record is dropped. Interrupted when a row got
// the text; refused when the store refused the row's error, and then nothing
// may be sent.
Settled settle_in_flight(OfflineStore& store);

// Deletes a row the user gave up, with the local blobs it named that no
// other row names (the replay keeps them until a row is sent).
void discard_outbox_row(OfflineStore& store, std::int64_t id);

}  // namespace offline
