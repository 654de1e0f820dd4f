/*
 * Turns armoured OpenPGP text and a password into a checked record through librnp, and answers
 * questions about records stored earlier. A read runs in a fixed order: import into a fresh
 * context, self-signatures, the test for a stub primary key, the password trial, then fingerprint
 * and e-mail. A stage that fails ends the read, so later ones can rely on those before. No librnp
 * state is kept between calls, which is why the search by address reads the secret records again
 * until one matches.
 */
#include "secure/openpgp/keys.hpp"

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <cstring>
#include <memory>

#include "secure/openpgp/rnp.hpp"
#include "util/text.hpp"

namespace secure::openpgp {
namespace {

// A signature made by the primary key itself is valid (or valid and
// expired); signatures of other keys are not looked at.
bool self_signature_holds(rnp_signature_handle_t signature, std::string_view primary_keyid, bool& found) {
  char* raw_keyid = nullptr;
  if (rnp().signature_get_keyid(signature, &raw_keyid) != RNP_SUCCESS) return false;
  const std::optional<std::string> keyid = take_text(raw_keyid);
  // Other signers give true with `found` untouched, so the caller can tell "nothing wrong" from
  // "the primary key signed this".
  if (!keyid || *keyid != primary_keyid) return true;
  found = true;
  const rnp_result_t validity = rnp().signature_is_valid(signature, 0);
  // The expired code means that the signature itself checked out, so a key past its date still
  // reads; other codes refuse the key.
  return validity == RNP_SUCCESS || validity == RNP_ERROR_SIGNATURE_EXPIRED;
}

// Stops with false at the first self-signature that fails or the first query that does not
// succeed. A key without user ids or without subkeys has nothing to check in that half and passes
// it.
bool signatures_hold(rnp_key_handle_t primary, bool secret) {
  char* raw_keyid = nullptr;
  if (rnp().key_get_keyid(primary, &raw_keyid) != RNP_SUCCESS) return false;
  const std::optional<std::string> keyid = take_text(raw_keyid);
  if (!keyid) return false;

  size_t uid_count = 0;
  if (rnp().key_get_uid_count(primary, &uid_count) != RNP_SUCCESS) return false;
  for (size_t i = 0; i < uid_count; ++i) {
    rnp_uid_handle_t raw_uid = nullptr;
    if (rnp().key_get_uid_handle_at(primary, i, &raw_uid) != RNP_SUCCESS) return false;
    const Uid uid(raw_uid);
    size_t count = 0;
    if (rnp().uid_get_signature_count(uid.get(), &count) != RNP_SUCCESS) return false;
    for (size_t j = 0; j < count; ++j) {
      rnp_signature_handle_t raw_signature = nullptr;
      if (rnp().uid_get_signature_at(uid.get(), j, &raw_signature) != RNP_SUCCESS) return false;
      const Signature signature(raw_signature);
      bool found = false;
      if (!self_signature_holds(signature.get(), *keyid, found)) return false;
    }
  }

  size_t subkey_count = 0;
  if (rnp().key_get_subkey_count(primary, &subkey_count) != RNP_SUCCESS) return false;
  for (size_t i = 0; i < subkey_count; ++i) {
    rnp_key_handle_t raw_subkey = nullptr;
    if (rnp().key_get_subkey_at(primary, i, &raw_subkey) != RNP_SUCCESS) return false;
    const Key subkey(raw_subkey);
    size_t count = 0;
    if (rnp().key_get_signature_count(subkey.get(), &count) != RNP_SUCCESS) return false;
    bool bound = false;
    for (size_t j = 0; j < count; ++j) {
      rnp_signature_handle_t raw_signature = nullptr;
      if (rnp().key_get_signature_at(subkey.get(), j, &raw_signature) != RNP_SUCCESS) return false;
      const Signature signature(raw_signature);
      if (!self_signature_holds(signature.get(), *keyid, bound)) return false;
    }
    // `bound` is set once any signature of the subkey comes from the primary key. A secret key
    // needs that for each subkey; in a public key an unbound one passes here, and
    // `encryption_subkey` later leaves out subkeys that librnp does not call valid.
    if (secret && !bound) return false;
  }
  return true;
}

struct Password {
  std::string_view text;
};

// librnp calls this when it needs the password of a protected key. The text must fit together with
// its closing zero: in a buffer of 256 bytes 255 characters are accepted, as 255 + 1 > 256 is
// false, while 256 are refused and not cut short.
bool give_password(rnp_ffi_t, void* context, rnp_key_handle_t, const char*, char buffer[], size_t length) {
  const std::string_view text = static_cast<const Password*>(context)->text;
  // An empty password opens nothing that is protected.
  if (text.empty() || text.size() + 1 > length) return false;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return true;
}

// Unlocks the primary key with the password and signs "probe" with it. The
// library signs with no expired key, so an expired one proves its password
// by the unlocking alone.
bool password_opens(rnp_ffi_t ffi, rnp_key_handle_t primary, std::string_view password) {
  bool is_protected = false;
  if (rnp().key_is_protected(primary, &is_protected) != RNP_SUCCESS) return false;
  if (is_protected) {
    if (password.empty()) return false;
    const std::string text(password);
    if (rnp().key_unlock(primary, text.c_str()) != RNP_SUCCESS) return false;
  }
  bool expired = false;
  if (rnp().key_is_expired(primary, &expired) != RNP_SUCCESS) return false;
  // Comes after the unlocking, since a wrong password must be refused for an expired key as well.
  if (expired) return true;

  Password given{password};
  if (rnp().ffi_set_pass_provider(ffi, give_password, &given) != RNP_SUCCESS) return false;
  static constexpr std::uint8_t probe[] = {'p', 'r', 'o', 'b', 'e'};
  rnp_input_t raw_input = nullptr;
  rnp_output_t raw_output = nullptr;
  if (rnp().input_from_memory(&raw_input, probe, sizeof probe, false) != RNP_SUCCESS) return false;
  const Input input(raw_input);
  if (rnp().output_to_null(&raw_output) != RNP_SUCCESS) return false;
  const Output output(raw_output);
  rnp_op_sign_t raw_op = nullptr;
  if (rnp().op_sign_detached_create(&raw_op, ffi, input.get(), output.get()) != RNP_SUCCESS) return false;
  const SignOp op(raw_op);
  const bool signed_ok = rnp().op_sign_add_signature(op.get(), primary, nullptr) == RNP_SUCCESS &&
                         rnp().op_sign_execute(op.get()) == RNP_SUCCESS;
  rnp().ffi_set_pass_provider(ffi, nullptr, nullptr);
  if (is_protected) rnp().key_lock(primary);
  return signed_ok;
}

// A secret primary key that holds no secret: gpg's stub for a primary key
// left out of the export ("GPG-None") or kept on a card ("GPG-Smartcard").
bool primary_kept_elsewhere(rnp_key_handle_t primary) {
  char* raw_type = nullptr;
  if (rnp().key_get_protection_type(primary, &raw_type) != RNP_SUCCESS) return false;
  const std::optional<std::string> type = take_text(raw_type);
  return type && (*type == "GPG-None" || *type == "GPG-Smartcard");
}

// A context and the primary key found in it. Members are destroyed from last to first, so the key
// handle goes before the context it belongs to; keep this order.
struct Loaded {
  Ffi ffi;
  Key primary;
  bool secret = false;
};

// Secret first, then public.
std::optional<Loaded> load(std::string_view armored) {
  // Each pass starts with an empty context, so nothing left by the secret import can turn up in
  // the public one. Public text fails the first pass for want of a secret part and is taken by the
  // second.
  for (const bool secret : {true, false}) {
    Loaded loaded{new_ffi(), Key(), secret};
    if (!loaded.ffi) return std::nullopt;
    loaded.primary =
        import_primary(loaded.ffi.get(), armored, secret ? RNP_LOAD_SAVE_SECRET_KEYS : RNP_LOAD_SAVE_PUBLIC_KEYS);
    if (loaded.primary && (!secret || secret_present(loaded.primary.get()))) return loaded;
  }
  return std::nullopt;
}

}  // namespace

std::string_view key_failure_code(KeyFailure failure) {
  switch (failure) {
    case KeyFailure::password:
      return "password";
    case KeyFailure::primary_missing:
      return "primary_missing";
    case KeyFailure::unreadable:
      break;
  }
  return "unreadable";
}

// Searches from the right, so brackets earlier in the name do no harm. For "X <A@B>" `close` is 6
// and `open` is 2, which gives substr(3, 3), "A@B", and the result "a@b". Without a pair of
// brackets the whole trimmed text is tried.
std::optional<std::string> primary_user_email(std::string_view user_id) {
  std::string_view text = util::ascii_trim(user_id);
  const std::size_t close = text.rfind('>');
  if (close != std::string_view::npos) {
    const std::size_t open = text.substr(0, close).rfind('<');
    if (open != std::string_view::npos) text = text.substr(open + 1, close - open - 1);
  }
  if (text.find('@') == std::string_view::npos) return std::nullopt;
  return util::ascii_lower(util::ascii_trim(text));
}

std::variant<KeySummary, KeyFailure> read_pgp_key(std::string_view armored, std::string_view password) {
  std::optional<Loaded> loaded = load(armored);
  if (!loaded || !signatures_hold(loaded->primary.get(), loaded->secret)) return KeyFailure::unreadable;
  // Asked before the password trial: a stub holds nothing to unlock, so the user would otherwise
  // be told that the password is wrong.
  if (loaded->secret && primary_kept_elsewhere(loaded->primary.get())) return KeyFailure::primary_missing;
  if (loaded->secret && !password_opens(loaded->ffi.get(), loaded->primary.get(), password)) {
    return KeyFailure::password;
  }
  char* raw_fingerprint = nullptr;
  if (rnp().key_get_fprint(loaded->primary.get(), &raw_fingerprint) != RNP_SUCCESS) return KeyFailure::unreadable;
  const std::optional<std::string> fingerprint = take_text(raw_fingerprint);
  if (!fingerprint) return KeyFailure::unreadable;

  KeySummary summary;
  summary.key = StoredKey{std::string(armored), loaded->secret ? std::string(password) : std::string(), loaded->secret};
  summary.fingerprint = util::ascii_lower(*fingerprint);
  // From here on failures are not fatal: a key without a readable first user id is returned with
  // `email` empty.
  size_t uid_count = 0;
  if (rnp().key_get_uid_count(loaded->primary.get(), &uid_count) == RNP_SUCCESS && uid_count > 0) {
    rnp_uid_handle_t raw_uid = nullptr;
    if (rnp().key_get_uid_handle_at(loaded->primary.get(), 0, &raw_uid) == RNP_SUCCESS) {
      const Uid uid(raw_uid);
      void* data = nullptr;
      size_t size = 0;
      if (rnp().uid_get_data(uid.get(), &data, &size) == RNP_SUCCESS) {
        const std::string text = util::utf8_lossy(std::string_view(static_cast<const char*>(data), size));
        rnp().buffer_destroy(data);
        summary.email = primary_user_email(text);
      }
    }
  }
  return summary;
}

// Imports the text even for a public record, as a test that it still parses, and then hands back
// the stored armour. A secret record needs no password here, since only public parts are exported.
std::optional<std::string> stored_key_public(const StoredKey& key) {
  const Ffi ffi = new_ffi();
  if (!ffi) return std::nullopt;
  const Key primary =
      import_primary(ffi.get(), key.armored, key.secret ? RNP_LOAD_SAVE_SECRET_KEYS : RNP_LOAD_SAVE_PUBLIC_KEYS);
  if (!primary) return std::nullopt;
  if (!key.secret) return key.armored;
  rnp_output_t raw_output = nullptr;
  if (rnp().output_to_memory(&raw_output, 0) != RNP_SUCCESS) return std::nullopt;
  const Output output(raw_output);
  if (rnp().key_export(primary.get(), output.get(),
                       RNP_KEY_EXPORT_PUBLIC | RNP_KEY_EXPORT_SUBKEYS | RNP_KEY_EXPORT_ARMORED) != RNP_SUCCESS) {
    return std::nullopt;
  }
  std::uint8_t* buffer = nullptr;
  size_t length = 0;
  if (rnp().output_memory_get_buf(output.get(), &buffer, &length, false) != RNP_SUCCESS) return std::nullopt;
  // The buffer is lent by `output` (no copy was asked for), so the text is copied before that
  // handle goes.
  return std::string(reinterpret_cast<const char*>(buffer), length);
}

// Each secret record goes through the full `read_pgp_key`, password trial included, so one that
// its stored password does not open is passed over. The work grows with the number of secret
// records before the match.
bool has_secret_key(const std::vector<StoredKey>& keys, std::string_view address) {
  for (const StoredKey& key : keys) {
    if (!key.secret) continue;
    const auto read = read_pgp_key(key.armored, key.password);
    const auto* summary = std::get_if<KeySummary>(&read);
    if (summary != nullptr && summary->email && util::ascii_equal_ignoring_case(*summary->email, address)) {
      return true;
    }
  }
  return false;
}

}  // namespace secure::openpgp
