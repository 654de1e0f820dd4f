/*
 * Opens PGP/MIME encrypted mail and checks detached signatures through RNP. Both paths split the
 * multipart content and take the armoured text from the second part. Decryption tries each stored
 * secret key in a context of its own until one opens the message or the message itself proves
 * unreadable. Verification imports the public keys and may repeat the check with CRLF line ends
 * and again without the keys' revocations. A PublicRing ties fingerprints back to positions in the
 * caller's key list, and signature_outcome uses it to name the signer in both paths.
 */
#include "secure/openpgp/decrypt.hpp"

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "secure/openpgp/keys.hpp"
#include "secure/openpgp/rnp.hpp"
#include "util/handle.hpp"
#include "util/text.hpp"
#include "util/mail_text.hpp"

namespace secure::openpgp {
namespace {

std::string_view as_text(std::span<const std::uint8_t> bytes) { return util::as_text(bytes); }

Input input_of(std::span<const std::uint8_t> bytes) {
  rnp_input_t raw = nullptr;
  // The last argument tells RNP not to copy, so the bytes must outlive the returned Input.
  if (rnp().input_from_memory(&raw, bytes.data(), bytes.size(), false) != RNP_SUCCESS) return Input();
  return Input(raw);
}

Input input_of(std::string_view text) {
  return input_of(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Output memory_output() {
  rnp_output_t raw = nullptr;
  // Zero sets no limit on the size of the output.
  if (rnp().output_to_memory(&raw, 0) != RNP_SUCCESS) return Output();
  return Output(raw);
}

Bytes output_bytes(rnp_output_t output) {
  std::uint8_t* buffer = nullptr;
  std::size_t length = 0;
  // The buffer still belongs to the output here, which is why the octets are copied before
  // returning.
  if (rnp().output_memory_get_buf(output, &buffer, &length, false) != RNP_SUCCESS || buffer == nullptr) return {};
  return Bytes(buffer, buffer + length);
}

// The public parts of the stored keys in one context, with the fingerprints
// (primary and subkeys) each stored key brought in.
struct PublicRing {
  std::vector<std::vector<std::string>> fingerprints;  // per stored key, empty when it does not read
};

// A transferable key (binary packets) without its key and subkey
// revocation signatures; nothing when its packets do not read.
std::optional<Bytes> without_revocations(std::span<const std::uint8_t> packets) {
  // Goes packet by packet: reads the header for tag and length, then either skips the packet or
  // copies it whole, header included, so kept packets stay octet for octet the same.
  Bytes out;
  std::size_t at = 0;
  while (at < packets.size()) {
    const std::size_t start = at;
    const std::uint8_t first = packets[at++];
    // Every packet header has its top bit set; without it the walk has lost its place.
    if ((first & 0x80) == 0) return std::nullopt;
    unsigned tag = 0;
    std::size_t length = 0;
    // Reads a big-endian length of count octets and advances at, or returns false without moving
    // when too few are left.
    const auto take = [&](std::size_t count) -> bool {
      if (packets.size() - at < count) return false;
      for (std::size_t i = 0; i < count; ++i) length = (length << 8) | packets[at++];
      return true;
    };
    // Bit 0x40 marks the new header format, with the tag in the low six bits and a length whose
    // first octet tells its size.
    if ((first & 0x40) != 0) {
      tag = first & 0x3f;
      if (at >= packets.size()) return std::nullopt;
      const std::uint8_t octet = packets[at++];
      if (octet < 192) {
        length = octet;
      } else if (octet < 224) {
        if (at >= packets.size()) return std::nullopt;
        // Two-octet lengths carry on where one octet ends: C0 00 is 192 and DF FF is 8383.
        length = ((static_cast<std::size_t>(octet) - 192) << 8) + packets[at++] + 192;
      } else if (octet == 255) {
        if (!take(4)) return std::nullopt;
      } else {
        return std::nullopt;  // partial lengths are no part of a key
      }
    } else {
      tag = (first >> 2) & 0x0f;
      const unsigned kind = first & 0x03;
      // In the old format the low two bits choose 1, 2 or 4 length octets; 3 means no stated
      // length and is refused. For example 0x99 is tag 6 with a two-octet length.
      if (kind == 3 || !take(std::size_t{1} << kind)) return std::nullopt;
    }
    if (packets.size() - at < length) return std::nullopt;
    const std::span<const std::uint8_t> body = packets.subspan(at, length);
    at += length;
    // Tag 2 is a signature packet; one too short to hold a type is copied unchanged.
    if (tag == 2 && body.size() >= 3) {
      // Version 3 signatures have a length octet between version and type, later versions do not.
      const std::uint8_t type = body[0] == 3 ? body[2] : body[1];
      if (type == 0x20 || type == 0x28) continue;  // key or subkey revocation
    }
    out.insert(out.end(), packets.begin() + static_cast<std::ptrdiff_t>(start),
               packets.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return out;
}

// The binary packets of an armoured key; nothing when it does not dearmor.
std::optional<Bytes> dearmored(std::string_view armored) {
  const Input input = input_of(std::span(reinterpret_cast<const std::uint8_t*>(armored.data()), armored.size()));
  const Output output = memory_output();
  if (!input || !output || rnp().dearmor(input.get(), output.get()) != RNP_SUCCESS) return std::nullopt;
  return output_bytes(output.get());
}

// With `set_revocations_aside`, each key comes in without its revocations.
PublicRing import_public(rnp_ffi_t ffi, std::span<const StoredKey> keys, bool set_revocations_aside = false) {
  PublicRing ring;
  for (const StoredKey& key : keys) {
    // Added before anything can fail, so that index i here is always index i in keys. A key that
    // is skipped keeps an empty list.
    std::vector<std::string>& own = ring.fingerprints.emplace_back();
    std::optional<std::string> armored = stored_key_public(key);
    if (!armored) continue;
    if (set_revocations_aside) {
      const std::optional<Bytes> binary = dearmored(*armored);
      const std::optional<Bytes> kept = binary ? without_revocations(*binary) : std::nullopt;
      if (!kept) continue;
      // The import takes binary packets as well as armour, so the stripped key is not armoured
      // again.
      armored = std::string(kept->begin(), kept->end());
    }
    const Input input = input_of(*armored);
    char* raw_results = nullptr;
    if (!input || rnp().import_keys(ffi, input.get(), RNP_LOAD_SAVE_PUBLIC_KEYS, &raw_results) != RNP_SUCCESS) continue;
    const std::optional<std::string> results = take_text(raw_results);
    // Parsing without exceptions: bad or absent text gives a value that is no object, and the next
    // test skips the key.
    const nlohmann::json parsed = nlohmann::json::parse(results.value_or(""), nullptr, false);
    if (!parsed.is_object() || !parsed.contains("keys") || !parsed["keys"].is_array()) continue;
    for (const nlohmann::json& entry : parsed["keys"]) {
      if (entry.is_object() && entry.contains("fingerprint") && entry["fingerprint"].is_string()) {
        // Lower case on both sides; signature_outcome lowers the signer's fingerprint before it
        // looks it up.
        own.push_back(util::ascii_lower(entry["fingerprint"].get<std::string>()));
      }
    }
  }
  return ring;
}

std::optional<std::size_t> stored_index(const PublicRing& ring, std::string_view fingerprint) {
  // The lowest index wins when two stored keys list the same fingerprint. Subkeys are listed too,
  // so a signature made by a subkey leads to its stored key.
  for (std::size_t i = 0; i < ring.fingerprints.size(); ++i) {
    if (std::ranges::find(ring.fingerprints[i], fingerprint) != ring.fingerprints[i].end()) return i;
  }
  return std::nullopt;
}

bool located(rnp_ffi_t ffi, const char* kind, const std::optional<std::string>& id) {
  if (!id || id->empty()) return false;
  rnp_key_handle_t raw = nullptr;
  if (rnp().locate_key(ffi, kind, id->c_str(), &raw) != RNP_SUCCESS || raw == nullptr) return false;
  // The handle only proves that the key is there, so it is released at once.
  rnp().key_handle_destroy(raw);
  return true;
}

// The signatures of an executed operation: the first one a stored key
// verified, else whether any names a stored key as its issuer.
PgpOutcome signature_outcome(rnp_ffi_t ffi, rnp_op_verify_t op, const PublicRing& ring) {
  // Returns at the first signature that holds and belongs to a stored key. All others only add to
  // issuer_known, so a bad signature does not hide a good one after it.
  PgpOutcome outcome;
  std::size_t count = 0;
  if (rnp().op_verify_get_signature_count(op, &count) != RNP_SUCCESS) return outcome;
  for (std::size_t i = 0; i < count; ++i) {
    rnp_op_verify_signature_t signature = nullptr;
    if (rnp().op_verify_get_signature_at(op, i, &signature) != RNP_SUCCESS) continue;
    if (rnp().op_verify_signature_get_status(signature) == RNP_SUCCESS) {
      rnp_key_handle_t raw_key = nullptr;
      if (rnp().op_verify_signature_get_key(signature, &raw_key) == RNP_SUCCESS && raw_key != nullptr) {
        const Key key(raw_key);
        char* raw_fingerprint = nullptr;
        if (rnp().key_get_fprint(key.get(), &raw_fingerprint) == RNP_SUCCESS) {
          const std::optional<std::string> fingerprint = take_text(raw_fingerprint);
          if (const std::optional<std::size_t> index =
                  fingerprint ? stored_index(ring, util::ascii_lower(*fingerprint)) : std::nullopt) {
            // A good signature by a key revoked since is still a revoked signer.
            bool revoked = false;
            outcome.verified_by = index;
            outcome.revoked = rnp().key_is_revoked(key.get(), &revoked) == RNP_SUCCESS && revoked;
            return outcome;
          }
        }
      }
    }
    // Reached when the signature failed or its key is not in the ring: the issuer it names is then
    // looked up in the context.
    rnp_signature_handle_t raw_handle = nullptr;
    if (rnp().op_verify_signature_get_handle(signature, &raw_handle) != RNP_SUCCESS || raw_handle == nullptr) continue;
    const Signature handle(raw_handle);
    char* raw_keyid = nullptr;
    char* raw_fingerprint = nullptr;
    const std::optional<std::string> keyid =
        rnp().signature_get_keyid(handle.get(), &raw_keyid) == RNP_SUCCESS ? take_text(raw_keyid) : std::nullopt;
    const std::optional<std::string> fingerprint =
        rnp().signature_get_key_fprint(handle.get(), &raw_fingerprint) == RNP_SUCCESS ? take_text(raw_fingerprint)
                                                                                      : std::nullopt;
    // Either identifier is enough, because a signature may carry a key ID without a fingerprint.
    if (located(ffi, "keyid", keyid) || located(ffi, "fingerprint", fingerprint)) outcome.issuer_known = true;
  }
  return outcome;
}

// The body of a part: after the first CR LF CR LF, else the first LF LF.
std::optional<std::string_view> part_body(const Bytes& part) {
  // The result is a view into the part, which must outlive it.
  const std::string_view text = as_text(part);
  if (const std::size_t at = text.find("\r\n\r\n"); at != std::string_view::npos) return text.substr(at + 4);
  if (const std::size_t at = text.find("\n\n"); at != std::string_view::npos) return text.substr(at + 2);
  return std::nullopt;
}

// Unlocks the key and its subkeys that are protected; false when the
// password opens one of them not.
bool unlock_all(rnp_key_handle_t primary, const std::string& password) {
  const auto unlock = [&](rnp_key_handle_t key) {
    bool is_protected = false;
    if (rnp().key_is_protected(key, &is_protected) != RNP_SUCCESS) return false;
    // An unprotected key needs no password. A protected one with an empty password fails without
    // asking RNP.
    return !is_protected || (!password.empty() && rnp().key_unlock(key, password.c_str()) == RNP_SUCCESS);
  };
  if (!unlock(primary)) return false;
  std::size_t count = 0;
  if (rnp().key_get_subkey_count(primary, &count) != RNP_SUCCESS) return false;
  for (std::size_t i = 0; i < count; ++i) {
    rnp_key_handle_t raw = nullptr;
    if (rnp().key_get_subkey_at(primary, i, &raw) != RNP_SUCCESS) return false;
    const Key subkey(raw);
    // A subkey present only as a public key has nothing to unlock and must not fail the whole key.
    if (secret_present(subkey.get()) && !unlock(subkey.get())) return false;
  }
  return true;
}

// The caller acts on the difference: wrong_key moves on to the next stored key, unreadable ends
// the search.
enum class Attempt { opened, wrong_key, unreadable };

struct AttemptResult {
  // The default makes each early return in try_decrypt mean that another key may still work.
  Attempt attempt = Attempt::wrong_key;
  PgpDecrypted decrypted;
};

// One decryption attempt in the context that holds the secret key, with
// the public parts of every stored key for a signature inside.
AttemptResult try_decrypt(rnp_ffi_t ffi, rnp_key_handle_t primary, const std::string& password,
                          std::span<const std::uint8_t> message, std::span<const StoredKey> keys) {
  AttemptResult result;
  // Comes before the operation is run, because decryption needs the secret key unlocked. A wrong
  // password counts as a wrong key.
  if (!unlock_all(primary, password)) return result;
  // Goes into the context that already holds the secret key, since the operation looks for
  // signers' keys there.
  const PublicRing ring = import_public(ffi, keys);

  const Input input = input_of(message);
  const Output output = memory_output();
  rnp_op_verify_t raw_op = nullptr;
  if (!input || !output || rnp().op_verify_create(&raw_op, ffi, input.get(), output.get()) != RNP_SUCCESS) {
    return result;
  }
  const VerifyOp op(raw_op);
  // A signature inside never fails the decryption.
  if (rnp().op_verify_set_flags(op.get(), RNP_VERIFY_IGNORE_SIGS_ON_DECRYPT) != RNP_SUCCESS) return result;
  // The result is kept and not tested at once: whether a recipient key was used decides what a
  // failure means.
  const rnp_result_t executed = rnp().op_verify_execute(op.get());
  rnp_recipient_handle_t recipient = nullptr;
  const bool key_used = rnp().op_verify_get_used_recipient(op.get(), &recipient) == RNP_SUCCESS && recipient != nullptr;
  if (executed != RNP_SUCCESS) {
    // Past the session key, a failure is the message's own.
    result.attempt = key_used ? Attempt::unreadable : Attempt::wrong_key;
    return result;
  }
  char* raw_mode = nullptr;
  bool protected_ok = false;
  if (rnp().op_verify_get_protection_info(op.get(), &raw_mode, nullptr, &protected_ok) != RNP_SUCCESS) {
    result.attempt = Attempt::unreadable;
    return result;
  }
  const std::optional<std::string> mode = take_text(raw_mode);
  // Data without integrity protection, or whose protection failed, is never shown.
  if (!protected_ok || !mode || *mode == "none" || *mode == "cfb") {
    result.attempt = Attempt::unreadable;
    return result;
  }
  result.attempt = Attempt::opened;
  // The plaintext is copied out only after the protection checks have passed.
  result.decrypted.data = output_bytes(output.get());
  std::size_t signatures = 0;
  // Without signatures the outcome keeps its default, so an unsigned message is still opened.
  if (rnp().op_verify_get_signature_count(op.get(), &signatures) == RNP_SUCCESS && signatures > 0) {
    result.decrypted.signature = signature_outcome(ffi, op.get(), ring);
  }
  return result;
}

// The armoured message as binary; nothing when it is not one.
std::optional<Bytes> dearmor_message(std::string_view armored) {
  // Dearmoring also accepts other armour, such as a public key, so the kind is tested here.
  if (armored.find("-----BEGIN PGP MESSAGE-----") == std::string_view::npos) return std::nullopt;
  const Input input = input_of(armored);
  const Output output = memory_output();
  if (!input || !output || rnp().dearmor(input.get(), output.get()) != RNP_SUCCESS) return std::nullopt;
  Bytes bytes = output_bytes(output.get());
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

PgpOutcome verify_once(rnp_ffi_t ffi, const PublicRing& ring, std::span<const std::uint8_t> data,
                       std::string_view armored_signature) {
  const Input input = input_of(data);
  const Input signature = input_of(armored_signature);
  rnp_op_verify_t raw_op = nullptr;
  if (!input || !signature ||
      rnp().op_verify_detached_create(&raw_op, ffi, input.get(), signature.get()) != RNP_SUCCESS) {
    return {};
  }
  const VerifyOp op(raw_op);
  // The overall result is dropped on purpose: signature_outcome asks for the status of each
  // signature, and one may hold while another fails.
  static_cast<void>(rnp().op_verify_execute(op.get()));
  return signature_outcome(ffi, op.get(), ring);
}

}  // namespace

std::vector<Bytes> split_multipart(std::span<const std::uint8_t> content, std::string_view boundary) {
  std::vector<Bytes> parts;
  const std::string_view text = as_text(content);
  const std::string dash = "--" + std::string(boundary);
  // Anything before the first delimiter is preamble and belongs to no part.
  std::size_t at = text.find(dash);
  while (at != std::string_view::npos) {
    const std::size_t after = at + dash.size();
    // Two more dashes mark the closing delimiter; what follows it is ignored.
    if (text.substr(after, 2) == "--") break;
    // Skips the rest of the delimiter line, so the part starts with its own headers.
    const std::size_t line_end = text.find('\n', after);
    if (line_end == std::string_view::npos) break;
    const std::size_t start = line_end + 1;
    const std::size_t next = text.find(dash, start);
    std::string_view part = text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    // The line break before a delimiter belongs to the delimiter. Exactly one is removed, since a
    // signature covers the part without it and any further blank lines must stay.
    if (part.ends_with("\r\n")) {
      part.remove_suffix(2);
    } else if (part.ends_with('\n')) {
      part.remove_suffix(1);
    }
    parts.emplace_back(part.begin(), part.end());
    // Without a further delimiter the last part runs to the end of the text and the loop stops.
    at = next;
  }
  return parts;
}

util::Result<PgpDecrypted, PgpError> open_pgp_encrypted(std::span<const std::uint8_t> content,
                                                        std::string_view boundary, std::span<const StoredKey> keys) {
  const std::vector<Bytes> parts = split_multipart(content, boundary);
  if (parts.size() < 2) return PgpError::unreadable;
  // The second part carries the message; the first is not looked at. The view points into parts,
  // which lives until the function returns.
  const std::optional<std::string_view> armored = part_body(parts[1]);
  if (!armored) return PgpError::unreadable;
  std::optional<Bytes> message;
  for (const StoredKey& key : keys) {
    // Keys without a secret are not tried for decryption, but they still reach try_decrypt through
    // keys to check a signature inside.
    if (!key.secret) continue;
    // One context per attempt; a key that does not read is skipped.
    const Ffi ffi = new_ffi();
    if (!ffi) continue;
    const Key primary = import_primary(ffi.get(), key.armored, RNP_LOAD_SAVE_SECRET_KEYS);
    if (!primary || !secret_present(primary.get())) continue;
    // Dearmored once, for the first usable secret key, and reused for the next ones. Without any
    // such key the answer is no_key, even when the message is malformed.
    if (!message) {
      message = dearmor_message(*armored);
      if (!message) return PgpError::unreadable;
    }
    AttemptResult attempt = try_decrypt(ffi.get(), primary.get(), key.password, *message, keys);
    if (attempt.attempt == Attempt::unreadable) return PgpError::unreadable;
    if (attempt.attempt == Attempt::opened) return std::move(attempt.decrypted);
  }
  return PgpError::no_key;
}

util::Result<PgpSigned, PgpError> verify_pgp_signed(std::span<const std::uint8_t> content, std::string_view boundary,
                                                    std::span<const StoredKey> keys) {
  std::vector<Bytes> parts = split_multipart(content, boundary);
  if (parts.size() < 2) return PgpError::unreadable;
  const std::optional<std::string_view> signature = part_body(parts[1]);
  if (!signature) return PgpError::unreadable;
  // The whole first part is what was signed, its headers included. It must be verified before the
  // next line moves it out. A signature that fails is no error here; the outcome reports it.
  PgpOutcome outcome = verify_pgp_detached(parts[0], *signature, keys);
  return PgpSigned{std::move(parts[0]), outcome};
}

namespace {

PgpOutcome verify_with_ring(std::span<const std::uint8_t> signed_bytes, std::string_view armored_signature,
                            std::span<const StoredKey> keys, bool set_revocations_aside) {
  // Text that is no armoured signature gives an empty outcome, so no issuer is known and no second
  // pass follows.
  if (armored_signature.find("-----BEGIN PGP SIGNATURE-----") == std::string_view::npos) return {};
  const Ffi ffi = new_ffi();
  if (!ffi) return {};
  // The context is new for each call, so the pass without revocations does not meet keys that were
  // imported with them.
  const PublicRing ring = import_public(ffi.get(), keys, set_revocations_aside);
  const PgpOutcome as_split = verify_once(ffi.get(), ring, signed_bytes, armored_signature);
  if (as_split.verified_by) return as_split;
  // RFC 3156 signs the CRLF form; a mail stored with LF line ends still verifies.
  const Bytes crlf = util::to_crlf(signed_bytes);
  // Equal sizes mean that no line end was added, so a second check would only repeat the first.
  if (crlf.size() == signed_bytes.size()) return as_split;
  const PgpOutcome canonical = verify_once(ffi.get(), ring, crlf, armored_signature);
  // When neither form verifies, the outcome for the bytes as given is returned, with what it found
  // out about the issuer.
  return canonical.verified_by ? canonical : as_split;
}

}  // namespace

PgpOutcome verify_pgp_detached(std::span<const std::uint8_t> signed_bytes, std::string_view armored_signature,
                               std::span<const StoredKey> keys) {
  const PgpOutcome outcome = verify_with_ring(signed_bytes, armored_signature, keys, false);
  // A second pass is only worth it when a stored key is named as issuer but verified nothing.
  if (outcome.verified_by || !outcome.issuer_known) return outcome;
  // A stored key names the issuer and the signature failed: when it holds
  // with the keys' revocations set aside, the bytes are as signed and the
  // key was revoked since. That is a revoked signer, not a broken signature.
  PgpOutcome aside = verify_with_ring(signed_bytes, armored_signature, keys, true);
  // Still failing without the revocations, so revocation is not the reason and the first outcome
  // stands.
  if (!aside.verified_by) return outcome;
  aside.revoked = true;
  // Set by hand, because signature_outcome returns on a verified signature before it looks up that
  // signature's issuer.
  aside.issuer_known = true;
  return aside;
}

std::optional<std::string> stored_key_email(const StoredKey& key) {
  const std::variant<KeySummary, KeyFailure> read = read_pgp_key(key.armored, key.password);
  // A key that cannot be read with its stored password yields nothing.
  if (const KeySummary* summary = std::get_if<KeySummary>(&read)) return summary->email;
  return std::nullopt;
}

}  // namespace secure::openpgp
