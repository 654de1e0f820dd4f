// Reader for BER-encoded objects (indefinite lengths, split OCTET STRINGs,
// unsorted SETs) that writes them back as DER for the structure decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "secure/crypto/bytes.hpp"
#include "secure/crypto/crypto_error.hpp"

namespace secure::crypto {

// One node of a parsed object. Views point into the input that was read and
// are valid only while that input lives.
struct BerElement {
  ByteView identifier;               // 1 to 7 octets, exactly as read
  ByteView content;                  // primitive elements only
  std::vector<BerElement> children;  // constructed elements only

  [[nodiscard]] bool constructed() const { return (identifier[0] & 0x20) != 0; }
  // True when the identifier is the single octet `octet`.
  [[nodiscard]] bool is(std::uint8_t octet) const { return identifier.size() == 1 && identifier[0] == octet; }
};

struct BerReader {
  ByteView input;
  std::size_t position = 0;
  // Elements that may still be read; parse_ber sets it from the input size.
  std::size_t elements_left = SIZE_MAX;
};

// Deepest nesting level that is read; the outermost element is level 0.
inline constexpr int ber_max_depth = 64;
// Longest identifier accepted, in octets.
inline constexpr std::size_t ber_max_identifier = 7;

// Most elements parse_ber reads from `input_size` octets. Each element of
// the tree costs about sizeof(BerElement) (56 octets) and the slack of its
// parent's vector, so a bound of one element per 8 input octets keeps the
// tree within about 14 times the input; real objects stay far below it
// (certificates and CRL entries average more than 10 octets per element,
// encrypted content comes in pieces of hundreds or thousands of octets).
// The fixed part lets small objects dense with elements through.
constexpr std::size_t ber_max_elements(std::size_t input_size) { return 4096 + input_size / 8; }

// DER encoding of the one BER object in `input` (trailing zero bytes allowed).
// Memory stays proportional to the input: the element tree is bounded by
// ber_max_elements, and the DER encoding is written into one buffer of the
// input's size (no level copies its content), SETs adding one copy of their
// own members while they are sorted.
Result<Bytes> parse_ber(ByteView input);

// Reads the element at the reader's position and moves past it.
Result<BerElement> read_ber_element(BerReader& reader, int depth);

// Appends the DER encoding of `element` to `out`.
Result<void> read_ber_content(const BerElement& element, Bytes& out);

// Appends the minimal DER length octets of `length` to `out`.
void append_length(std::size_t length, Bytes& out);

// Appends identifier, minimal definite length and content to `out`.
void write_der_tlv(ByteView identifier, ByteView content, Bytes& out);

// Appends the concatenated contents of the pieces of a constructed OCTET STRING.
Result<void> join_octet_string_pieces(const std::vector<BerElement>& pieces, Bytes& out);

}  // namespace secure::crypto
