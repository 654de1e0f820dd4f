/*
 * Rewrites one BER element with the definite, shortest lengths, joined OCTET STRINGs and sorted
 * sets that DER asks for. parse_ber runs two passes: read_ber_element builds a tree, then
 * read_ber_content, which despite its name writes, walks that tree into one output buffer. The
 * BerReader is shared by all levels of the first pass and carries the position and the remaining
 * element budget. The writers call read_ber_content again for their children, and the first error
 * ends the whole conversion. Content of primitive elements is copied unchanged.
 */
#include "secure/crypto/ber.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace secure::crypto {

// Shortest form: 127 is the single octet 7F, while 300 needs two octets and becomes 82 01 2C, the
// first giving their number.
void append_length(std::size_t length, Bytes& out) {
  if (length < 0x80) {
    out.push_back(static_cast<std::uint8_t>(length));
    return;
  }
  int octets = 0;
  for (std::size_t rest = length; rest != 0; rest >>= 8) ++octets;
  out.push_back(static_cast<std::uint8_t>(0x80 + octets));
  for (int i = octets - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
}

namespace {

CryptoError ber_error(const char* message) { return CryptoError::invalid_data(std::string("BER: ") + message); }

constexpr std::uint8_t tag_octet_string = 0x04;
constexpr std::uint8_t tag_oid = 0x06;
constexpr std::uint8_t tag_integer = 0x02;
constexpr std::uint8_t tag_octet_string_constructed = 0x24;
constexpr std::uint8_t tag_sequence = 0x30;
constexpr std::uint8_t tag_set = 0x31;
constexpr std::uint8_t tag_context_0 = 0xA0;
constexpr std::uint8_t tag_context_0_primitive = 0x80;

// Reading stops at the end of the input, so position never passes input.size() here and the
// subtractions elsewhere cannot wrap.
Result<std::uint8_t> next_octet(BerReader& reader) {
  if (reader.position >= reader.input.size()) return ber_error("Ende der Daten");
  return reader.input[reader.position++];
}

Result<ByteView> read_identifier(BerReader& reader) {
  const std::size_t start = reader.position;
  auto first = next_octet(reader);
  if (!first) return first.error();
  // Five set low bits mean that the tag number follows in further octets, each but the last with
  // its high bit set.
  if ((*first & 0x1F) == 0x1F) {
    while (true) {
      if (reader.position - start >= ber_max_identifier) return ber_error("Kennung zu lang");
      auto more = next_octet(reader);
      if (!more) return more.error();
      if ((*more & 0x80) == 0) break;
    }
  }
  return reader.input.subspan(start, reader.position - start);
}

// Length octets as read; `indefinite` marks the form 0x80.
struct Length {
  bool indefinite = false;
  std::size_t value = 0;
};

Result<Length> read_length(BerReader& reader) {
  auto first = next_octet(reader);
  if (!first) return first.error();
  if (*first < 0x80) return Length{false, *first};
  if (*first == 0x80) return Length{true, 0};
  // At most four length octets are taken, so the value stays below 2^32. For 82 01 2C the loop
  // gives 1 * 256 + 44 = 300; leading zeros are accepted and vanish on writing.
  if (*first > 0x84) return ber_error("Laenge zu gross");
  std::size_t value = 0;
  for (int i = 0; i < (*first & 0x7F); ++i) {
    auto octet = next_octet(reader);
    if (!octet) return octet.error();
    value = (value << 8) | *octet;
  }
  return Length{false, value};
}

// False as well when fewer than two octets are left.
bool at_end_marker(const BerReader& reader) {
  return reader.input.size() - reader.position >= 2 && reader.input[reader.position] == 0 &&
         reader.input[reader.position + 1] == 0;
}

// Judged by shape, not by the value of the OID: exactly an OID, a SEQUENCE and a [0] that holds
// nothing but OCTET STRING pieces, at least one. A SEQUENCE of this shape is treated so wherever
// it stands.
bool is_encrypted_content_info(const BerElement& e) {
  if (e.children.size() != 3) return false;
  const auto& c = e.children;
  if (!c[0].is(tag_oid) || !c[1].is(tag_sequence) || !c[2].is(tag_context_0)) return false;
  if (c[2].children.empty()) return false;
  return std::all_of(c[2].children.begin(), c[2].children.end(), [](const BerElement& piece) {
    return piece.is(tag_octet_string) || piece.is(tag_octet_string_constructed);
  });
}

// Asks for a fourth child without looking at its tag; write_sequence tests that itself.
bool is_signed_data(const BerElement& e) {
  const auto& c = e.children;
  return c.size() > 3 && c[0].is(tag_integer) && c[1].is(tag_set) && c[2].is(tag_sequence);
}

// Appends `identifier`, lets `content` append the content octets, then puts
// the length octets between them. The content is written straight into
// `out` and moved once by a few octets, instead of being built in a buffer
// of its own at every level.
template <class Content>
Result<void> write_in_place(ByteView identifier, Bytes& out, Content&& content) {
  out.insert(out.end(), identifier.begin(), identifier.end());
  // Kept as an index, because content() may make the buffer reallocate and an iterator would then
  // dangle.
  const std::size_t start = out.size();
  if (auto r = content(out); !r) return r.error();
  Bytes length;
  append_length(out.size() - start, length);
  // For 200 octets of content this inserts 81 C8 and moves the content by two places.
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(start), length.begin(), length.end());
  return {};
}

// Members encoded one by one, sorted by their encodings, duplicates dropped.
Result<void> write_sorted_set(ByteView identifier, const std::vector<BerElement>& members, Bytes& out) {
  // Each member needs a finished encoding of its own, since the order depends on the encoded
  // octets: 02 01 03 goes before 02 01 05, however they arrived.
  std::vector<Bytes> encodings;
  encodings.reserve(members.size());
  for (const auto& member : members) {
    Bytes encoding;
    if (auto r = read_ber_content(member, encoding); !r) return r.error();
    encodings.push_back(std::move(encoding));
  }
  // Byte-wise order, a prefix before its extensions (as std::vector's operator<,
  // spelt out because GCC 12 at -O3 warns falsely on the inlined comparison).
  std::sort(encodings.begin(), encodings.end(), [](const Bytes& a, const Bytes& b) {
    const std::size_t common = std::min(a.size(), b.size());
    if (common != 0) {
      if (const int order = std::memcmp(a.data(), b.data(), common); order != 0) return order < 0;
    }
    return a.size() < b.size();
  });
  // std::unique drops equal neighbours only, so it relies on the sort above.
  encodings.erase(std::unique(encodings.begin(), encodings.end()), encodings.end());
  return write_in_place(identifier, out, [&](Bytes& content) -> Result<void> {
    for (const auto& encoding : encodings) content.insert(content.end(), encoding.begin(), encoding.end());
    return {};
  });
}

Result<void> write_children(ByteView identifier, const std::vector<BerElement>& children, Bytes& out) {
  return write_in_place(identifier, out, [&](Bytes& content) -> Result<void> {
    for (const auto& child : children) {
      if (auto r = read_ber_content(child, content); !r) return r.error();
    }
    return {};
  });
}

Result<void> write_sequence(const BerElement& e, Bytes& out) {
  if (is_encrypted_content_info(e)) {
    return write_in_place(e.identifier, out, [&](Bytes& content) -> Result<void> {
      for (std::size_t i = 0; i < 2; ++i) {
        if (auto r = read_ber_content(e.children[i], content); !r) return r.error();
      }
      // The pieces lose their own headers and the constructed [0] becomes a primitive one: A0 07
      // 04 02 AA BB 04 01 CC turns into 80 03 AA BB CC.
      const std::array<std::uint8_t, 1> id{tag_context_0_primitive};
      return write_in_place(
          id, content, [&](Bytes& ciphertext) { return join_octet_string_pieces(e.children[2].children, ciphertext); });
    });
  }
  if (is_signed_data(e)) {
    return write_in_place(e.identifier, out, [&](Bytes& content) -> Result<void> {
      for (std::size_t i = 0; i < e.children.size(); ++i) {
        const auto& child = e.children[i];
        // The fourth field of SignedData, the certificates, is a set whose [0] tag hides that
        // fact, so it is known by its place. The other children go the normal way.
        Result<void> r = (i == 3 && child.is(tag_context_0))
                             ? write_sorted_set(child.identifier, child.children, content)
                             : read_ber_content(child, content);
        if (!r) return r.error();
      }
      return {};
    });
  }
  return write_children(e.identifier, e.children, out);
}

}  // namespace

