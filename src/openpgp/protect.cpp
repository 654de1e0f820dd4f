/*
 * Builds PGP/MIME entities with librnp: one path wraps an entity in multipart/signed with a
 * detached signature, the other in multipart/encrypted for a list of public keys. Both work in a
 * fresh context, import the keys, run a librnp operation from a memory input to a memory output,
 * and armour the binary result here, not in the library. Keys, inputs, outputs and operations are
 * declared after that context, so that it is destroyed last. A failed import or operation ends the
 * call with a failure instead of a partial entity.
 */
#include "openpgp/protect.hpp"

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <array>

#include "mime/secured.hpp"
#include "openpgp/rnp.hpp"
#include "util/base64.hpp"

namespace openpgp {

namespace {

// Returned when a key imports well but has no subkey that can encrypt now; failures inside librnp
// carry the library's own text instead.
const util::Failure cannot_encrypt{"Schluessel kann nicht verschluesseln"};

util::Failure library_failure(rnp_result_t code) { return util::Failure{rnp_result_to_string(code)}; }

// One entry per value of the byte shifted out, computed at compile time. Entry 1 starts as
// 0x010000, reaches bit 24 on the eighth shift and is reduced there once, giving 0x864CFB.
constexpr std::array<std::uint32_t, 256> crc24_table = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i << 16;
    for (int bit = 0; bit < 8; ++bit) {
      crc <<= 1;
      if (crc & 0x1000000) crc ^= 0x1864CFB;
    }
    table[i] = crc & 0xFFFFFF;
  }
  return table;
}();

// The false asks librnp not to copy, so the bytes must outlive the returned input. An empty handle
// reports failure.
Input input_over(std::string_view bytes) {
  rnp_input_t raw = nullptr;
  if (rnp_input_from_memory(&raw, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), false) !=
      RNP_SUCCESS) {
    return Input();
  }
  return Input(raw);
}

Output memory_output() {
  rnp_output_t raw = nullptr;
  // A limit of 0 lets the buffer grow without a cap.
  if (rnp_output_to_memory(&raw, 0) != RNP_SUCCESS) return Output();
  return Output(raw);
}

// A view into the output's own buffer, not a copy: it is valid while the output lives. An error
// yields an empty span.
std::span<const std::uint8_t> output_bytes(rnp_output_t output) {
  std::uint8_t* buffer = nullptr;
  size_t length = 0;
  if (rnp_output_memory_get_buf(output, &buffer, &length, false) != RNP_SUCCESS) return {};
  return {buffer, length};
}

// A query that fails counts as a no.
bool key_says(rnp_result_t (*query)(rnp_key_handle_t, bool*), rnp_key_handle_t key) {
  bool value = false;
  return query(key, &value) == RNP_SUCCESS && value;
}

// The first subkey that is valid now (bound, not revoked, not expired) and
// flagged for encryption.
Key encryption_subkey(rnp_key_handle_t primary) {
  size_t count = 0;
  if (rnp_key_get_subkey_count(primary, &count) != RNP_SUCCESS) return Key();
  for (size_t i = 0; i < count; ++i) {
    rnp_key_handle_t raw = nullptr;
    if (rnp_key_get_subkey_at(primary, i, &raw) != RNP_SUCCESS) continue;
    // Owned from here on, so that each continue below releases the handle.
    Key subkey(raw);
    bool allowed = false;
    if (rnp_key_allows_usage(subkey.get(), "encrypt", &allowed) != RNP_SUCCESS || !allowed) continue;
    if (!key_says(rnp_key_is_valid, subkey.get()) || key_says(rnp_key_is_revoked, subkey.get()) ||
        key_says(rnp_key_is_expired, subkey.get())) {
      continue;
    }
    return subkey;
  }
  return Key();
}

}  // namespace

