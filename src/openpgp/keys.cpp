/*
 * Reads armoured OpenPGP keys with librnp, checks them and derives the fingerprint, the email and
 * a public copy. read_pgp_key is the main path: load imports the text into a fresh ffi,
 * signatures_hold checks the primary key's own signatures, and password_opens tests the password
 * of a secret key. Later calls start again from the armoured text in StoredKey, so no librnp
 * object outlives a call. Handles sit in unique_ptr types as soon as they are obtained, which lets
 * every step return early on failure.
 */
#include "openpgp/keys.hpp"

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "util/text.hpp"

namespace openpgp {
namespace {


// unique_ptr calls its deleter only for a non-null pointer, so these deleters need no null test.
// Handles obtained from an ffi have to be destroyed before that ffi, which is why owners are
// declared after it.
struct FfiDeleter {
  void operator()(rnp_ffi_t ffi) const { rnp_ffi_destroy(ffi); }
};
struct KeyDeleter {
  void operator()(rnp_key_handle_t key) const { rnp_key_handle_destroy(key); }
};
struct UidDeleter {
  void operator()(rnp_uid_handle_t uid) const { rnp_uid_handle_destroy(uid); }
};
struct SignatureDeleter {
  void operator()(rnp_signature_handle_t signature) const { rnp_signature_handle_destroy(signature); }
};
struct InputDeleter {
  void operator()(rnp_input_t input) const { rnp_input_destroy(input); }
};
struct OutputDeleter {
  void operator()(rnp_output_t output) const { rnp_output_destroy(output); }
};
struct SignDeleter {
  void operator()(rnp_op_sign_t op) const { rnp_op_sign_destroy(op); }
};
struct IteratorDeleter {
  void operator()(rnp_identifier_iterator_t it) const { rnp_identifier_iterator_destroy(it); }
};

using Ffi = std::unique_ptr<std::remove_pointer_t<rnp_ffi_t>, FfiDeleter>;
using Key = std::unique_ptr<std::remove_pointer_t<rnp_key_handle_t>, KeyDeleter>;
using Uid = std::unique_ptr<std::remove_pointer_t<rnp_uid_handle_t>, UidDeleter>;
using Signature = std::unique_ptr<std::remove_pointer_t<rnp_signature_handle_t>, SignatureDeleter>;
using Input = std::unique_ptr<std::remove_pointer_t<rnp_input_t>, InputDeleter>;
using Output = std::unique_ptr<std::remove_pointer_t<rnp_output_t>, OutputDeleter>;
using SignOp = std::unique_ptr<std::remove_pointer_t<rnp_op_sign_t>, SignDeleter>;
using Iterator = std::unique_ptr<std::remove_pointer_t<rnp_identifier_iterator_t>, IteratorDeleter>;

// A text that librnp hands over, released with rnp_buffer_destroy.
std::optional<std::string> take_text(char* text) {
  if (text == nullptr) return std::nullopt;
  // The text is copied first, because the buffer belongs to librnp and is gone after
  // rnp_buffer_destroy.
  std::string copy(text);
  rnp_buffer_destroy(text);
  return copy;
}

Ffi new_ffi() {
  rnp_ffi_t ffi = nullptr;
  if (rnp_ffi_create(&ffi, "GPG", "GPG") != RNP_SUCCESS) return Ffi();
  Ffi owned(ffi);
  // The library's diagnostics go nowhere; it closes the descriptor with the ffi.
  const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (sink < 0 || rnp_ffi_set_log_fd(owned.get(), sink) != RNP_SUCCESS) {
    // When the ffi has not taken the descriptor, it is closed here; after success, closing it as
    // well would close it twice.
    if (sink >= 0) ::close(sink);
    return Ffi();
  }
  return owned;
}

// Imports the text's keys of the given kinds; the first primary key, or none.
Key import_primary(rnp_ffi_t ffi, std::string_view armored, std::uint32_t kinds) {
  // Only armoured text is taken.
  if (armored.find("-----BEGIN PGP ") == std::string_view::npos) return Key();
  rnp_input_t raw_input = nullptr;
  // The last argument tells librnp not to copy the bytes, so the armoured text must outlive the
  // input.
  if (rnp_input_from_memory(&raw_input, reinterpret_cast<const std::uint8_t*>(armored.data()), armored.size(),
                            false) != RNP_SUCCESS) {
    return Key();
  }
  Input input(raw_input);
  if (rnp_import_keys(ffi, input.get(), kinds, nullptr) != RNP_SUCCESS) return Key();
  rnp_identifier_iterator_t raw_iterator = nullptr;
  if (rnp_identifier_iterator_create(ffi, &raw_iterator, "fingerprint") != RNP_SUCCESS) return Key();
  Iterator iterator(raw_iterator);
  const char* fingerprint = nullptr;
  // The iterator also yields the fingerprints of subkeys, so entries are passed over until one is
  // a primary key. If the text holds several primary keys, the first one reached is used and the
  // others are ignored.
  while (rnp_identifier_iterator_next(iterator.get(), &fingerprint) == RNP_SUCCESS && fingerprint != nullptr) {
    rnp_key_handle_t raw_key = nullptr;
    if (rnp_locate_key(ffi, "fingerprint", fingerprint, &raw_key) != RNP_SUCCESS || raw_key == nullptr) continue;
    Key key(raw_key);
    bool primary = false;
    if (rnp_key_is_primary(key.get(), &primary) == RNP_SUCCESS && primary) return key;
  }
  return Key();
}

// A failing query counts as no secret key, which sends load on to its public pass.
bool secret_present(rnp_key_handle_t key) {
  bool secret = false;
  return rnp_key_have_secret(key, &secret) == RNP_SUCCESS && secret;
}

// A signature made by the primary key itself is valid (or valid and
// expired); signatures of other keys are not looked at.
bool self_signature_holds(rnp_signature_handle_t signature, std::string_view primary_keyid, bool& found) {
  char* raw_keyid = nullptr;
  if (rnp_signature_get_keyid(signature, &raw_keyid) != RNP_SUCCESS) return false;
  const std::optional<std::string> keyid = take_text(raw_keyid);
  // A signature from another key returns true without setting found: it neither spoils the key nor
  // counts as the primary's own.
  if (!keyid || *keyid != primary_keyid) return true;
  found = true;
  // An expired signature is still accepted, as it was correctly made; other errors make the whole
  // key fail.
  const rnp_result_t validity = rnp_signature_is_valid(signature, 0);
  return validity == RNP_SUCCESS || validity == RNP_ERROR_SIGNATURE_EXPIRED;
}

// Walks the signatures on the user ids and then those on the subkeys. One self-signature that does
// not hold, or one failing library call, rejects the key as a whole, and read_pgp_key then reports
// it as unreadable.
bool signatures_hold(rnp_key_handle_t primary, bool secret) {
  char* raw_keyid = nullptr;
  if (rnp_key_get_keyid(primary, &raw_keyid) != RNP_SUCCESS) return false;
  const std::optional<std::string> keyid = take_text(raw_keyid);
  if (!keyid) return false;

  size_t uid_count = 0;
  if (rnp_key_get_uid_count(primary, &uid_count) != RNP_SUCCESS) return false;
  for (size_t i = 0; i < uid_count; ++i) {
    rnp_uid_handle_t raw_uid = nullptr;
    if (rnp_key_get_uid_handle_at(primary, i, &raw_uid) != RNP_SUCCESS) return false;
    const Uid uid(raw_uid);
    size_t count = 0;
    if (rnp_uid_get_signature_count(uid.get(), &count) != RNP_SUCCESS) return false;
    for (size_t j = 0; j < count; ++j) {
      rnp_signature_handle_t raw_signature = nullptr;
      if (rnp_uid_get_signature_at(uid.get(), j, &raw_signature) != RNP_SUCCESS) return false;
      const Signature signature(raw_signature);
      bool found = false;
      if (!self_signature_holds(signature.get(), *keyid, found)) return false;
    }
  }

  size_t subkey_count = 0;
  if (rnp_key_get_subkey_count(primary, &subkey_count) != RNP_SUCCESS) return false;
  for (size_t i = 0; i < subkey_count; ++i) {
    rnp_key_handle_t raw_subkey = nullptr;
    if (rnp_key_get_subkey_at(primary, i, &raw_subkey) != RNP_SUCCESS) return false;
    const Key subkey(raw_subkey);
    size_t count = 0;
    if (rnp_key_get_signature_count(subkey.get(), &count) != RNP_SUCCESS) return false;
    // self_signature_holds only ever sets this flag to true, so it gathers over the loop: a
    // foreign signature followed by one of the primary key leaves it true.
    bool bound = false;
    for (size_t j = 0; j < count; ++j) {
      rnp_signature_handle_t raw_signature = nullptr;
      if (rnp_key_get_signature_at(subkey.get(), j, &raw_signature) != RNP_SUCCESS) return false;
      const Signature signature(raw_signature);
      if (!self_signature_holds(signature.get(), *keyid, bound)) return false;
    }
    // With a secret key, each subkey must carry at least one signature by the primary key. For a
    // public key, a subkey without one is tolerated.
    if (secret && !bound) return false;
  }
  return true;
}

// Holds a view, not a copy: the password's characters and this object must both be alive whenever
// librnp calls give_password.
struct Password {
  std::string_view text;
};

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
  if (rnp_key_is_protected(primary, &is_protected) != RNP_SUCCESS) return false;
  // An unprotected key skips the unlocking, so it passes with whatever password was given,
  // including an empty one.
  if (is_protected) {
    if (password.empty()) return false;
    // rnp_key_unlock expects a null-terminated string, which a string_view does not guarantee.
    const std::string text(password);
    if (rnp_key_unlock(primary, text.c_str()) != RNP_SUCCESS) return false;
  }
  bool expired = false;
  if (rnp_key_is_expired(primary, &expired) != RNP_SUCCESS) return false;
  if (expired) return true;

