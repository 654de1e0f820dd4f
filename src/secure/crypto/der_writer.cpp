/*
 * Builds DER from the inside out: members are encoded first, then joined and wrapped, so each
 * length is known when its header is written. Nearly everything ends in encode, which adds tag and
 * length; the null element is written out directly, and encode_header gives only the start of an
 * element.
 */
#include "secure/crypto/der_writer.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "secure/crypto/ber.hpp"
#include "secure/crypto/der.hpp"
#include "util/time.hpp"

namespace secure::crypto::der {

Bytes encode(std::uint8_t tag, ByteView content) {
  Bytes out;
  // Ten spare octets cover the tag and a length of up to nine octets.
  out.reserve(content.size() + 10);
  const std::array<std::uint8_t, 1> id{tag};
  write_der_tlv(id, content, out);
  return out;
}

Bytes encode_header(std::uint8_t tag, std::size_t content_size) {
  Bytes out{tag};
  append_length(content_size, out);
  return out;
}

Bytes encode_members(std::uint8_t tag, std::initializer_list<ByteView> members) {
  std::size_t size = 0;
  for (const ByteView member : members) size += member.size();
  Bytes content;
  content.reserve(size);
  for (const ByteView member : members) content.insert(content.end(), member.begin(), member.end());
  return encode(tag, content);
}

Bytes encode_sequence(std::initializer_list<ByteView> members) { return encode_members(tag_sequence, members); }

Bytes encode_set_of(std::vector<Bytes> members) {
  // DER fixes the order of a SET OF, so the same members give the same octets however they arrive.
  // The vector is a copy, and duplicates stay.
  std::sort(members.begin(), members.end());
  Bytes content;
  for (const Bytes& member : members) content.insert(content.end(), member.begin(), member.end());
  return encode(tag_set, content);
}

Bytes encode_oid(std::string_view dotted) { return encode(tag_oid, oid_from_text(dotted)); }

Bytes encode_null() { return {tag_null, 0x00}; }

Bytes encode_small_integer(std::uint64_t value) {
  Bytes content;
  // Runs at least once, so zero becomes one octet, 00.
  do {
    content.insert(content.begin(), static_cast<std::uint8_t>(value & 0xff));
    value >>= 8;
  } while (value != 0);
  // A set top bit would read as negative: 128 is written as 00 80.
  if (content.front() & 0x80) content.insert(content.begin(), 0x00);
  return encode(tag_integer, content);
}

Bytes encode_octet_string(ByteView content) { return encode(tag_octet_string, content); }

std::optional<Bytes> encode_utc_time(std::int64_t unix_seconds) {
  const util::CivilTime time = util::civil_from_unix(unix_seconds);
  const util::CivilDate& date = time.date;
  // Two year digits can only stand for these hundred years.
  if (date.year < 1950 || date.year > 2049) return std::nullopt;
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", static_cast<int>(date.year % 100), date.month, date.day,
                time.hour, time.minute, time.second);
  // Six pairs of digits and the Z make 13 characters; the terminating null is left out.
  return encode(tag_utc_time, as_bytes(std::string_view(text, 13)));
}

Bytes encode_algorithm_with_null(std::string_view dotted) {
  return encode_sequence({encode_oid(dotted), encode_null()});
}

}  // namespace secure::crypto::der
