/*
 * Stores uploaded content sealed in the blobs table and hands out text references built from the
 * row id. put_blob seals and inserts; get_blob turns the reference back into an id, reads the row
 * and opens it. Blob rows hold neither an owner nor a use count, so the release functions find out
 * whether a blob is still needed by searching the queued outbox bodies for its reference.
 */
#include "offline/blobs.hpp"

#include <algorithm>
#include <charconv>

#include <sqlite3.h>

#include "offline/accounts.hpp"
#include "offline/connection.hpp"
#include "offline/sealed.hpp"
#include "util/text.hpp"
#include "vault/vault.hpp"

namespace offline {

std::optional<std::int64_t> blob_id(std::string_view reference) {
  if (!reference.starts_with(blob_prefix)) return std::nullopt;
  std::string_view digits = reference.substr(blob_prefix.size());
  // from_chars takes a "-" but no "+"; an empty rest or a second sign fails there.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first character it cannot use, so "offline-blob-42x" yields 42 with
  // text left over and is refused here, as is a number beyond 64 bits.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Sealing happens before the connection is taken, which keeps the hold down to the insert. Row id
// 42 comes back as "offline-blob-42".
util::Result<std::string> put_blob(OfflineStore& store, std::string_view kind, std::span<const std::uint8_t> content) {
  const Bytes sealed = vault::seal(content);
  std::optional<std::int64_t> id =
      locked_connection(store).with([&](Connection& connection) -> std::optional<std::int64_t> {
        if (!execute(connection, "insert into blobs(kind, data) values(?1, ?2)",
                     {kind, std::span<const std::uint8_t>(sealed)})) {
          return std::nullopt;
        }
        // Read under the same hold as the insert: no other insert can come between.
        return sqlite3_last_insert_rowid(connection.get());
      });
  if (!id) return util::Failure{"Anhang konnte nicht gespeichert werden"};
  return std::string(blob_prefix) + std::to_string(*id);
}

std::optional<LocalBlob> get_blob(OfflineStore& store, std::string_view reference) {
  const std::optional<std::int64_t> id = blob_id(reference);
  if (!id) return std::nullopt;
  struct Row {
    std::string kind;
    Bytes sealed;
  };
  // The row is copied out under the hold and opened after it, so unsealing a large blob does not
  // keep others waiting.
  std::optional<Row> row = locked_connection(store).with([&](Connection& connection) -> std::optional<Row> {
    std::optional<Statement> query = Statement::prepare(connection, "select kind, data from blobs where id=?1", {*id});
    if (!query || query->step() != SQLITE_ROW) return std::nullopt;
    std::optional<std::string> kind = query->column_text(0);
    std::optional<Bytes> data = query->column_blob(1);
    if (!kind || !data) return std::nullopt;
    return Row{std::move(*kind), std::move(*data)};
  });
  if (!row) return std::nullopt;
  std::optional<Bytes> content = vault::unseal(row->sealed);
  if (!content) return std::nullopt;
  return LocalBlob{std::move(row->kind), std::move(*content)};
}

// Deletes without looking at the outbox; release_request_blobs is the variant that spares blobs
// still named there.
void delete_blob(OfflineStore& store, std::string_view reference) {
  const std::optional<std::int64_t> id = blob_id(reference);
  if (!id) return;
  locked_connection(store).with(
      [&](Connection& connection) { execute(connection, "delete from blobs where id=?1", {*id}); });
}

// Outbox bodies are sealed, so SQL cannot search them and they are opened one by one here. A
// request's own row has to be out of the outbox before this call, or its body still names the
// blobs and keeps them.
void release_unqueued_blobs(const Connection& connection, const std::vector<std::string>& refs) {
  if (refs.empty()) return;
  // Without every queued body read, nothing is known to be free.
  std::optional<Statement> query = Statement::prepare(connection, "select body from outbox");
  if (!query) return;
  SealedRows rows{std::move(*query)};
  std::vector<std::string> queued;
  while (std::optional<Bytes> body = next_unsealed_row(rows)) {
    for (std::string& ref : blob_refs(util::as_text(*body))) {
      queued.push_back(std::move(ref));
    }
  }
  if (rows.failed) return;
  // With refs 3 and 7 and a queued body naming 7, only blob 3 is deleted.
  for (const std::string& ref : refs) {
    if (std::find(queued.begin(), queued.end(), ref) != queued.end()) continue;
    if (const std::optional<std::int64_t> id = blob_id(ref))
      execute(connection, "delete from blobs where id=?1", {*id});
  }
}

void release_request_blobs(OfflineStore& store, std::span<const std::uint8_t> text) {
  const std::vector<std::string> refs = blob_refs(util::as_text(text));
  if (refs.empty()) return;
  locked_connection(store).with([&](Connection& connection) { release_unqueued_blobs(connection, refs); });
}

}  // namespace offline
