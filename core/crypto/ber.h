// Reader for BER-encoded objects (indefinite lengths, split OCTET STRINGs,
// unsorted SETs) that writes them back as DER for the structure decoders.
#pragma once

#include <cstddef>
#include <vector>

#include "core/crypto/bytes.h"
#include "core/crypto/crypto_error.h"

namespace crypto {

// One node of a parsed object. Views point into the input that was read and
// are valid only while that input lives.
struct BerElement {
  ByteView identifier;                // 1 to 7 octets, exactly as read
  ByteView content;                   // primitive elements only
  std::vector<BerElement> children;   // constructed elements only

  [[nodiscard]] bool constructed() const { return (identifier[0] & 0x20) != 0; }
  // True when the identifier is the single octet `octet`.
  [[nodiscard]] bool is(std::uint8_t octet) const { return identifier.size() == 1 && identifier[0] == octet; }
};

struct BerReader {
  ByteView input;
  std::size_t position = 0;
};

// Deepest nesting level that is read; the outermost element is level 0.
inline constexpr int ber_max_depth = 64;
// Longest identifier accepted, in octets.
inline constexpr std::size_t ber_max_identifier = 7;

// DER encoding of the one BER object in `input` (trailing zero bytes allowed).
Result<Bytes> parse_ber(ByteView input);

// Reads the element at the reader's position and moves past it.
Result<BerElement> read_ber_element(BerReader& reader, int depth);

// Appends the DER encoding of `element` to `out`.
Result<void> read_ber_content(const BerElement& element, Bytes& out);

// Appends identifier, minimal definite length and content to `out`.
void write_der_tlv(ByteView identifier, ByteView content, Bytes& out);

// Appends the concatenated contents of the pieces of a constructed OCTET STRING.
Result<void> join_octet_string_pieces(const std::vector<BerElement>& pieces, Bytes& out);

}  // namespace crypto