Result<BerElement> read_ber_element(BerReader& reader, int depth) {
  // Each level of nesting costs a recursive call, so the limit bounds the stack used here and by
  // the writers, which follow the same tree.
  if (depth > ber_max_depth) return ber_error("zu tief verschachtelt");
  if (reader.elements_left == 0) return ber_error("zu viele Elemente");
  // The budget is for the whole tree, not per level, and bounds the memory that many tiny elements
  // can take.
  --reader.elements_left;
  BerElement element;
  auto identifier = read_identifier(reader);
  if (!identifier) return identifier.error();
  element.identifier = *identifier;
  auto length = read_length(reader);
  if (!length) return length.error();

  if (length->indefinite) {
    // The end marker is looked for between child elements, and a primitive value has none; its own
    // zero octets could not be told from the marker.
    if (!element.constructed()) return ber_error("offene Laenge bei einfachem Wert");
    while (!at_end_marker(reader)) {
      if (reader.position >= reader.input.size()) return ber_error("Endmarke fehlt");
      auto child = read_ber_element(reader, depth + 1);
      if (!child) return child.error();
      element.children.push_back(std::move(*child));
    }
    // Steps over the two zero octets of the marker, which do not become a child.
    reader.position += 2;
    return element;
  }

  // Compared with what is left rather than added to the position first, so a huge length cannot
  // wrap around.
  if (length->value > reader.input.size() - reader.position) return ber_error("Laenge passt nicht");
  const std::size_t end = reader.position + length->value;
  if (!element.constructed()) {
    // A view into the input, not a copy, so the input must outlive the tree.
    element.content = reader.input.subspan(reader.position, length->value);
    reader.position = end;
    return element;
  }
  while (reader.position < end) {
    auto child = read_ber_element(reader, depth + 1);
    if (!child) return child.error();
    element.children.push_back(std::move(*child));
  }
  // Children are checked against the whole input, not this element's end, so one may run past it:
  // in 30 03 04 02 AA BB the parent claims 3 octets but the child takes 4, and this refuses it.
  if (reader.position != end) return ber_error("Laenge passt nicht");
  return element;
}

