#include "offline/outbox.hpp"

#include <sqlite3.h>

#include "util/json.hpp"
#include "vault/vault.hpp"

namespace offline {
namespace {

void read_summary(const std::optional<Bytes>& sealed, OutboxEntry& entry) {
  if (!sealed) return;
  std::optional<Bytes> plain = vault::unseal(*sealed);
  if (!plain) return;
  std::optional<nlohmann::json> summary =
      util::read_json(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()),
                      util::DuplicateKeys::last_wins);
  if (!summary || !summary->is_object()) return;
  if (auto it = summary->find("subject"); it != summary->end() && it->is_string()) {
    entry.subject = it->get<std::string>();
  }
  if (auto it = summary->find("to"); it != summary->end() && it->is_array()) {
    for (const auto& address : *it) {
      if (address.is_string()) entry.to.push_back(address.get<std::string>());
    }
  }
  if (auto it = summary->find("sending"); it != summary->end() && it->is_boolean()) {
    entry.sending = it->get<bool>();
  }
}

}  // namespace

std::vector<OutboxEntry> outbox_list(OfflineStore& store) {
  const std::string account = current_account(store);
  // The summaries are opened after the lock is given back.
  struct Row {
    OutboxEntry entry;
    std::optional<Bytes> summary;
  };
  std::vector<Row> rows = store.connection.with([&](Connection& connection) {
    std::vector<Row> read;
    std::optional<Statement> query = Statement::prepare(
        connection, "select id, summary, created, error from outbox where account=?1 order by id",
        {std::string_view(account)});
    if (!query) return read;
    while (query->step() == SQLITE_ROW) {
      Row row;
      row.entry.id = query->column_int64(0);
      row.summary = query->column_blob(1);
      row.entry.created = query->column_int64(2);
      if (query->column_type(3) != SQLITE_NULL) {
        std::optional<std::string> error = query->column_text(3);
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
