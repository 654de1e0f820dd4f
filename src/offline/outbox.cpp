/*
 * Queues JMAP batches as sealed rows and follows each one until it is sent, fails or is discarded.
 * A row waits while its error is null; the pending query, the claim and the settling step rest on
 * that test. A batch passes from queueing through the pending list and the claim, which records it
 * as in flight, to the finishing transaction that maps its ids and deletes it. The in-flight
 * record is a single setting, so it names one row at a time, and settling turns a leftover record
 * into an error on that row.
 */
#include "offline/outbox.hpp"

#include <sqlite3.h>

#include "offline/accounts.hpp"
#include "offline/blobs.hpp"
#include "offline/connection.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "vault/vault.hpp"

namespace offline {
namespace {

// The strings of a JSON array, other items skipped.
std::vector<std::string> string_items(const nlohmann::json& array) {
  std::vector<std::string> items;
  for (const auto& item : array) {
    if (item.is_string()) items.push_back(item.get<std::string>());
  }
  return items;
}

// Each member is taken by itself, so one with the wrong type keeps its default while the others
// are still read.
void read_summary(const std::optional<Bytes>& sealed, OutboxEntry& entry) {
  if (!sealed) return;
  std::optional<Bytes> plain = vault::unseal(*sealed);
  if (!plain) return;
  std::optional<nlohmann::json> summary = util::read_json(*plain, util::DuplicateKeys::last_wins);
  if (!summary || !summary->is_object()) return;
  if (auto it = summary->find("subject"); it != summary->end() && it->is_string()) {
    entry.subject = it->get<std::string>();
  }
  if (auto it = summary->find("to"); it != summary->end() && it->is_array()) entry.to = string_items(*it);
  if (auto it = summary->find("sending"); it != summary->end() && it->is_boolean()) {
    entry.sending = it->get<bool>();
  }
}

// Runs the work inside one transaction; a failure rolls back all of it. True
// when the work succeeded and is stored.
template <class F>
bool in_transaction(const Connection& connection, F&& work) {
  if (!execute(connection, "begin immediate")) return work();
  if (work()) {
    if (execute(connection, "commit")) return true;
  }
  // A failed commit comes here too, since it can leave the transaction open on the shared
  // connection, where later statements would join it.
  execute(connection, "rollback");
  return false;
}

// The single setting that holds the record. claim_outbox_row writes it by its own SQL, so the JSON
// shape must stay the same there and in mark_in_flight.
constexpr std::string_view in_flight_key = "outbox_in_flight";

// The record as stored in the setting; nothing when it cannot be read.
std::optional<InFlight> read_in_flight(const std::string& value) {
  const std::optional<nlohmann::json> record = util::read_json(value, util::DuplicateKeys::last_wins);
  if (!record || !record->is_object()) return std::nullopt;
  const auto row = record->find("row");
  const auto run = record->find("run");
  if (row == record->end() || !row->is_number_integer() || run == record->end() || !run->is_string()) {
    return std::nullopt;
  }
  return InFlight{row->get<std::int64_t>(), run->get<std::string>()};
}

}  // namespace

// Works in two passes: the body's own summary member gives subject and recipients, then emails
// created by Email/set calls replace them. With summary subject A and a created email with subject
// B the result is B; with several emails the last one that has the member decides. A body that is
// no JSON object still yields a record, with empty values and false.
std::string outbox_summary(std::span<const std::uint8_t> body) {
  std::string subject;
  std::vector<std::string> to;
  bool sending = false;
  const std::optional<nlohmann::json> value = util::read_json(body, util::DuplicateKeys::last_wins);
  if (value && value->is_object()) {
    if (auto summary = value->find("summary"); summary != value->end() && summary->is_object()) {
      if (auto it = summary->find("subject"); it != summary->end() && it->is_string()) subject = it->get<std::string>();
      if (auto it = summary->find("to"); it != summary->end() && it->is_array()) to = string_items(*it);
    }
    if (auto calls = value->find("calls"); calls != value->end() && calls->is_array()) {
      for (const auto& call : *calls) {
        if (!call.is_array() || call.empty() || !call[0].is_string()) continue;
        const std::string& name = call[0].get_ref<const std::string&>();
        if (name == "EmailSubmission/set") sending = true;
        if (name != "Email/set" || call.size() < 2 || !call[1].is_object()) continue;
        const auto create = call[1].find("create");
        if (create == call[1].end() || !create->is_object()) continue;
        for (const auto& [key, email] : create->items()) {
          if (!email.is_object()) continue;
          if (auto it = email.find("subject"); it != email.end() && it->is_string()) subject = it->get<std::string>();
          if (auto it = email.find("to"); it != email.end() && it->is_array()) {
            to.clear();
            for (const auto& address : *it) {
              if (!address.is_object()) continue;
              if (auto mail = address.find("email"); mail != address.end() && mail->is_string()) {
                to.push_back(mail->get<std::string>());
              }
            }
          }
        }
      }
    }
  }
  // The ordered type keeps subject, to, sending in this order; the plain json type would sort them
  // by name and put sending first.
  nlohmann::ordered_json record;
  record["subject"] = subject;
  record["to"] = to;
  record["sending"] = sending;
  return util::write_record(record);
}

util::Result<std::int64_t> queue_outbox_request(OfflineStore& store, std::string_view account,
                                                std::span<const std::uint8_t> body) {
  const std::string summary = outbox_summary(body);
  // Sealing is done before the lock is taken, so other users of the connection do not wait for it.
  const Bytes sealed_body = vault::seal(body);
  const Bytes sealed_summary =
      vault::seal(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(summary.data()), summary.size()));
  const std::int64_t created = util::unix_now();
  std::optional<std::int64_t> id =
      locked_connection(store).with([&](Connection& connection) -> std::optional<std::int64_t> {
        if (!execute(connection, "insert into outbox(path, body, summary, created, account) values(?1, ?2, ?3, ?4, ?5)",
                     {std::string_view("/api/jmap"), std::span<const std::uint8_t>(sealed_body),
                      std::span<const std::uint8_t>(sealed_summary), created, account})) {
          return std::nullopt;
        }
        // Read under the same lock as the insert: another insert on this connection would change
        // the value.
        return sqlite3_last_insert_rowid(connection.get());
      });
  if (!id) return util::Failure{"Postausgang konnte nicht gespeichert werden"};
  return *id;
}

