#include "offline/sealed.hpp"

#include <openssl/crypto.h>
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

bool put_sealed_setting(OfflineStore& store, std::string_view key, std::span<const std::uint8_t> plaintext) {
  // On a key of this run only, a sealed value that does not open was sealed
  // under the keyring's key: it stays for the next run with the keyring back.
  if (!vault::vault_key_kept()) {
    const std::optional<std::string> text = get_setting(store, key);
    const std::optional<Bytes> sealed = text ? util::decode_base64(*text) : std::nullopt;
    if (sealed && sealed->size() >= vault::sealed_overhead) {
      std::optional<Bytes> current = vault::unseal(*sealed);
      if (!current) return false;
      OPENSSL_cleanse(current->data(), current->size());
    }
  }
  const std::string text = util::encode_base64(vault::seal(plaintext));
  return put_setting(store, key, text);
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
