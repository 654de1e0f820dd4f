/*
 * Opens messages that were sealed with HPKE (base mode, P-256, HKDF-SHA256, AES-GCM) to a device
 * key. hpke_open takes the sender's ephemeral point, derives a shared secret from it and the
 * device's scalar, expands that into a key and nonce, and lets aes_gcm_open check and decrypt the
 * ciphertext. Labels, contexts and suite ids must match the sealing side byte for byte, since a
 * difference shows only as a failed tag check. Refused input and failed OpenSSL steps both end in
 * an empty result, without a reason.
 */
#include "device/hpke.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>

#include <array>
#include <string_view>

#include "util/handle.hpp"

namespace device {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes that are wiped when they go.
struct Secret {
  Bytes bytes;
  Secret() = default;
  explicit Secret(std::size_t size) : bytes(size) {}
  ~Secret() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  // Moving hands over the buffer itself, so no second copy of the bytes arises and the emptied
  // source has nothing left to wipe. Move assignment is deleted because it would drop the target's
  // old bytes without wiping them.
  Secret(Secret&& other) noexcept : bytes(std::move(other.bytes)) {}
  Secret& operator=(Secret&&) = delete;
};

// Goes into the key schedule as the info value, so the sealing side must use exactly these bytes;
// other text leads to another key and nonce.
constexpr std::string_view delivery_info = "ezrkssf-ubgd-rmqh-o8";

void append(Bytes& out, std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// HKDF-SHA256 in one of its two halves.
bool hkdf(int mode, std::span<const std::uint8_t> key, std::span<const std::uint8_t> salt_or_info,
          std::span<std::uint8_t> out) {
  const util::Owned<EVP_KDF, EVP_KDF_free> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return false;
  const util::Owned<EVP_KDF_CTX, EVP_KDF_CTX_free> context(EVP_KDF_CTX_new(kdf.get()));
  if (!context) return false;
  char digest[] = "SHA256";
  // An empty key stands for an empty input keying material (extract).
  static const std::uint8_t nothing = 0;
  // Room for mode, digest, key, salt or info, and the end mark. The entries only point at their
  // values, so mode, digest and the spans must stay alive until the derivation is done.
  std::array<OSSL_PARAM, 5> params{};
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(
      OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.empty() ? &nothing : key.data()), key.size());
  // An empty salt or info is left out, which HKDF treats the same as an empty one.
  if (!salt_or_info.empty()) {
    // The one span serves both halves: it is the salt when extracting and the info when expanding.
    params[n++] = OSSL_PARAM_construct_octet_string(
        mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY ? OSSL_KDF_PARAM_SALT : OSSL_KDF_PARAM_INFO,
        const_cast<std::uint8_t*>(salt_or_info.data()), salt_or_info.size());
  }
  params[n] = OSSL_PARAM_construct_end();
  // Extracting gives exactly one SHA-256 digest, so out must then be 32 bytes long; expanding
  // accepts other lengths.
  return EVP_KDF_derive(context.get(), out.data(), out.size(), params.data()) == 1;
}

// Puts the HPKE version and a suite id in front of each HKDF input. The KEM and the key schedule
// use different suite ids, so equal labels and data still give unrelated outputs.
class Labels {
 public:
  explicit Labels(Bytes suite_id) : suite_id_(std::move(suite_id)) {}

  // LabeledExtract(salt, label, ikm): 32 bytes.
  std::optional<Secret> extract(std::span<const std::uint8_t> salt, std::string_view label,
                                std::span<const std::uint8_t> ikm) const {
    // Held as a Secret because ikm may be the Diffie-Hellman result.
    Secret input;
    append(input.bytes, std::string_view("HPKE-v1"));
    append(input.bytes, suite_id_);
    append(input.bytes, label);
    append(input.bytes, ikm);
    Secret out(32);
    if (!hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, input.bytes, salt, out.bytes)) return std::nullopt;
    return out;
  }

  // LabeledExpand(prk, label, info, length).
  std::optional<Secret> expand(std::span<const std::uint8_t> prk, std::string_view label,
                               std::span<const std::uint8_t> info, std::size_t length) const {
    // The wanted length comes first as two big-endian bytes: 32 becomes 00 20 and 12 becomes 00
    // 0c. It is part of the input, so asking for another length changes the whole output and not
    // just where it ends.
    Bytes labeled = {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xff)};
    append(labeled, std::string_view("HPKE-v1"));
    append(labeled, suite_id_);
    append(labeled, label);
    append(labeled, info);
    Secret out(length);
    if (!hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, prk, labeled, out.bytes)) return std::nullopt;
    return out;
  }

 private:
  Bytes suite_id_;
};