// Sealed rows are copied under the lock, then unsealed without it. A row can thus be deleted or
// fail before the caller gets to it, which is why claim_outbox_row checks it again.
std::vector<PendingRow> outbox_pending_rows(OfflineStore& store, std::string_view account) {
  struct Row {
    std::int64_t id;
    std::string path;
    Bytes sealed;
  };
  std::vector<Row> rows = locked_connection(store).with([&](Connection& connection) {
    std::vector<Row> read;
    std::optional<Statement> query = Statement::prepare(
        connection, "select id, path, body from outbox where error is null and account=?1 order by id", {account});
    if (!query) return read;
    while (query->step() == SQLITE_ROW) {
      std::optional<std::string> path = query->column_text(1);
      std::optional<Bytes> body = query->column_blob(2);
      if (!path || !body) continue;
      read.push_back(Row{query->column_int64(0), std::move(*path), std::move(*body)});
    }
    return read;
  });
  std::vector<PendingRow> pending;
  for (Row& row : rows) {
    std::optional<Bytes> body = vault::unseal(row.sealed);
    if (!body) continue;
    pending.push_back(PendingRow{row.id, std::move(row.path), std::move(*body)});
  }
  return pending;
}

std::vector<PendingRow> pending_outbox(OfflineStore& store) {
  return outbox_pending_rows(store, current_account(store));
}

