#pragma once
// librnp for the key checks and the protection of outgoing mail: its
// functions, owning handles of its objects and the steps the two share.
//
// The library is opened on first use instead of being linked: loading and
// relocating it, with Botan beneath it, would add 10 to 20 ms to every start
// of the program, and most starts never touch OpenPGP.

#include <rnp/rnp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/handle.hpp"

namespace secure::openpgp {

// The librnp functions in use, by their names without the "rnp_" prefix.
// clang-format off
#define QUELMAR_RNP_FUNCTIONS(X) \
  X(buffer_destroy) X(dearmor) X(enarmor) \
  X(ffi_create) X(ffi_destroy) X(ffi_set_log_fd) \
  X(ffi_set_pass_provider) X(identifier_iterator_create) X(identifier_iterator_destroy) \
  X(identifier_iterator_next) X(import_keys) X(input_destroy) \
  X(input_from_memory) X(key_allows_usage) X(key_export) \
  X(key_get_fprint) X(key_get_keyid) X(key_get_protection_type) X(key_get_signature_at) \
  X(key_get_signature_count) X(key_get_subkey_at) X(key_get_subkey_count) \
  X(key_get_uid_count) X(key_get_uid_handle_at) X(key_handle_destroy) \
  X(key_have_secret) X(key_is_expired) X(key_is_primary) \
  X(key_is_protected) X(key_is_revoked) X(key_is_valid) \
  X(key_lock) X(key_unlock) X(locate_key) \
  X(op_encrypt_add_recipient) X(op_encrypt_create) X(op_encrypt_destroy) \
  X(op_encrypt_execute) X(op_encrypt_set_aead) X(op_encrypt_set_armor) \
  X(op_encrypt_set_cipher) X(op_encrypt_set_compression) X(op_encrypt_set_file_name) \
  X(op_sign_add_signature) X(op_sign_destroy) X(op_sign_detached_create) \
  X(op_sign_execute) X(op_sign_set_armor) X(op_sign_set_hash) \
  X(op_verify_create) X(op_verify_destroy) X(op_verify_detached_create) \
  X(op_verify_execute) X(op_verify_get_protection_info) X(op_verify_get_signature_at) \
  X(op_verify_get_signature_count) X(op_verify_get_used_recipient) X(op_verify_set_flags) \
  X(op_verify_signature_get_handle) X(op_verify_signature_get_key) X(op_verify_signature_get_status) \
  X(output_destroy) X(output_memory_get_buf) X(output_to_memory) \
  X(output_to_null) X(result_to_string) X(signature_get_key_fprint) \
  X(signature_get_keyid) X(signature_handle_destroy) X(signature_is_valid) \
  X(uid_get_data) X(uid_get_signature_at) X(uid_get_signature_count) \
  X(uid_handle_destroy)
// clang-format on

struct Rnp {
#define QUELMAR_RNP_MEMBER(name) decltype(&::rnp_##name) name = nullptr;
  QUELMAR_RNP_FUNCTIONS(QUELMAR_RNP_MEMBER)
#undef QUELMAR_RNP_MEMBER
};

// The library's functions, loaded on the first call; ends the process with
// "OpenPGP-Bibliothek fehlt" when librnp is not installed.
const Rnp& rnp();

template <class Handle, auto Destroy>
using RnpOwned = util::OwnedThrough<std::remove_pointer_t<Handle>, &rnp, Destroy>;

using Ffi = RnpOwned<rnp_ffi_t, &Rnp::ffi_destroy>;
using Key = RnpOwned<rnp_key_handle_t, &Rnp::key_handle_destroy>;
using Uid = RnpOwned<rnp_uid_handle_t, &Rnp::uid_handle_destroy>;
using Signature = RnpOwned<rnp_signature_handle_t, &Rnp::signature_handle_destroy>;
using Input = RnpOwned<rnp_input_t, &Rnp::input_destroy>;
using Output = RnpOwned<rnp_output_t, &Rnp::output_destroy>;
using SignOp = RnpOwned<rnp_op_sign_t, &Rnp::op_sign_destroy>;
using EncryptOp = RnpOwned<rnp_op_encrypt_t, &Rnp::op_encrypt_destroy>;
using VerifyOp = RnpOwned<rnp_op_verify_t, &Rnp::op_verify_destroy>;
using Iterator = RnpOwned<rnp_identifier_iterator_t, &Rnp::identifier_iterator_destroy>;

// A text that librnp hands over, released with rnp_buffer_destroy.
std::optional<std::string> take_text(char* text);
// A keyring-less context whose diagnostics go nowhere; null on failure.
Ffi new_ffi();
// Imports the armoured text's keys of the given kinds (RNP_LOAD_SAVE_*); the
// first primary key, or none.
Key import_primary(rnp_ffi_t ffi, std::string_view armored, std::uint32_t kinds);
bool secret_present(rnp_key_handle_t key);

}  // namespace secure::openpgp