std::uint32_t crc24(std::span<const std::uint8_t> bytes) {
  // The starting value of OpenPGP's CRC-24, and thus the result for empty input.
  std::uint32_t crc = 0xB704CE;
  // The top byte of the 24-bit state, XORed with the input byte, picks the table entry; the final
  // mask drops what was shifted above bit 23. A first byte of 0x00 uses entry 0xB7.
  for (const std::uint8_t byte : bytes) crc = ((crc << 8) ^ crc24_table[((crc >> 16) ^ byte) & 0xff]) & 0xFFFFFF;
  return crc;
}

std::string armor(std::string_view block_type, std::span<const std::uint8_t> packets) {
  std::string out;
  // 48 bytes become 64 base64 characters and a line break, 65 in all; 128 more goes towards the
  // last short line, the frame and the checksum. 4800 bytes reserve 6628.
  out.reserve(packets.size() / 48 * 65 + 128);
  out += "-----BEGIN ";
  out += block_type;
  // The empty line ends the armour headers, of which there are none.
  out += "-----\n\n";
  util::append_base64_lines(out, packets, 64, "\n");
  const std::uint32_t crc = crc24(packets);
  // High byte first, as the armour checksum requires; three bytes give exactly four base64
  // characters without padding. Empty input yields =twTO.
  const std::array<std::uint8_t, 3> crc_bytes{static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 8),
                                              static_cast<std::uint8_t>(crc)};
  out += '=';
  out += util::encode_base64(crc_bytes);
  out += "\n-----END ";
  out += block_type;
  out += "-----\n";
  return out;
}

util::Result<std::string> pgp_mime_sign(std::string_view entity, const StoredKey& signer) {
  const Ffi ffi = new_ffi();
  if (!ffi) return library_failure(RNP_ERROR_GENERIC);
  const Key primary = import_primary(ffi.get(), signer.armored, RNP_LOAD_SAVE_SECRET_KEYS);
  // Signing needs the secret part, so a primary key without it is refused like a text that does
  // not import.
  if (!primary || !secret_present(primary.get())) return library_failure(RNP_ERROR_BAD_FORMAT);
  bool is_protected = false;
  if (rnp_result_t code = rnp_key_is_protected(primary.get(), &is_protected); code != RNP_SUCCESS) {
    return library_failure(code);
  }
  if (is_protected) {
    const std::string password = signer.password;
    if (rnp_result_t code = rnp_key_unlock(primary.get(), password.c_str()); code != RNP_SUCCESS) {
      return library_failure(code);
    }
  }
  const Input input = input_over(entity);
  const Output output = memory_output();
  if (!input || !output) return library_failure(RNP_ERROR_OUT_OF_MEMORY);
  rnp_op_sign_t raw_op = nullptr;
  rnp_result_t code = rnp_op_sign_detached_create(&raw_op, ffi.get(), input.get(), output.get());
  if (code != RNP_SUCCESS) return library_failure(code);
  // Declared after the key, input and output it uses, so that it is destroyed before them.
  const SignOp op(raw_op);
  // The chain stops at the first failing call, and code keeps its result. The output stays binary
  // because armor() adds the text frame afterwards.
  if ((code = rnp_op_sign_add_signature(op.get(), primary.get(), nullptr)) != RNP_SUCCESS ||
      (code = rnp_op_sign_set_hash(op.get(), RNP_ALGNAME_SHA256)) != RNP_SUCCESS ||
      (code = rnp_op_sign_set_armor(op.get(), false)) != RNP_SUCCESS ||
      (code = rnp_op_sign_execute(op.get())) != RNP_SUCCESS) {
    if (is_protected) rnp_key_lock(primary.get());
    return library_failure(code);
  }
  if (is_protected) rnp_key_lock(primary.get());

  const std::string signature_part =
      "Content-Type: application/pgp-signature; name=\"signature.asc\"\r\n"
      "Content-Disposition: attachment; filename=\"signature.asc\"\r\n\r\n" +
      armor("PGP SIGNATURE", output_bytes(output.get()));
  // The entity goes in first and as it was signed, since a changed byte would break the detached
  // signature; micalg must name the hash set above.
  return mime::multipart_entity("multipart/signed; micalg=pgp-sha256; protocol=\"application/pgp-signature\"",
                                "qmp-", "", {entity, signature_part});
}

