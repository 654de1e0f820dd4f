#include "offline/sealed.hpp"

#include <sqlite3.h>

#include "util/base64.hpp"
#include "vault/vault.hpp"

namespace offline {

std::optional<Bytes> get_sealed_setting(OfflineStore& store, std::string_view key) {
  std::optional<std::string> text = get_setting(store, key);
  if (!text) return std::nullopt;
  std::optional<Bytes> sealed = util::decode_base64(*text);
  if (!sealed) return std::nullopt;
  return vault::unseal(*sealed);
}

void put_sealed_setting(OfflineStore& store, std::string_view key, std::span<const std::uint8_t> plaintext) {
  const std::string text = util::encode_base64(vault::seal(plaintext));
  put_setting(store, key, text);
}

std::optional<Bytes> next_unsealed_row(SealedRows& rows) {
  while (!rows.failed) {
    const int rc = rows.statement.step();
    if (rc == SQLITE_ROW) {
      std::optional<Bytes> sealed = rows.statement.column_blob(0);
      if (!sealed) continue;
      std::optional<Bytes> plaintext = vault::unseal(*sealed);
      if (plaintext) return plaintext;
      continue;
    }
    rows.statement.reset();
    if (rc != SQLITE_DONE) rows.failed = true;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace offline
