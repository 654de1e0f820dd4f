/*
 * Reads minisign key and signature files and checks Ed25519 signatures through OpenSSL. The
 * parsers check only the form of a file and split it into fields; whether a signature holds is
 * decided in check(), which both verify_bytes() and Verifier end in. Verifier takes the data in
 * pieces: add() in file order, then finish() once. The signature's kind decides what is signed,
 * the bytes themselves or their BLAKE2b-512 digest.
 */
#include "updater/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "secure/crypto/openssl_handles.hpp"
#include "util/base64.hpp"

namespace updater {
namespace {

// The space at the end belongs to the prefix, so a line without it is refused.
constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
// Larger files are no signature or key file of ours; minisign's own comment
// limits are far below.
constexpr std::size_t max_file_size = 16 * 1024;

util::Failure key_unreadable() { return {"Öffentlicher Schlüssel unlesbar"}; }
util::Failure signature_unreadable() { return {"Signatur unlesbar"}; }

// The lines of a small text file; each may end in "\r\n" or "\n", the last
// one may lack its line end. None when the file has more than `count` lines.
std::optional<std::vector<std::string_view>> lines_of(std::string_view text, std::size_t count) {
  // Checked before any splitting, so the work on a wrong file stays bounded.
  if (text.size() > max_file_size) return std::nullopt;
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // Without a line end `end` is npos and substr takes the rest. "a\r\nb\n" gives "a" and "b":
    // the last line end adds no empty line, but a further blank line would count. The views point
    // into `text`, which must outlive them.
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lines.size() > count) return std::nullopt;
  }
  // Too few lines fail as well, so callers may index up to count - 1 unchecked.
  if (lines.size() != count) return std::nullopt;
  return lines;
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_exact(std::string_view line) {
  const std::optional<util::Bytes> bytes = util::decode_base64(line);
  // The exact length lets the callers copy from fixed offsets without checks of their own.
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

bool verify_ed25519(const std::array<std::uint8_t, 32>& key, std::span<const std::uint8_t> signature,
                    std::span<const std::uint8_t> message) {
  secure::crypto::PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  secure::crypto::MdCtxPtr context(EVP_MD_CTX_new());
  if (!pkey || !context) return false;
  // No digest is named because Ed25519 does its own hashing; OpenSSL takes the message for it only
  // in one call, not in pieces.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // 1 alone means valid; 0 and negative values are a wrong signature or an error, and both count
  // as not verified.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace

util::Result<PublicKey> read_public_key_file(std::string_view text) {
  const auto lines = lines_of(text, 2);
  if (!lines || !(*lines)[0].starts_with(untrusted_prefix)) return key_unreadable();
  // 42 bytes: 2 for the algorithm, 8 for the key id from offset 2, 32 for the key from offset 10.
  const auto raw = decode_exact<42>((*lines)[1]);
  if (!raw || (*raw)[0] != 'E' || (*raw)[1] != 'd') return key_unreadable();
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

util::Result<PublicKey> read_configured_key(std::string_view base64) {
  // The configured value is the whole key file in base64, so the key line inside it is decoded a
  // second time by read_public_key_file().
  const std::optional<util::Bytes> file = util::decode_base64(base64);
  if (!file) return key_unreadable();
  return read_public_key_file(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

util::Result<Signature> read_signature_file(std::string_view text) {
  const auto lines = lines_of(text, 4);
  if (!lines || !(*lines)[0].starts_with(untrusted_prefix) || !(*lines)[2].starts_with(trusted_prefix)) {
    return signature_unreadable();
  }
  // 74 bytes: 2 for the algorithm, 8 for the key id, 64 for the signature. The fourth line holds
  // only the 64 bytes of the global signature.
  const auto raw = decode_exact<74>((*lines)[1]);
  const auto global = decode_exact<64>((*lines)[3]);
  // The second letter's case matters: "Ed" signs the bytes, "ED" their digest.
  if (!raw || !global || (*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D')) return signature_unreadable();
  Signature signature;
  signature.kind = (*raw)[1] == 'D' ? SignatureKind::prehashed : SignatureKind::plain;
  std::copy_n(raw->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, signature.signature.begin());
  // Kept without prefix and line end, exactly the text that the global signature covers.
  signature.trusted_comment = std::string((*lines)[2].substr(trusted_prefix.size()));
  signature.global_signature = *global;
  return signature;
}

std::string key_id_text(const KeyId& key_id) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  // Runs from the last byte to the first, as the id is stored with its lowest byte first: 01 02 03
  // 04 05 06 07 08 becomes "0807060504030201".
  for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) {
    text += digits[*byte >> 4];
    text += digits[*byte & 0x0F];
  }
  return text;
}

struct Verifier::Impl {
  PublicKey key;
  Signature signature;
  secure::crypto::MdCtxPtr digest;  // prehashed: the running BLAKE2b-512
  std::vector<std::uint8_t> all;    // plain: every byte
  // Once set it stays set; add() then skips its work and finish() reports the failure.
  bool digest_failed = false;
};

Verifier::Verifier(PublicKey key, Signature signature) : impl_(std::make_unique<Impl>()) {
  impl_->key = key;
  impl_->signature = std::move(signature);
  if (impl_->signature.kind == SignatureKind::prehashed) {
    impl_->digest.reset(EVP_MD_CTX_new());
    // A constructor has no result to return, so a failed set-up is remembered for finish().
    impl_->digest_failed = !impl_->digest || EVP_DigestInit_ex(impl_->digest.get(), EVP_blake2b512(), nullptr) != 1;
  }
}

Verifier::~Verifier() = default;

void Verifier::add(std::span<const std::uint8_t> bytes) {
  if (impl_->signature.kind == SignatureKind::plain) {
    // A plain signature needs the message in one piece, so memory grows with the file;
    // verify_bytes() avoids this for bytes that are already in one place.
    impl_->all.insert(impl_->all.end(), bytes.begin(), bytes.end());
  } else if (!impl_->digest_failed) {
    impl_->digest_failed = EVP_DigestUpdate(impl_->digest.get(), bytes.data(), bytes.size()) != 1;
  }
}

namespace {

// The signature over `signed_bytes` (the bytes themselves for "Ed", their
// digest for "ED"), then the global signature.
util::Result<void> check(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> signed_bytes) {
  // Compared first so that a signature by another key is reported with that key's id, not merely
  // as invalid.
  if (signature.key_id != key.key_id) {
    return util::Failure{"Signatur von einem anderen Schlüssel (" + key_id_text(signature.key_id) + ")"};
  }
  if (!verify_ed25519(key.key, signature.signature, signed_bytes)) return util::Failure{"Signatur ungültig"};
  // The global signature covers the 64 signature bytes followed by the trusted comment, which ties
  // the comment to this signature: neither can be exchanged alone.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!verify_ed25519(key.key, signature.global_signature, global)) {
    return util::Failure{"Vertrauenswürdiger Kommentar der Signatur ungültig"};
  }
  return {};
}

}  // namespace

util::Result<void> Verifier::finish() {
  const Signature& signature = impl_->signature;
  if (signature.kind == SignatureKind::plain) return check(impl_->key, signature, impl_->all);
  std::array<std::uint8_t, 64> hash{};
  unsigned int length = 0;
  // The flag is tested first, so a context that could not be created never reaches OpenSSL.
  // Finalising uses up the digest, which is why finish() works only once for this kind.
  if (impl_->digest_failed || EVP_DigestFinal_ex(impl_->digest.get(), hash.data(), &length) != 1 ||
      length != hash.size()) {
    return util::Failure{"Prüfsumme nicht berechenbar"};
  }
  return check(impl_->key, signature, hash);
}

util::Result<void> verify_bytes(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> bytes) {
  // "Ed" reads the bytes where they are, without a copy.
  if (signature.kind == SignatureKind::plain) return check(key, signature, bytes);
  // For "ED" the pieces and the whole give the same digest, so a single add() is enough.
  Verifier verifier(key, signature);
  verifier.add(bytes);
  return verifier.finish();
}

}  // namespace updater