util::Result<std::string> pgp_mime_encrypt(std::string_view entity, const std::vector<std::string>& public_keys) {
  const Ffi ffi = new_ffi();
  if (!ffi) return library_failure(RNP_ERROR_GENERIC);
  // Each key is judged on its own; the chosen subkeys are then found by
  // fingerprint among all keys imported for the message.
  std::vector<Key> subkeys;
  // One unusable key fails the whole message, so that no recipient is silently left out.
  for (const std::string& text : public_keys) {
    // Declared before primary and chosen, so that these handles are destroyed before their context
    // at the end of each round.
    const Ffi own = new_ffi();
    const Key primary = own ? import_primary(own.get(), text, RNP_LOAD_SAVE_PUBLIC_KEYS) : Key();
    if (!primary) return library_failure(RNP_ERROR_BAD_FORMAT);
    const Key chosen = encryption_subkey(primary.get());
    if (!chosen) return cannot_encrypt;
    char* raw_fingerprint = nullptr;
    if (rnp_result_t code = rnp_key_get_fprint(chosen.get(), &raw_fingerprint); code != RNP_SUCCESS) {
      return library_failure(code);
    }
    const std::optional<std::string> fingerprint = take_text(raw_fingerprint);
    // The returned handle is dropped at once; the key itself stays in the shared context, where
    // the lookup below finds it.
    if (!import_primary(ffi.get(), text, RNP_LOAD_SAVE_PUBLIC_KEYS) || !fingerprint) {
      return library_failure(RNP_ERROR_BAD_FORMAT);
    }
    rnp_key_handle_t raw_subkey = nullptr;
    // librnp reports success with a null handle when nothing matches, so both are tested.
    if (rnp_locate_key(ffi.get(), "fingerprint", fingerprint->c_str(), &raw_subkey) != RNP_SUCCESS || raw_subkey == nullptr) {
      return library_failure(RNP_ERROR_KEY_NOT_FOUND);
    }
    subkeys.emplace_back(raw_subkey);
  }
  const Input input = input_over(entity);
  const Output output = memory_output();
  if (!input || !output) return library_failure(RNP_ERROR_OUT_OF_MEMORY);
  rnp_op_encrypt_t raw_op = nullptr;
  rnp_result_t code = rnp_op_encrypt_create(&raw_op, ffi.get(), input.get(), output.get());
  if (code != RNP_SUCCESS) return library_failure(code);
  const EncryptOp op(raw_op);
  for (const Key& subkey : subkeys) {
    if ((code = rnp_op_encrypt_add_recipient(op.get(), subkey.get())) != RNP_SUCCESS) return library_failure(code);
  }
  // Execution comes last, after the options are set. AEAD and compression are switched off
  // explicitly instead of being left to the library's defaults.
  if ((code = rnp_op_encrypt_set_cipher(op.get(), RNP_ALGNAME_AES_256)) != RNP_SUCCESS ||
      (code = rnp_op_encrypt_set_aead(op.get(), "None")) != RNP_SUCCESS ||
      (code = rnp_op_encrypt_set_compression(op.get(), "Uncompressed", 0)) != RNP_SUCCESS ||
      (code = rnp_op_encrypt_set_file_name(op.get(), "")) != RNP_SUCCESS ||
      (code = rnp_op_encrypt_set_armor(op.get(), false)) != RNP_SUCCESS ||
      (code = rnp_op_encrypt_execute(op.get())) != RNP_SUCCESS) {
    return library_failure(code);
  }

  const std::string packets_part = "Content-Type: application/octet-stream; name=\"encrypted.asc\"\r\n\r\n" +
                                   armor("PGP MESSAGE", output_bytes(output.get()));
  // PGP/MIME wants exactly two parts in this order: the version control part, then the encrypted
  // data.
  return mime::multipart_entity("multipart/encrypted; protocol=\"application/pgp-encrypted\"", "qmp-", "",
                                {"Content-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n", packets_part});
}

}  // namespace openpgp