  Password given{password};
  if (rnp_ffi_set_pass_provider(ffi, give_password, &given) != RNP_SUCCESS) return false;
  static constexpr std::uint8_t probe[] = {'p', 'r', 'o', 'b', 'e'};
  rnp_input_t raw_input = nullptr;
  rnp_output_t raw_output = nullptr;
  if (rnp_input_from_memory(&raw_input, probe, sizeof probe, false) != RNP_SUCCESS) return false;
  const Input input(raw_input);
  // The signature itself is thrown away; what counts is whether signing succeeds.
  if (rnp_output_to_null(&raw_output) != RNP_SUCCESS) return false;
  const Output output(raw_output);
  rnp_op_sign_t raw_op = nullptr;
  if (rnp_op_sign_detached_create(&raw_op, ffi, input.get(), output.get()) != RNP_SUCCESS) return false;
  const SignOp op(raw_op);
  // The signature is executed only if adding the key worked; either failure means that the
  // password is reported as wrong.
  const bool signed_ok = rnp_op_sign_add_signature(op.get(), primary, nullptr) == RNP_SUCCESS &&
                         rnp_op_sign_execute(op.get()) == RNP_SUCCESS;
  rnp_ffi_set_pass_provider(ffi, nullptr, nullptr);
  // Undoes the unlocking above; a key that was never protected is left alone.
  if (is_protected) rnp_key_lock(primary);
  return signed_ok;
}

// The order of the members matters: they are destroyed in reverse, so the key handle goes before
// the ffi it belongs to.
struct Loaded {
  Ffi ffi;
  Key primary;
  bool secret = false;
};

// Secret first, then public.
std::optional<Loaded> load(std::string_view armored) {
  // Each pass gets a new ffi, so nothing imported by the secret pass can be found by the public
  // one. A failure to create an ffi ends the search at once.
  for (const bool secret : {true, false}) {
    Loaded loaded{new_ffi(), Key(), secret};
    if (!loaded.ffi) return std::nullopt;
    loaded.primary = import_primary(loaded.ffi.get(), armored,
                                    secret ? RNP_LOAD_SAVE_SECRET_KEYS : RNP_LOAD_SAVE_PUBLIC_KEYS);
    // On the secret pass a primary key alone is not enough, it must really have its secret part.
    // Otherwise the text is tried again as a public key.
    if (loaded.primary && (!secret || secret_present(loaded.primary.get()))) return loaded;
  }
  return std::nullopt;
}

}  // namespace

