/*
 * Writes a certificate record as JSON and reads it back strictly. Reading first maps the array or
 * the object form onto the same four field slots and then checks the slots in one place, so both
 * forms obey the same rules. A record is accepted whole or not at all, and listing the store's
 * records skips the refused rows.
 */
#include "secure/smime/own_cert.hpp"

#include <array>
#include <string_view>

#include "offline/certs.hpp"
#include "util/json.hpp"

namespace secure::smime {
namespace {

using nlohmann::json;

const util::Failure unreadable{"kein lesbares eigenes Zertifikat"};

std::optional<Bytes> read_bytes(const json& value) {
  if (!value.is_array()) return std::nullopt;
  Bytes bytes;
  bytes.reserve(value.size());
  for (const json& element : value) {
    // Whole numbers only: 1.0 or 1e0 is no byte.
    if (element.is_number_unsigned()) {
      const auto n = element.get<std::uint64_t>();
      // Checked on the 64-bit value before narrowing, since 256 would otherwise become 0.
      if (n > 255) return std::nullopt;
      bytes.push_back(static_cast<std::uint8_t>(n));
    } else if (element.is_number_integer()) {
      return std::nullopt;  // negative
    } else {
      return std::nullopt;
    }
  }
  return bytes;
}

std::optional<std::vector<Bytes>> read_byte_lists(const json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<Bytes> lists;
  lists.reserve(value.size());
  for (const json& element : value) {
    std::optional<Bytes> bytes = read_bytes(element);
    if (!bytes) return std::nullopt;
    lists.push_back(std::move(*bytes));
  }
  return lists;
}

// The bytes 0x30 0x82 become [48,130]; an empty byte string becomes an empty array, which
// read_bytes accepts again.
json byte_array(const Bytes& bytes) {
  json array = json::array();
  for (const std::uint8_t byte : bytes) array.push_back(byte);
  return array;
}

}  // namespace

std::string serialize_own_cert(const OwnCert& record) {
  nlohmann::ordered_json object;
  object["cert"] = byte_array(record.cert);
  json chain = json::array();
  for (const Bytes& der : record.chain) chain.push_back(byte_array(der));
  object["chain"] = std::move(chain);
  object["key"] = byte_array(record.key);
  object["retired"] = record.retired;
  return util::write_record(object);
}

util::Result<OwnCert> read_own_cert(std::span<const std::uint8_t> bytes) {
  const std::optional<json> value = util::read_json(bytes, util::DuplicateKeys::refuse);
  if (!value) return unreadable;
  // A null slot means the field is absent. The others point into value, which has to outlive them.
  std::array<const json*, 4> fields{};
  if (value->is_array()) {
    // Three elements leave out the last field, retired, which then counts as false.
    if (value->size() != 3 && value->size() != 4) return unreadable;
    for (std::size_t i = 0; i < value->size(); ++i) fields[i] = &(*value)[i];
  } else if (value->is_object()) {
    constexpr std::array<std::string_view, 4> names = {"cert", "chain", "key", "retired"};
    // Looks up the known names only, so members with other names are ignored.
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto found = value->find(names[i]);
      if (found != value->end()) fields[i] = &*found;
    }
  } else {
    return unreadable;
  }
  if (fields[0] == nullptr || fields[1] == nullptr || fields[2] == nullptr) return unreadable;
  std::optional<Bytes> cert = read_bytes(*fields[0]);
  std::optional<std::vector<Bytes>> chain = read_byte_lists(*fields[1]);
  std::optional<Bytes> key = read_bytes(*fields[2]);
  if (!cert || !chain || !key) return unreadable;
  // A JSON null is a present value and no boolean, so "retired":null is refused while leaving the
  // member out is accepted.
  if (fields[3] != nullptr && !fields[3]->is_boolean()) return unreadable;
  return OwnCert{std::move(*cert), std::move(*chain), std::move(*key), fields[3] != nullptr && fields[3]->get<bool>()};
}

std::vector<OwnCert> own_certs(offline::OfflineStore& store) {
  std::vector<OwnCert> records;
  for (const offline::Bytes& row : offline::own_cert_rows(store)) {
    util::Result<OwnCert> record = read_own_cert(row);
    if (record) records.push_back(std::move(record).value());
  }
  return records;
}

}  // namespace secure::smime
