/*
 * Builds outgoing PGP/MIME entities: librnp makes the binary signature or the encrypted packets in
 * memory, and the armour with its checksum is added here. Signing and encrypting take the same
 * path: keys into a fresh context, an input over the entity, an operation that is set up and
 * executed, then `append_armor` into the second part of a multipart writer. The armour is made
 * from a view of librnp's output, so the output handle must live until it is written.
 */
#include "secure/openpgp/protect.hpp"

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <array>

#include "mime/secured.hpp"
#include "secure/openpgp/rnp.hpp"
#include "util/base64.hpp"

namespace secure::openpgp {

namespace {

const util::Failure cannot_encrypt{"Schluessel kann nicht verschluesseln"};

util::Failure library_failure(rnp_result_t code) { return util::Failure{rnp().result_to_string(code)}; }

// CRC-24 a byte at a time and eight at a time ("slicing by 8"), worked in
// the top 24 bits of a 32-bit register: table k holds the effect of a byte
// followed by k zero bytes.
constexpr std::uint32_t crc24_poly = 0x864CFB00;  // 0x1864CFB moved up by 8 bits, its top bit implied
// Worked out at compile time. A byte starts in the top 8 bits and is shifted out bit by bit: for i
// = 1 seven shifts give 0x80000000, and the eighth drops that bit and brings in the polynomial, so
// tables[0][1] is 0x864CFB00. The low 8 bits of every entry are zero.
constexpr std::array<std::array<std::uint32_t, 256>, 8> crc24_tables = [] {
  std::array<std::array<std::uint32_t, 256>, 8> tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000) ? (crc << 1) ^ crc24_poly : crc << 1;
    tables[0][i] = crc;
  }
  // One more zero byte moves an entry of the previous table up by 8 bits; the byte pushed out at
  // the top is folded back in through table 0.
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::uint32_t i = 0; i < 256; ++i) {
      tables[k][i] = (tables[k - 1][i] << 8) ^ tables[0][tables[k - 1][i] >> 24];
    }
  }
  return tables;
}();

// The bytes are not copied (last argument false), so they must outlive the returned input. Null on
// failure.
Input input_over(std::string_view bytes) {
  rnp_input_t raw = nullptr;
  if (rnp().input_from_memory(&raw, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), false) !=
      RNP_SUCCESS) {
    return Input();
  }
  return Input(raw);
}

Output memory_output() {
  rnp_output_t raw = nullptr;
  if (rnp().output_to_memory(&raw, 0) != RNP_SUCCESS) return Output();
  return Output(raw);
}

std::span<const std::uint8_t> output_bytes(rnp_output_t output) {
  std::uint8_t* buffer = nullptr;
  size_t length = 0;
  if (rnp().output_memory_get_buf(output, &buffer, &length, false) != RNP_SUCCESS) return {};
  return {buffer, length};
}

// At least the size of the armour of `packet_size` bytes.
std::size_t armor_size(std::string_view block_type, std::size_t packet_size) {
  // 48 bytes become 64 characters and a line end, 65 in all, and a started line counts as full.
  // The fixed pieces of the armour take 39 characters, which the 48 covers. For 100 bytes of "PGP
  // MESSAGE": 147 / 48 = 3 lines, so 195 + 22 + 48 = 265.
  return (packet_size + 47) / 48 * 65 + 2 * block_type.size() + 48;
}

bool key_says(rnp_result_t (*query)(rnp_key_handle_t, bool*), rnp_key_handle_t key) {
  bool value = false;
  return query(key, &value) == RNP_SUCCESS && value;
}

// The first subkey that is valid now (bound, not revoked, not expired) and
// flagged for encryption.
Key encryption_subkey(rnp_key_handle_t primary) {
  size_t count = 0;
  if (rnp().key_get_subkey_count(primary, &count) != RNP_SUCCESS) return Key();
  // An unsuitable subkey is passed over and not treated as an error. Only when none is left does
  // the null handle tell `pgp_mime_encrypt` that this key cannot be used.
  for (size_t i = 0; i < count; ++i) {
    rnp_key_handle_t raw = nullptr;
    if (rnp().key_get_subkey_at(primary, i, &raw) != RNP_SUCCESS) continue;
    Key subkey(raw);
    bool allowed = false;
    if (rnp().key_allows_usage(subkey.get(), "encrypt", &allowed) != RNP_SUCCESS || !allowed) continue;
    if (!key_says(rnp().key_is_valid, subkey.get()) || key_says(rnp().key_is_revoked, subkey.get()) ||
        key_says(rnp().key_is_expired, subkey.get())) {
      continue;
    }
    return subkey;
  }
  return Key();
}