std::string_view key_failure_code(KeyFailure failure) {
  return failure == KeyFailure::password ? "password" : "unreadable";
}

std::optional<std::string> primary_user_email(std::string_view user_id) {
  // Prefers the part between the last ">" and the nearest "<" before it. For "X <A@B>" the
  // brackets stand at 2 and 6, so substr(3, 3) gives "A@B" and the result is "a@b". Without
  // brackets the whole text is taken, and without "@" there is no email.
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
  // The password is tested only after the key has loaded and its signatures hold, so a password
  // failure tells the caller that the key itself could be read.
  if (!loaded || !signatures_hold(loaded->primary.get(), loaded->secret)) return KeyFailure::unreadable;
  if (loaded->secret && !password_opens(loaded->ffi.get(), loaded->primary.get(), password)) {
    return KeyFailure::password;
  }
  char* raw_fingerprint = nullptr;
  if (rnp_key_get_fprint(loaded->primary.get(), &raw_fingerprint) != RNP_SUCCESS) return KeyFailure::unreadable;
  const std::optional<std::string> fingerprint = take_text(raw_fingerprint);
  if (!fingerprint) return KeyFailure::unreadable;

  KeySummary summary;
  // The original text is kept rather than an export, and the password is stored only with a secret
  // key; one given along with a public key is dropped.
  summary.key = StoredKey{std::string(armored), loaded->secret ? std::string(password) : std::string(),
                          loaded->secret};
  summary.fingerprint = util::ascii_lower(*fingerprint);
  // Only the first user id supplies the email. From here on nothing fails the call: a key without
  // a user id, or with one that cannot be read, is returned with no email.
  size_t uid_count = 0;
  if (rnp_key_get_uid_count(loaded->primary.get(), &uid_count) == RNP_SUCCESS && uid_count > 0) {
    rnp_uid_handle_t raw_uid = nullptr;
    if (rnp_key_get_uid_handle_at(loaded->primary.get(), 0, &raw_uid) == RNP_SUCCESS) {
      const Uid uid(raw_uid);
      void* data = nullptr;
      size_t size = 0;
      if (rnp_uid_get_data(uid.get(), &data, &size) == RNP_SUCCESS) {
        // The user id may hold arbitrary bytes, so it is made valid UTF-8 first. This yields a
        // string of its own, after which librnp's buffer can be released.
        const std::string text = util::utf8_lossy(std::string_view(static_cast<const char*>(data), size));
        rnp_buffer_destroy(data);
        summary.email = primary_user_email(text);
      }
    }
  }
  return summary;
}

