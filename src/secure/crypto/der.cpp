/*
 * Walks DER one nesting level at a time: a reader keeps a view of the octets and a position, and
 * read_any parses one identifier, length and content and moves the position behind them. The
 * tagged reads check the next octet first and then go through read_any. Entering an element moves
 * the outer reader past all of it and gives a second reader over its content. Elements are views
 * into the input, so the input must outlive them. The remaining functions turn object identifiers
 * into text and back and read bounded integers.
 */
#include "secure/crypto/der.hpp"

#include <algorithm>
#include <charconv>

namespace secure::crypto::der {

bool Reader::next_is(std::uint8_t tag) const { return position_ < input_.size() && input_[position_] == tag; }

CryptoError Reader::fault(std::string_view message) const {
  return CryptoError::invalid_data("DER: " + what_ + ": " + std::string(message));
}

// Works on a local index and stores position_ only at the end, so a failed read leaves the reader
// on the same element.
Result<Tlv> Reader::read_any() {
  const std::size_t start = position_;
  const std::size_t size = input_.size();
  if (position_ >= size) return fault("Ende der Daten");
  std::size_t p = position_ + 1;
  if ((input_[position_] & 0x1F) == 0x1F) {
    // High tag numbers: more octets while bit 8 is set; at most 7 in all.
    while (true) {
      if (p >= size) return fault("Ende der Daten");
      if (p - start >= 7) return fault("Kennung zu lang");
      if ((input_[p++] & 0x80) == 0) break;
    }
  }
  const std::size_t identifier_end = p;
  if (p >= size) return fault("Ende der Daten");
  const std::uint8_t first = input_[p++];
  std::size_t length = 0;
  if (first < 0x80) {
    length = first;
  } else if (first == 0x80) {
    return fault("offene Laenge");
  } else {
    const int octets = first & 0x7F;
    if (octets > 4) return fault("Laenge zu gross");
    // Compares with what is left instead of adding to p. It also guarantees that the octet tested
    // next exists, since octets is at least 1 here.
    if (size - p < static_cast<std::size_t>(octets)) return fault("Ende der Daten");
    if (input_[p] == 0) return fault("Laenge nicht minimal");
    // Big-endian: 82 01 00 gives 256. Four octets at most keep the value within 32 bits.
    for (int i = 0; i < octets; ++i) length = (length << 8) | input_[p++];
    // Lengths below 128 must use the short form: 81 7F is refused, 81 80 is the smallest accepted
    // here.
    if (length < 0x80) return fault("Laenge nicht minimal");
  }
  if (length > size - p) return fault("Laenge passt nicht");
  Tlv tlv;
  tlv.identifier = input_.subspan(start, identifier_end - start);
  tlv.content = input_.subspan(p, length);
  tlv.encoding = input_.subspan(start, p + length - start);
  position_ = p + length;
  return tlv;
}

Result<Tlv> Reader::read(std::uint8_t tag) {
  // The end is ruled out first because the mismatch message below reads the octet at position_.
  if (position_ >= input_.size()) return fault("Ende der Daten");
  if (!next_is(tag)) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string message = "Typ 0x";
    message += hex[tag >> 4];
    message += hex[tag & 0xF];
    message += " erwartet, 0x";
    message += hex[input_[position_] >> 4];
    message += hex[input_[position_] & 0xF];
    message += " gefunden";
    return fault(message);
  }
  return read_any();
}

Result<std::optional<Tlv>> Reader::read_optional(std::uint8_t tag) {
  // The end of the data counts as absent too, but an element that has the tag and is malformed is
  // still an error.
  if (!next_is(tag)) return std::optional<Tlv>{};
  auto tlv = read_any();
  if (!tlv) return tlv.error();
  return std::optional<Tlv>{*tlv};
}

Result<void> Reader::expect_end() {
  if (!at_end()) return fault("unerwartete Daten am Ende");
  return {};
}

Result<Reader> Reader::enter(std::uint8_t tag, std::string_view what) {
  auto tlv = read(tag);
  if (!tlv) return tlv.error();
  // The caller has to call expect_end on the new reader; the outer one does not notice octets left
  // over inside.
  return Reader(tlv->content, what);
}

