#include "vault/vault.hpp"

#include <climits>
#include <memory>
#include <optional>
#include <string>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "util/base64.hpp"
#include "util/lock.hpp"
#include "util/random.hpp"
#include "vault/keyring.hpp"

#include "util/handle.hpp"

namespace vault {
namespace {

// GCM counts 32-bit blocks per nonce: at most 2^32 - 2 blocks of 16 bytes
// can be encrypted, that is 2^36 - 32 bytes.
constexpr std::uint64_t max_plaintext = (std::uint64_t{1} << 36) - 32;
constexpr const char* seal_failure = "AES-GCM verschluesselt immer";

// EVP takes int lengths; longer inputs go through in pieces.
constexpr std::size_t evp_chunk = std::size_t{1} << 30;

using CipherPtr = util::Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

// The key and whether the keyring keeps it.
struct CachedKey {
  Key key;
  bool kept = false;
};

util::SharedLocked<std::optional<CachedKey>>& cache() {
  static util::SharedLocked<std::optional<CachedKey>> value("Tresor");
  return value;
}

Key fresh_key() {
  Key key{};
  util::fill_random(key);
  return key;
}

// Steps 3 to 7 of fetching the key: runs once, under the cache's write lock.
CachedKey fetch_key() {
  keyring::ReadResult read = keyring::read_entry();
  if (read.outcome == keyring::Outcome::found) {
    std::optional<util::Bytes> decoded = util::decode_base64(read.secret);
    OPENSSL_cleanse(read.secret.data(), read.secret.size());
    if (decoded && decoded->size() == key_size) {
      Key key{};
      std::copy(decoded->begin(), decoded->end(), key.begin());
      OPENSSL_cleanse(decoded->data(), decoded->size());
      return CachedKey{key, true};
    }
    if (decoded) OPENSSL_cleanse(decoded->data(), decoded->size());
  }
  // No entry, or one whose text is no key: write a new key into it. A read
  // that failed (locked collection, D-Bus error, time-out) must not replace
  // an entry that may hold a good key; without a keyring there is nothing to
  // write to. Both run with a key for this process only.
  if (read.outcome == keyring::Outcome::absent || read.outcome == keyring::Outcome::found) {
    Key key = fresh_key();
    std::string text = util::encode_base64(key);
    const bool written = keyring::write_entry(read.entry.get(), text);
    OPENSSL_cleanse(text.data(), text.size());
    if (written) return CachedKey{key, true};
    OPENSSL_cleanse(key.data(), key.size());
  }
  return CachedKey{fresh_key(), false};
}

CachedKey cached_key() {
  std::optional<CachedKey> cached = cache().read([](const std::optional<CachedKey>& key) { return key; });
  if (cached) return *cached;
  return cache().write([](std::optional<CachedKey>& key) {
    if (!key) key = fetch_key();
    return *key;
  });
}

}  // namespace

Key vault_key() { return cached_key().key; }

bool vault_key_kept() { return cached_key().kept; }

Bytes seal(std::span<const std::uint8_t> plaintext) {
  const Key key = vault_key();
  return seal_with(key, plaintext);
}

std::optional<Bytes> unseal(std::span<const std::uint8_t> sealed) {
  const Key key = vault_key();
  return unseal_with(key, sealed);
}

Bytes seal_with(const Key& key, std::span<const std::uint8_t> plaintext) {
  Bytes out(nonce_size + plaintext.size() + tag_size);
  util::fill_random(std::span(out.data(), nonce_size));
  if (plaintext.size() > max_plaintext) util::fatal(seal_failure);

  CipherPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_size), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), out.data()) != 1) {
    util::fatal(seal_failure);
  }
  std::uint8_t* dest = out.data() + nonce_size;
  std::size_t done = 0;
  while (done < plaintext.size()) {
    const std::size_t piece = std::min(evp_chunk, plaintext.size() - done);
    int written = 0;
    if (EVP_EncryptUpdate(ctx.get(), dest + done, &written, plaintext.data() + done, static_cast<int>(piece)) != 1) {
      util::fatal(seal_failure);
    }
    done += static_cast<std::size_t>(written);
  }
  int final_length = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), dest + done, &final_length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size), dest + plaintext.size()) != 1) {
    util::fatal(seal_failure);
  }
  return out;
}

std::optional<Bytes> unseal_with(const Key& key, std::span<const std::uint8_t> sealed) {
  if (sealed.size() < sealed_overhead) return std::nullopt;
  const std::span<const std::uint8_t> nonce = sealed.first(nonce_size);
  const std::span<const std::uint8_t> body = sealed.subspan(nonce_size, sealed.size() - sealed_overhead);
  const std::span<const std::uint8_t> tag = sealed.last(tag_size);

  CipherPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_size), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
    return std::nullopt;
  }
  Bytes out(body.size());
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < body.size()) {
    const std::size_t piece = std::min(evp_chunk, body.size() - done);
    int written = 0;
    ok = EVP_DecryptUpdate(ctx.get(), out.data() + done, &written, body.data() + done, static_cast<int>(piece)) == 1;
    done += static_cast<std::size_t>(written);
  }
  std::array<std::uint8_t, tag_size> expected{};
  std::copy(tag.begin(), tag.end(), expected.begin());
  int final_length = 0;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size), expected.data()) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), out.data() + done, &final_length) == 1;
  if (!ok) {
    // Never hand out plaintext whose tag did not verify.
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

}  // namespace vault