// Appends the armour of `packets` to `out` (see `armor`).
void append_armor(std::string& out, std::string_view block_type, std::span<const std::uint8_t> packets) {
  out.reserve(out.size() + armor_size(block_type, packets.size()));
  out += "-----BEGIN ";
  out += block_type;
  out += "-----\n\n";
  util::append_base64_lines(out, packets, 64, "\n");
  const std::uint32_t crc = crc24(packets);
  // The checksum covers the packets, not their base64 text, and goes out highest byte first. Three
  // bytes give exactly four characters, so there is no padding.
  const std::array<std::uint8_t, 3> crc_bytes{static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 8),
                                              static_cast<std::uint8_t>(crc)};
  out += '=';
  out += util::encode_base64(crc_bytes);
  out += "\n-----END ";
  out += block_type;
  out += "-----\n";
}

}  // namespace

// Keeps the checksum in the top 24 bits with the low byte zero, which leaves room for a fourth
// input byte in each round. 13 bytes take one round of eight and five single steps; empty input
// returns the initial value 0xB704CE.
std::uint32_t crc24(std::span<const std::uint8_t> bytes) {
  const auto& t = crc24_tables;
  std::uint32_t crc = 0xB704CEu << 8;
  const std::uint8_t* in = bytes.data();
  const std::uint8_t* const end = in + bytes.size();
  for (; end - in >= 8; in += 8) {
    crc ^= (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) | in[3];
    // The first byte of the group has seven more behind it and so uses table 7; the last has none
    // and uses table 0. The first four lookups use up the whole old register, so nothing of it is
    // carried over separately.
    crc = t[7][crc >> 24] ^ t[6][(crc >> 16) & 0xff] ^ t[5][(crc >> 8) & 0xff] ^ t[4][crc & 0xff] ^ t[3][in[4]] ^
          t[2][in[5]] ^ t[1][in[6]] ^ t[0][in[7]];
  }
  for (; in != end; ++in) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *in];
  return crc >> 8;
}

std::string armor(std::string_view block_type, std::span<const std::uint8_t> packets) {
  std::string out;
  append_armor(out, block_type, packets);
  return out;
}

util::Result<std::string> pgp_mime_sign(std::string_view entity, const StoredKey& signer) {
  const Ffi ffi = new_ffi();
  if (!ffi) return library_failure(RNP_ERROR_GENERIC);
  const Key primary = import_primary(ffi.get(), signer.armored, RNP_LOAD_SAVE_SECRET_KEYS);
  if (!primary || !secret_present(primary.get())) return library_failure(RNP_ERROR_BAD_FORMAT);
  bool is_protected = false;
  if (rnp_result_t code = rnp().key_is_protected(primary.get(), &is_protected); code != RNP_SUCCESS) {
    return library_failure(code);
  }
  if (is_protected) {
    const std::string password = signer.password;
    if (rnp_result_t code = rnp().key_unlock(primary.get(), password.c_str()); code != RNP_SUCCESS) {
      return library_failure(code);
    }
  }
  const Input input = input_over(entity);
  const Output output = memory_output();
  if (!input || !output) return library_failure(RNP_ERROR_OUT_OF_MEMORY);
  rnp_op_sign_t raw_op = nullptr;
  rnp_result_t code = rnp().op_sign_detached_create(&raw_op, ffi.get(), input.get(), output.get());
  if (code != RNP_SUCCESS) return library_failure(code);
  const SignOp op(raw_op);
  // The chain stops at the first call that fails and leaves its result in `code`. SHA-256 has to
  // match the micalg value written below, and armour is off because `append_armor` adds it.
  if ((code = rnp().op_sign_add_signature(op.get(), primary.get(), nullptr)) != RNP_SUCCESS ||
      (code = rnp().op_sign_set_hash(op.get(), RNP_ALGNAME_SHA256)) != RNP_SUCCESS ||
      (code = rnp().op_sign_set_armor(op.get(), false)) != RNP_SUCCESS ||
      (code = rnp().op_sign_execute(op.get())) != RNP_SUCCESS) {
    if (is_protected) rnp().key_lock(primary.get());
    return library_failure(code);
  }
  if (is_protected) rnp().key_lock(primary.get());

  const std::span<const std::uint8_t> signature = output_bytes(output.get());
  mime::MultipartWriter writer("multipart/signed; micalg=pgp-sha256; protocol=\"application/pgp-signature\"", "qmp-",
                               "", entity.size() + armor_size("PGP SIGNATURE", signature.size()) + 256);
  // These must be the very bytes that were signed; any change, even to a line end, could make the
  // signature fail at the receiver.
  writer.next_part().append(entity);
  std::string& part = writer.next_part();
  part +=
      "Content-Type: application/pgp-signature; name=\"signature.asc\"\r\n"
      "Content-Disposition: attachment; filename=\"signature.asc\"\r\n\r\n";
  append_armor(part, "PGP SIGNATURE", signature);
  return std::move(writer).finish();
}