Result<AlgorithmIdentifier> read_algorithm(Reader& outer, std::string_view what) {
  auto inner = outer.enter(tag_sequence, what);
  if (!inner) return inner.error();
  auto oid = inner->read(tag_oid);
  if (!oid) return oid.error();
  if (oid->content.empty()) return inner->fault("leere Objektkennung");
  AlgorithmIdentifier algorithm{oid->content, std::nullopt};
  // Parameters may be any single element and are kept unparsed; a second one is caught by
  // expect_end.
  if (!inner->at_end()) {
    auto parameters = inner->read_any();
    if (!parameters) return parameters.error();
    algorithm.parameters = *parameters;
  }
  if (auto end = inner->expect_end(); !end) return end.error();
  return algorithm;
}

std::string oid_to_text(ByteView oid) {
  std::string text;
  std::uint64_t value = 0;
  bool first = true;
  for (std::uint8_t octet : oid) {
    // Tested before the shift, so no high bits are lost.
    if (value > (UINT64_MAX >> 7)) return text + "?";  // arc too long to show
    value = (value << 7) | (octet & 0x7F);
    if (octet & 0x80) continue;
    if (first) {
      // The first number packs two arcs as 40 * first + second: 42 gives 1.2 and 85 gives 2.5.
      const std::uint64_t head = value < 40 ? 0 : (value < 80 ? 1 : 2);
      text += std::to_string(head);
      text += '.';
      text += std::to_string(value - head * 40);
      first = false;
    } else {
      text += '.';
      text += std::to_string(value);
    }
    value = 0;
  }
  return text;
}

Bytes oid_from_text(std::string_view dotted) {
  std::vector<std::uint64_t> arcs;
  std::size_t start = 0;
  while (start <= dotted.size()) {
    std::size_t dot = dotted.find('.', start);
    if (dot == std::string_view::npos) dot = dotted.size();
    std::uint64_t arc = 0;
    std::from_chars(dotted.data() + start, dotted.data() + dot, arc);
    arcs.push_back(arc);
    start = dot + 1;
  }
  Bytes out;
  // Collects groups of seven bits from the low end and writes them in reverse, with bit 8 set on
  // all but the last: 113549 becomes 86 F7 0D. Ten groups hold 64 bits.
  auto put = [&out](std::uint64_t v) {
    std::uint8_t groups[10];
    int n = 0;
    do {
      groups[n++] = static_cast<std::uint8_t>(v & 0x7F);
      v >>= 7;
    } while (v != 0);
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(groups[i] | (i ? 0x80 : 0)));
  };
  if (arcs.size() < 2) return out;
  put(arcs[0] * 40 + arcs[1]);
  for (std::size_t i = 2; i < arcs.size(); ++i) put(arcs[i]);
  return out;
}

bool oid_is(ByteView oid, std::string_view dotted) {
  const Bytes expected = oid_from_text(dotted);
  return equal_bytes(oid, expected);
}

Result<std::uint64_t> read_small_unsigned(Reader& reader, std::uint64_t max) {
  auto tlv = reader.read(tag_integer);
  if (!tlv) return tlv.error();
  const ByteView c = tlv->content;
  if (c.empty()) return reader.fault("leere Zahl");
  if (c[0] & 0x80) return reader.fault("negative Zahl");
  // A leading zero is allowed only to keep the number positive: 00 80 is 128, while 00 7F is
  // refused.
  if (c.size() > 1 && c[0] == 0 && (c[1] & 0x80) == 0) return reader.fault("Zahl nicht minimal");
  std::uint64_t value = 0;
  for (std::uint8_t octet : c) {
    // Keeps the shift from overflowing. With max 300, 01 2D passes here and is stopped as 301
    // after the loop.
    if (value > (max >> 8)) return reader.fault("Zahl zu gross");
    value = (value << 8) | octet;
  }
  if (value > max) return reader.fault("Zahl zu gross");
  return value;
}

}  // namespace secure::crypto::der
