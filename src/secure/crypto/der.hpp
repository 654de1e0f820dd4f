// Strict reader of DER structures, used to walk CMS and X.509 after parse_ber.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "secure/crypto/bytes.hpp"
#include "secure/crypto/crypto_error.hpp"

namespace secure::crypto::der {

// Single-octet identifiers used by the structures read here.
inline constexpr std::uint8_t tag_integer = 0x02;
inline constexpr std::uint8_t tag_bit_string = 0x03;
inline constexpr std::uint8_t tag_octet_string = 0x04;
inline constexpr std::uint8_t tag_null = 0x05;
inline constexpr std::uint8_t tag_oid = 0x06;
inline constexpr std::uint8_t tag_utc_time = 0x17;
inline constexpr std::uint8_t tag_generalized_time = 0x18;
inline constexpr std::uint8_t tag_sequence = 0x30;
inline constexpr std::uint8_t tag_set = 0x31;
inline constexpr std::uint8_t tag_context(int n) { return static_cast<std::uint8_t>(0x80 | n); }
inline constexpr std::uint8_t tag_context_constructed(int n) { return static_cast<std::uint8_t>(0xA0 | n); }

// One element: its identifier octets, its content and its whole encoding.
struct Tlv {
  ByteView identifier;
  ByteView content;
  ByteView encoding;

  [[nodiscard]] bool is(std::uint8_t octet) const { return identifier.size() == 1 && identifier[0] == octet; }
};

// Walks the elements of one level. Every failure is an InvalidData whose
// detail names the structure being read.
class Reader {
 public:
  Reader(ByteView input, std::string_view what) : input_(input), what_(what) {}

  [[nodiscard]] bool at_end() const { return position_ >= input_.size(); }
  // True when the next element has the single-octet identifier `tag`.
  [[nodiscard]] bool next_is(std::uint8_t tag) const;

  Result<Tlv> read_any();
  Result<Tlv> read(std::uint8_t tag);
  // The next element when it carries `tag`, else nothing (and no move).
  Result<std::optional<Tlv>> read_optional(std::uint8_t tag);
  Result<void> expect_end();

  // Reads an element of `tag` and returns a reader over its content.
  Result<Reader> enter(std::uint8_t tag, std::string_view what);

  [[nodiscard]] CryptoError fault(std::string_view message) const;

 private:
  ByteView input_;
  std::size_t position_ = 0;
  std::string what_;
};

// An AlgorithmIdentifier: the object identifier's content octets and the
// optional parameters element.
struct AlgorithmIdentifier {
  ByteView oid;
  std::optional<Tlv> parameters;
};

Result<AlgorithmIdentifier> read_algorithm(Reader& outer, std::string_view what);

// Dotted text of an object identifier's content octets ("1.2.840.113549").
std::string oid_to_text(ByteView oid);
// Content octets of an object identifier given in dotted text. Only for
// constants known to be well formed.
Bytes oid_from_text(std::string_view dotted);
bool oid_is(ByteView oid, std::string_view dotted);

// A non-negative INTEGER that fits `max`; anything else is a fault.
Result<std::uint64_t> read_small_unsigned(Reader& reader, std::uint64_t max);

}  // namespace secure::crypto::der