// The x-coordinate of skR · pkE, or nothing for a point not on the curve.
std::optional<Secret> shared_x(const DeviceKey& key, std::span<const std::uint8_t> enc) {
  const util::Owned<EC_GROUP, EC_GROUP_free> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  const util::Owned<BN_CTX, BN_CTX_free> context(BN_CTX_secure_new());
  // Made only when the group exists, so one check below can cover all six objects.
  const util::Owned<EC_POINT, EC_POINT_free> peer(group ? EC_POINT_new(group.get()) : nullptr);
  const util::Owned<EC_POINT, EC_POINT_free> product(group ? EC_POINT_new(group.get()) : nullptr);
  const util::Owned<BIGNUM, BN_clear_free> scalar(BN_secure_new());
  const util::Owned<BIGNUM, BN_clear_free> x(BN_secure_new());
  if (!group || !context || !peer || !product || !scalar || !x) return std::nullopt;
  // Decoding checks that the point lies on the curve.
  if (EC_POINT_oct2point(group.get(), peer.get(), enc.data(), enc.size(), context.get()) != 1) return std::nullopt;
  // Infinity times any scalar is infinity again, so such a point would give a result that does not
  // depend on the key.
  if (EC_POINT_is_at_infinity(group.get(), peer.get()) == 1) return std::nullopt;
  std::array<std::uint8_t, 32> bytes = scalar_bytes(key);
  const bool loaded = BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), scalar.get()) != nullptr;
  // BN_bin2bn has made its own copy by now, so the byte form can go before the checks.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  if (!loaded || BN_is_zero(scalar.get())) return std::nullopt;
  // The null stands for the generator's scalar, so only scalar · peer is computed. The
  // y-coordinate is not asked for, because the shared secret uses x alone.
  if (EC_POINT_mul(group.get(), product.get(), nullptr, peer.get(), scalar.get(), context.get()) != 1 ||
      EC_POINT_is_at_infinity(group.get(), product.get()) == 1 ||
      EC_POINT_get_affine_coordinates(group.get(), product.get(), x.get(), nullptr, context.get()) != 1) {
    return std::nullopt;
  }
  Secret dh(32);
  // Keeps leading zeros. About one x in 256 starts with a zero byte, and dropping it would derive
  // another key than the sender's.
  if (BN_bn2binpad(x.get(), dh.bytes.data(), 32) != 32) return std::nullopt;
  return dh;
}

