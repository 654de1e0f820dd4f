/*
 * Writes OpenPGP keys as compact JSON, reads them back and collects the readable ones from the
 * offline store. The reader maps both accepted shapes, object and array, onto three pointers in
 * field order, so a single set of type checks serves both. Rows of the store pass through the same
 * reader, and one bad row costs only itself.
 */
#include "secure/openpgp/stored_key.hpp"

#include <array>
#include <string_view>

#include "offline/certs.hpp"
#include "util/json.hpp"

namespace secure::openpgp {
namespace {

using nlohmann::json;

const util::Failure unreadable{"kein lesbarer gespeicherter Schluessel"};

}  // namespace

std::string serialize_stored_key(const StoredKey& key) {
  nlohmann::ordered_json object;
  object["armored"] = key.armored;
  object["password"] = key.password;
  object["secret"] = key.secret;
  return util::write_record(object);
}

util::Result<StoredKey> read_stored_key(std::span<const std::uint8_t> bytes) {
  const std::optional<json> value = util::read_json(bytes, util::DuplicateKeys::refuse);
  if (!value) return unreadable;
  // A null pointer stands for a missing member. The others point into `value`, which must stay
  // alive until the strings are copied out below.
  std::array<const json*, 3> fields{};
  if (value->is_array()) {
    if (value->size() != 3) return unreadable;
    for (std::size_t i = 0; i < 3; ++i) fields[i] = &(*value)[i];
  } else if (value->is_object()) {
    constexpr std::array<std::string_view, 3> names = {"armored", "password", "secret"};
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto found = value->find(names[i]);
      if (found != value->end()) fields[i] = &*found;
    }
  } else {
    return unreadable;
  }
  if (fields[0] == nullptr || !fields[0]->is_string()) return unreadable;
  // Only a missing password is allowed: a JSON null is present but no string, so it makes the key
  // unreadable.
  if (fields[1] != nullptr && !fields[1]->is_string()) return unreadable;
  if (fields[2] == nullptr || !fields[2]->is_boolean()) return unreadable;
  return StoredKey{fields[0]->get<std::string>(), fields[1] != nullptr ? fields[1]->get<std::string>() : std::string(),
                   fields[2]->get<bool>()};
}

std::vector<StoredKey> pgp_keys_for(offline::OfflineStore& store) {
  std::vector<StoredKey> keys;
  for (const offline::Bytes& row : offline::pgp_key_rows(store)) {
    util::Result<StoredKey> key = read_stored_key(row);
    if (key) keys.push_back(std::move(key).value());
  }
  return keys;
}

}  // namespace secure::openpgp
