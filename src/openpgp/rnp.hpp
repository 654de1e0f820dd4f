#pragma once
// Owning handles of librnp objects and the steps shared by the key checks
// and the protection of outgoing mail.

#include <rnp/rnp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace openpgp {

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
struct EncryptDeleter {
  void operator()(rnp_op_encrypt_t op) const { rnp_op_encrypt_destroy(op); }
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
using EncryptOp = std::unique_ptr<std::remove_pointer_t<rnp_op_encrypt_t>, EncryptDeleter>;
using Iterator = std::unique_ptr<std::remove_pointer_t<rnp_identifier_iterator_t>, IteratorDeleter>;

// A text that librnp hands over, released with rnp_buffer_destroy.
std::optional<std::string> take_text(char* text);
// A keyring-less context whose diagnostics go nowhere; null on failure.
Ffi new_ffi();
// Imports the armoured text's keys of the given kinds (RNP_LOAD_SAVE_*); the
// first primary key, or none.
Key import_primary(rnp_ffi_t ffi, std::string_view armored, std::uint32_t kinds);
bool secret_present(rnp_key_handle_t key);

}  // namespace openpgp