std::optional<Bytes> aes_gcm_open(HpkeAead aead, std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                  std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed) {
  // The last 16 bytes are the tag. The caller must make sure that sealed has at least that many,
  // or this unsigned subtraction wraps around.
  const std::size_t length = sealed.size() - 16;
  const util::Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> context(EVP_CIPHER_CTX_new());
  const EVP_CIPHER* cipher = aead == HpkeAead::aes_128_gcm ? EVP_aes_128_gcm() : EVP_aes_256_gcm();
  // Three steps in a fixed order: choose the cipher, set the nonce length, then give key and
  // nonce, since the nonce is read with the length set before.
  if (!context || EVP_DecryptInit_ex(context.get(), cipher, nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
    return std::nullopt;
  }
  int written = 0;
  // A null output buffer tells OpenSSL that these bytes are only authenticated and produce no
  // plaintext.
  if (!aad.empty() &&
      EVP_DecryptUpdate(context.get(), nullptr, &written, aad.data(), static_cast<int>(aad.size())) != 1) {
    return std::nullopt;
  }
  Bytes plain(length + 16);
  int total = 0;
  // A message of just the tag is valid and opens to an empty result, so decryption is skipped and
  // total stays 0.
  if (length > 0) {
    if (EVP_DecryptUpdate(context.get(), plain.data(), &written, sealed.data(), static_cast<int>(length)) != 1) {
      return std::nullopt;
    }
    total = written;
  }
  std::array<std::uint8_t, 16> tag{};
  std::copy(sealed.end() - 16, sealed.end(), tag.begin());
  // The tag is compared only in the final call. Until then the plaintext is unverified, so on a
  // mismatch it is wiped and not returned.
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(context.get(), plain.data() + total, &written) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  // GCM adds nothing in the final call, so this cuts the 16 spare bytes off again.
  plain.resize(static_cast<std::size_t>(total + written));
  return plain;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> hpke_open(const DeviceKey& key, std::span<const std::uint8_t> enc,
                                                   std::span<const std::uint8_t> ciphertext,
                                                   std::span<const std::uint8_t> info,
                                                   std::span<const std::uint8_t> aad, HpkeAead aead) {
  // Accepts only the uncompressed form, 0x04 and two 32-byte coordinates, which is the one
  // encoding this KEM uses.
  if (enc.size() != 65 || enc[0] != 0x04) return std::nullopt;
  std::optional<Secret> dh = shared_x(key, enc);
  if (!dh) return std::nullopt;

  // Decapsulation under the KEM's suite id "KEM" 00 10.
  const Labels kem(Bytes{'K', 'E', 'M', 0x00, 0x10});
  // The context is both public keys in a row, the sender's and then the device's. The latter is
  // stored without its marker, so 0x04 is added again: 65 + 65 = 130 bytes.
  Bytes kem_context(enc.begin(), enc.end());
  kem_context.push_back(0x04);
  append(kem_context, public_x(key));
  append(kem_context, public_y(key));
  std::optional<Secret> eae_prk = kem.extract({}, "eae_prk", dh->bytes);
  if (!eae_prk) return std::nullopt;
  std::optional<Secret> shared = kem.expand(eae_prk->bytes, "shared_secret", kem_context, 32);
  if (!shared) return std::nullopt;

  // Key schedule under "HPKE" 00 10 00 01 00 aead.
  const auto aead_id = static_cast<std::uint16_t>(aead);
  const Labels hpke(Bytes{'H', 'P', 'K', 'E', 0x00, 0x10, 0x00, 0x01, static_cast<std::uint8_t>(aead_id >> 8),
                          static_cast<std::uint8_t>(aead_id & 0xff)});
  // Base mode has no pre-shared key, but the hash of its empty id is still part of the schedule
  // and cannot be left out.
  std::optional<Secret> psk_id_hash = hpke.extract({}, "psk_id_hash", {});
  std::optional<Secret> info_hash = hpke.extract({}, "info_hash", info);
  if (!psk_id_hash || !info_hash) return std::nullopt;
  // The leading 0x00 is the number of base mode; with the two hashes the context is 1 + 32 + 32 =
  // 65 bytes.
  Bytes schedule_context = {0x00};
  append(schedule_context, psk_id_hash->bytes);
  append(schedule_context, info_hash->bytes);
  // The shared secret is the salt here and the empty pre-shared key is the input; swapping them
  // would give another secret.
  std::optional<Secret> secret = hpke.extract(shared->bytes, "secret", {});
  if (!secret) return std::nullopt;
  const std::size_t key_length = aead == HpkeAead::aes_128_gcm ? 16 : 32;
  std::optional<Secret> aead_key = hpke.expand(secret->bytes, "key", schedule_context, key_length);
  // HPKE mixes a message counter into this nonce by XOR. It is used unchanged, which equals
  // counter 0, so only the first message of a sender's context can be opened.
  std::optional<Secret> base_nonce = hpke.expand(secret->bytes, "base_nonce", schedule_context, 12);
  if (!aead_key || !base_nonce) return std::nullopt;

  // Keeps the length subtraction in aes_gcm_open from wrapping; exactly 16 bytes pass and mean an
  // empty plaintext.
  if (ciphertext.size() < 16) return std::nullopt;
  return aes_gcm_open(aead, aead_key->bytes, base_nonce->bytes, aad, ciphertext);
}

std::optional<std::vector<std::uint8_t>> hpke_open_keys(const DeviceKey& key, std::span<const std::uint8_t> enc,
                                                        std::span<const std::uint8_t> ciphertext) {
  const std::span<const std::uint8_t> info(reinterpret_cast<const std::uint8_t*>(delivery_info.data()),
                                           delivery_info.size());
  // Uses no associated data, so the sealing side must leave it empty too.
  return hpke_open(key, enc, ciphertext, info, {}, HpkeAead::aes_256_gcm);
}

}  // namespace device
