#pragma once
// minisign public keys and signatures, and the verification of a package
// against them. Signatures of both kinds are taken: "Ed" signs the bytes
// themselves, "ED" their BLAKE2b-512 digest. A signature verifies only when
// it was made by the key (same key id), its signature over the bytes holds
// and its global signature over the signature and the trusted comment holds.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class SignatureKind { plain, prehashed };  // "Ed", "ED"

struct Signature {
  SignatureKind kind = SignatureKind::prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file: an "untrusted comment: " line and the key
// line (base64 of "Ed", key id and key).
util::Result<PublicKey> read_public_key_file(std::string_view text);
// The configured form: the standard base64 of a whole public-key file.
util::Result<PublicKey> read_configured_key(std::string_view base64);

// The text of a signature file: "untrusted comment: " line, signature line,
// "trusted comment: " line and global signature line.
util::Result<Signature> read_signature_file(std::string_view text);

// The key id as minisign shows it: 16 upper-case hexadecimal digits of the
// id read as a little-endian number.
std::string key_id_text(const KeyId& key_id);

// Checks bytes handed over piece by piece. A prehashed signature keeps only
// the running digest; a plain one needs every byte at the end and keeps them.
class Verifier {
 public:
  Verifier(PublicKey key, Signature signature);
  ~Verifier();
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;

  void add(std::span<const std::uint8_t> bytes);
  // Whether the bytes added so far carry the signature; the text says why not.
  util::Result<void> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Checks bytes that are all at hand; an "Ed" signature is checked on them
// where they lie, without a copy.
util::Result<void> verify_bytes(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> bytes);

}  // namespace updater