// Imports the stored text once more with the kind recorded in key.secret. A public key is returned
// exactly as stored, while a secret one is exported anew with its public parts and subkeys only,
// which needs no password.
std::optional<std::string> stored_key_public(const StoredKey& key) {
  const Ffi ffi = new_ffi();
  if (!ffi) return std::nullopt;
  const Key primary = import_primary(ffi.get(), key.armored,
                                     key.secret ? RNP_LOAD_SAVE_SECRET_KEYS : RNP_LOAD_SAVE_PUBLIC_KEYS);
  if (!primary) return std::nullopt;
  if (!key.secret) return key.armored;
  rnp_output_t raw_output = nullptr;
  if (rnp_output_to_memory(&raw_output, 0) != RNP_SUCCESS) return std::nullopt;
  const Output output(raw_output);
  if (rnp_key_export(primary.get(), output.get(),
                     RNP_KEY_EXPORT_PUBLIC | RNP_KEY_EXPORT_SUBKEYS | RNP_KEY_EXPORT_ARMORED) != RNP_SUCCESS) {
    return std::nullopt;
  }
  std::uint8_t* buffer = nullptr;
  size_t length = 0;
  // The last argument asks for no copy, so the buffer still belongs to output; the string below
  // copies it before output is destroyed.
  if (rnp_output_memory_get_buf(output.get(), &buffer, &length, false) != RNP_SUCCESS) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(buffer), length);
}

// Puts each secret key through the whole of read_pgp_key, including unlocking and the probe
// signature, so the cost grows with the number of keys. A key that its stored password does not
// open is passed over, and only the email from a key's first user id is compared, without regard
// to ASCII case. An empty list gives false.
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

}  // namespace openpgp