util::Result<std::string> pgp_mime_encrypt(std::string_view entity, const std::vector<std::string>& public_keys) {
  // Each key is judged on its own; the chosen subkeys are then found by
  // fingerprint among all keys imported for the message. The first key's
  // own context, which holds just that key, serves as the message's.
  Ffi ffi;
  // Declared after `ffi`, so that the subkey handles are destroyed before the context they belong
  // to.
  std::vector<Key> subkeys;
  for (const std::string& text : public_keys) {
    Ffi own = new_ffi();
    const Key primary = own ? import_primary(own.get(), text, RNP_LOAD_SAVE_PUBLIC_KEYS) : Key();
    if (!primary) return library_failure(RNP_ERROR_BAD_FORMAT);
    Key chosen = encryption_subkey(primary.get());
    if (!chosen) return cannot_encrypt;
    // The first key hands over its context together with the subkey handle that belongs to it. For
    // later keys `own` ends with the round, so `chosen` cannot be kept and the subkey is looked up
    // again in the shared context.
    if (!ffi) {
      ffi = std::move(own);
      subkeys.push_back(std::move(chosen));
      continue;
    }
    char* raw_fingerprint = nullptr;
    if (rnp_result_t code = rnp().key_get_fprint(chosen.get(), &raw_fingerprint); code != RNP_SUCCESS) {
      return library_failure(code);
    }
    const std::optional<std::string> fingerprint = take_text(raw_fingerprint);
    // Only null or not null matters here: the shared context already holds other keys, and the
    // primary key returned may be one of those.
    if (!import_primary(ffi.get(), text, RNP_LOAD_SAVE_PUBLIC_KEYS) || !fingerprint) {
      return library_failure(RNP_ERROR_BAD_FORMAT);
    }
    rnp_key_handle_t raw_subkey = nullptr;
    if (rnp().locate_key(ffi.get(), "fingerprint", fingerprint->c_str(), &raw_subkey) != RNP_SUCCESS ||
        raw_subkey == nullptr) {
      return library_failure(RNP_ERROR_KEY_NOT_FOUND);
    }
    subkeys.emplace_back(raw_subkey);
  }
  // There is no context at this point only when the list of keys is empty.
  if (!ffi) ffi = new_ffi();
  if (!ffi) return library_failure(RNP_ERROR_GENERIC);
  const Input input = input_over(entity);
  const Output output = memory_output();
  if (!input || !output) return library_failure(RNP_ERROR_OUT_OF_MEMORY);
  rnp_op_encrypt_t raw_op = nullptr;
  rnp_result_t code = rnp().op_encrypt_create(&raw_op, ffi.get(), input.get(), output.get());
  if (code != RNP_SUCCESS) return library_failure(code);
  const EncryptOp op(raw_op);
  for (const Key& subkey : subkeys) {
    if ((code = rnp().op_encrypt_add_recipient(op.get(), subkey.get())) != RNP_SUCCESS) return library_failure(code);
  }
  // As in signing, the first failure ends the chain and supplies the text. "None" switches AEAD
  // off, and armour is left to `append_armor`.
  if ((code = rnp().op_encrypt_set_cipher(op.get(), RNP_ALGNAME_AES_256)) != RNP_SUCCESS ||
      (code = rnp().op_encrypt_set_aead(op.get(), "None")) != RNP_SUCCESS ||
      (code = rnp().op_encrypt_set_compression(op.get(), "Uncompressed", 0)) != RNP_SUCCESS ||
      (code = rnp().op_encrypt_set_file_name(op.get(), "")) != RNP_SUCCESS ||
      (code = rnp().op_encrypt_set_armor(op.get(), false)) != RNP_SUCCESS ||
      (code = rnp().op_encrypt_execute(op.get())) != RNP_SUCCESS) {
    return library_failure(code);
  }

  // The armour is written straight into the entity.
  const std::span<const std::uint8_t> packets = output_bytes(output.get());
  mime::MultipartWriter writer("multipart/encrypted; protocol=\"application/pgp-encrypted\"", "qmp-", "",
                               armor_size("PGP MESSAGE", packets.size()) + 256);
  // The control part comes first and the packets second, the order RFC 3156 lays down.
  writer.next_part() += "Content-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n";
  std::string& part = writer.next_part();
  part += "Content-Type: application/octet-stream; name=\"encrypted.asc\"\r\n\r\n";
  append_armor(part, "PGP MESSAGE", packets);
  return std::move(writer).finish();
}

}  // namespace secure::openpgp
