/*
 * Gives the other OpenPGP code its access to librnp: the function table, fresh contexts and the
 * import of keys. The table is filled once, on the first call to `rnp()`, and the other functions
 * here go through it. Callers make a context with `new_ffi` and then fill it with
 * `import_primary`; both report failure as a null handle, without an error code.
 */
#include "secure/openpgp/rnp.hpp"

#include <rnp/rnp_err.h>

#include <fcntl.h>
#include <unistd.h>

#include "util/lock.hpp"
#include "util/shared_library.hpp"

namespace secure::openpgp {

const Rnp& rnp() {
  // The ABI the header above describes.
  static const Rnp functions = util::load_for_process<Rnp>("librnp.so.0", "OpenPGP-Bibliothek fehlt",
                                                           [](const util::SharedLibrary& library, Rnp& table) {
                                                             // The list that declares the members of the table is
                                                             // expanded here again, so an entry such as
                                                             // `key_lock` is looked up as "rnp_key_lock". After
                                                             // the first name that is missing no further lookups
                                                             // are made.
                                                             bool complete = true;
#define QUELMAR_RNP_RESOLVE(name) complete = complete && library.resolve("rnp_" #name, table.name);
                                                             QUELMAR_RNP_FUNCTIONS(QUELMAR_RNP_RESOLVE)
#undef QUELMAR_RNP_RESOLVE
                                                             return complete;
                                                           });
  return functions;
}

std::optional<std::string> take_text(char* text) {
  if (text == nullptr) return std::nullopt;
  std::string copy(text);
  rnp().buffer_destroy(text);
  return copy;
}

Ffi new_ffi() {
  rnp_ffi_t ffi = nullptr;
  if (rnp().ffi_create(&ffi, "GPG", "GPG") != RNP_SUCCESS) return Ffi();
  Ffi owned(ffi);
  // The library's diagnostics go nowhere; it closes the descriptor with the ffi.
  const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // The descriptor is closed here only if librnp has not taken it over; the context is released by
  // `owned`.
  if (sink < 0 || rnp().ffi_set_log_fd(owned.get(), sink) != RNP_SUCCESS) {
    if (sink >= 0) ::close(sink);
    return Ffi();
  }
  return owned;
}

Key import_primary(rnp_ffi_t ffi, std::string_view armored, std::uint32_t kinds) {
  // Only armoured text is taken.
  if (armored.find("-----BEGIN PGP ") == std::string_view::npos) return Key();
  rnp_input_t raw_input = nullptr;
  if (rnp().input_from_memory(&raw_input, reinterpret_cast<const std::uint8_t*>(armored.data()), armored.size(),
                              false) != RNP_SUCCESS) {
    return Key();
  }
  Input input(raw_input);
  if (rnp().import_keys(ffi, input.get(), kinds, nullptr) != RNP_SUCCESS) return Key();
  rnp_identifier_iterator_t raw_iterator = nullptr;
  if (rnp().identifier_iterator_create(ffi, &raw_iterator, "fingerprint") != RNP_SUCCESS) return Key();
  Iterator iterator(raw_iterator);
  const char* fingerprint = nullptr;
  // The iterator also yields the fingerprints of subkeys, so each key is tested. It runs over the
  // whole context, keys of earlier imports included, so the result is sure to come from `armored`
  // only if the context was empty before.
  while (rnp().identifier_iterator_next(iterator.get(), &fingerprint) == RNP_SUCCESS && fingerprint != nullptr) {
    rnp_key_handle_t raw_key = nullptr;
    if (rnp().locate_key(ffi, "fingerprint", fingerprint, &raw_key) != RNP_SUCCESS || raw_key == nullptr) continue;
    Key key(raw_key);
    bool primary = false;
    if (rnp().key_is_primary(key.get(), &primary) == RNP_SUCCESS && primary) return key;
  }
  return Key();
}

bool secret_present(rnp_key_handle_t key) {
  bool secret = false;
  return rnp().key_have_secret(key, &secret) == RNP_SUCCESS && secret;
}

}  // namespace secure::openpgp
