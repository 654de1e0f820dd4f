#pragma once
// Owning handles of librnp objects and the steps shared by the key checks
// and the protection of outgoing mail.

#include <rnp/rnp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/handle.hpp"

namespace openpgp {

using Ffi = util::Owned<std::remove_pointer_t<rnp_ffi_t>, rnp_ffi_destroy>;
using Key = util::Owned<std::remove_pointer_t<rnp_key_handle_t>, rnp_key_handle_destroy>;
using Uid = util::Owned<std::remove_pointer_t<rnp_uid_handle_t>, rnp_uid_handle_destroy>;
using Signature = util::Owned<std::remove_pointer_t<rnp_signature_handle_t>, rnp_signature_handle_destroy>;
using Input = util::Owned<std::remove_pointer_t<rnp_input_t>, rnp_input_destroy>;
using Output = util::Owned<std::remove_pointer_t<rnp_output_t>, rnp_output_destroy>;
using SignOp = util::Owned<std::remove_pointer_t<rnp_op_sign_t>, rnp_op_sign_destroy>;
using EncryptOp = util::Owned<std::remove_pointer_t<rnp_op_encrypt_t>, rnp_op_encrypt_destroy>;
using Iterator = util::Owned<std::remove_pointer_t<rnp_identifier_iterator_t>, rnp_identifier_iterator_destroy>;

// A text that librnp hands over, released with rnp_buffer_destroy.
std::optional<std::string> take_text(char* text);
// A keyring-less context whose diagnostics go nowhere; null on failure.
Ffi new_ffi();
// Imports the armoured text's keys of the given kinds (RNP_LOAD_SAVE_*); the
// first primary key, or none.
Key import_primary(rnp_ffi_t ffi, std::string_view armored, std::uint32_t kinds);
bool secret_present(rnp_key_handle_t key);

}  // namespace openpgp