void write_der_tlv(ByteView identifier, ByteView content, Bytes& out) {
  out.insert(out.end(), identifier.begin(), identifier.end());
  append_length(content.size(), out);
  out.insert(out.end(), content.begin(), content.end());
}

// Pieces may themselves be in pieces; they are joined depth first, in the order they came. After a
// failure out may hold part of the data.
Result<void> join_octet_string_pieces(const std::vector<BerElement>& pieces, Bytes& out) {
  for (const auto& piece : pieces) {
    if (piece.is(tag_octet_string)) {
      out.insert(out.end(), piece.content.begin(), piece.content.end());
    } else if (piece.is(tag_octet_string_constructed)) {
      if (auto r = join_octet_string_pieces(piece.children, out); !r) return r.error();
    } else {
      return ber_error("Teil eines zerlegten OCTET STRING hat falschen Typ");
    }
  }
  return {};
}

Result<void> read_ber_content(const BerElement& element, Bytes& out) {
  if (!element.constructed()) {
    write_der_tlv(element.identifier, element.content, out);
    return {};
  }
  // The pieces become one primitive string: 24 80 04 01 AA 04 01 BB 00 00 turns into 04 02 AA BB.
  if (element.is(tag_octet_string_constructed)) {
    const std::array<std::uint8_t, 1> id{tag_octet_string};
    return write_in_place(id, out, [&](Bytes& content) { return join_octet_string_pieces(element.children, content); });
  }
  if (element.is(tag_sequence)) return write_sequence(element, out);
  // Sets are sorted from the inside out, as each member is fully rewritten before it is compared.
  if (element.is(tag_set)) return write_sorted_set(element.identifier, element.children, out);
  return write_children(element.identifier, element.children, out);
}

Result<Bytes> parse_ber(ByteView input) {
  BerReader reader{input, 0, ber_max_elements(input.size())};
  auto element = read_ber_element(reader, 0);
  if (!element) return element.error();
  // Zero octets after the element are accepted as padding and left out of the result; anything
  // else is refused.
  for (std::size_t i = reader.position; i < input.size(); ++i) {
    if (input[i] != 0) return ber_error("Daten hinter dem Ende");
  }
  // DER is no longer than the BER it comes from, but for one or two length
  // octets more on elements of 64 KiB and up that were sent with an open length.
  Bytes out;
  out.reserve(input.size() + input.size() / 16384 + 64);
  if (auto r = read_ber_content(*element, out); !r) return r.error();
  return out;
}

}  // namespace secure::crypto