std::int64_t count_sending(OfflineStore& store) {
  std::int64_t count = 0;
  for (const OutboxEntry& entry : outbox_list(store)) {
    if (!entry.error && entry.sending) ++count;
  }
  return count;
}

// Removes the row alone; the blobs its body names stay, unlike in discard_outbox_row.
void delete_outbox_row(OfflineStore& store, std::int64_t id) {
  locked_connection(store).with(
      [&](Connection& connection) { execute(connection, "delete from outbox where id=?1", {id}); });
}

// A null error puts the row back among the waiting ones, under its old id and so at its old place
// in the order.
void clear_outbox_error(OfflineStore& store, std::int64_t id) {
  locked_connection(store).with(
      [&](Connection& connection) { execute(connection, "update outbox set error=null where id=?1", {id}); });
}

void set_outbox_error(OfflineStore& store, std::int64_t id, std::string_view text) {
  locked_connection(store).with([&](Connection& connection) {
    execute(connection, "update outbox set error=?2 where id=?1", {id, text});
  });
}

// Rewrites the text in place, one mapping after the other. A mapping from offline-7-m1 to M42
// turns "offline-7-m1" into "M42"; because the quotes belong to the match, "offline-7-m10" is left
// alone. If the query cannot be prepared, the text stays as it is.
void apply_id_map(OfflineStore& store, std::string& text) {
  locked_connection(store).with([&](Connection& connection) {
    std::optional<Statement> query = Statement::prepare(connection, "select queued,real from idmap");
    if (!query) return;
    while (query->step() == SQLITE_ROW) {
      std::optional<std::string> queued = query->column_text(0);
      std::optional<std::string> real = query->column_text(1);
      if (!queued || !real) continue;
      util::replace_quoted(text, *queued, *real);
    }
  });
}

bool finish_sent_row(OfflineStore& store, std::int64_t id,
                     const std::vector<std::pair<std::string, std::string>>& created,
                     const std::vector<std::string>& blob_refs) {
  return locked_connection(store).with([&](Connection& connection) {
    return in_transaction(connection, [&] {
      for (const auto& [key, real] : created) {
        // Must match the form in which later batches name this row's objects: id 7 and key m1 give
        // offline-7-m1.
        const std::string queued = "offline-" + std::to_string(id) + "-" + key;
        // A mapping that cannot be written is skipped: the row is sent and
        // must not be sent again for it.
        execute(connection, "insert or replace into idmap(queued,real) values(?1,?2)",
                {std::string_view(queued), std::string_view(real)});
      }
      if (!execute(connection, "delete from outbox where id=?1", {id})) return false;
      // Comes after the deletion, so that this row's own body no longer counts as a queued user of
      // its blobs.
      release_unqueued_blobs(connection, blob_refs);
      return true;
    });
  });
}

// Reads the blob names from the body first, because they are lost once the row is deleted. If the
// body does not open, the list stays empty: the row still goes and its blobs stay.
void discard_outbox_row(OfflineStore& store, std::int64_t id) {
  locked_connection(store).with([&](Connection& connection) {
    std::vector<std::string> refs;
    if (std::optional<Statement> query = Statement::prepare(connection, "select body from outbox where id=?1", {id})) {
      if (query->step() == SQLITE_ROW) {
        if (std::optional<Bytes> sealed = query->column_blob(0)) {
          if (std::optional<Bytes> body = vault::unseal(*sealed)) refs = blob_refs(util::as_text(*body));
        }
      }
    }
    in_transaction(connection, [&] {
      if (!execute(connection, "delete from outbox where id=?1", {id})) return false;
      release_unqueued_blobs(connection, refs);
      return true;
    });
  });
}

void clear_id_map(OfflineStore& store) {
  locked_connection(store).with([&](Connection& connection) { execute(connection, "delete from idmap"); });
}

bool mark_in_flight(OfflineStore& store, const InFlight& record) {
  return put_setting(store, in_flight_key, util::write_json({{"row", record.row}, {"run", record.run}}));
}

Claim claim_outbox_row(OfflineStore& store, const InFlight& record) {
  const std::string value = util::write_json({{"row", record.row}, {"run", record.run}});
  return locked_connection(store).with([&](Connection& connection) {
    // The select yields one row while the outbox row waits and none otherwise, so the insert
    // writes either the record or nothing. An older record under the same key is replaced. The
    // where clause also lets SQLite tell the on conflict part from a join condition.
    if (!execute(connection,
                 "insert into settings(key,value) select ?1, ?2 where exists "
                 "(select 1 from outbox where id=?3 and error is null) "
                 "on conflict(key) do update set value=excluded.value",
                 {in_flight_key, std::string_view(value), record.row})) {
      return Claim::refused;
    }
    // No change without an error means the select was empty. Overwriting a record counts as a
    // change even when the value is the same. The count belongs to the last statement, so it is
    // read before the lock is given back.
    return sqlite3_changes(connection.get()) > 0 ? Claim::claimed : Claim::gone;
  });
}

std::optional<InFlight> in_flight(OfflineStore& store) {
  const std::optional<std::string> value = get_setting(store, in_flight_key);
  if (!value) return std::nullopt;
  return read_in_flight(*value);
}

void clear_in_flight(OfflineStore& store) { delete_setting(store, in_flight_key); }

// If the record names row 7 and that row still waits, the update changes one row and the result is
// interrupted; if row 7 was deleted or had failed earlier, it changes none and the result is
// nothing. The record is dropped in both cases.
Settled settle_in_flight(OfflineStore& store) {
  const std::optional<std::string> value = get_setting(store, in_flight_key);
  if (!value) return Settled::nothing;
  Settled settled = Settled::nothing;
  // A record that cannot be read names no row; it is only dropped.
  if (const std::optional<InFlight> record = read_in_flight(*value)) {
    const std::optional<int> marked = locked_connection(store).with([&](Connection& connection) -> std::optional<int> {
      if (!execute(connection, "update outbox set error=?2 where id=?1 and error is null",
                   {record->row, interrupted_text})) {
        return std::nullopt;
      }
      return sqlite3_changes(connection.get());
    });
    // Leaves the record in place, so a later call can try again and the post is not forgotten.
    if (!marked) return Settled::refused;
    if (*marked > 0) settled = Settled::interrupted;
  }
  // Dropped after the row's error is stored: a crash in between only sets
  // the same error again.
  clear_in_flight(store);
  return settled;
}

std::vector<OutboxEntry> outbox_list(OfflineStore& store) {
  const std::string account = current_account(store);
  // The summaries are opened after the lock is given back.
  struct Row {
    OutboxEntry entry;
    std::optional<Bytes> summary;
  };
  std::vector<Row> rows = locked_connection(store).with([&](Connection& connection) {
    std::vector<Row> read;
    std::optional<Statement> query =
        Statement::prepare(connection, "select id, summary, created, error from outbox where account=?1 order by id",
                           {std::string_view(account)});
    if (!query) return read;
    while (query->step() == SQLITE_ROW) {
      Row row;
      row.entry.id = query->column_int64(0);
      row.summary = query->column_blob(1);
      row.entry.created = query->column_int64(2);
      if (query->column_type(3) != SQLITE_NULL) {
        std::optional<std::string> error = query->column_text(3);
        // A row whose error is set but unreadable is left out, since listing it without the error
        // would show it as waiting.
        if (!error) continue;
        row.entry.error = std::move(error);
      }
      read.push_back(std::move(row));
    }
    return read;
  });
  std::vector<OutboxEntry> entries;
  entries.reserve(rows.size());
  for (Row& row : rows) {
    read_summary(row.summary, row.entry);
    entries.push_back(std::move(row.entry));
  }
  return entries;
}

}  // namespace offline
