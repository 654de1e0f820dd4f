// Writer of DER elements: each call returns one whole encoding, built from
// the encodings of its members.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "secure/crypto/bytes.hpp"

namespace secure::crypto::der {

// Identifier `tag` (one octet), minimal definite length, the content.
Bytes encode(std::uint8_t tag, ByteView content);
// Identifier `tag` and the minimal definite length of `content_size`
// octets: the start of an element whose content is written after it.
Bytes encode_header(std::uint8_t tag, std::size_t content_size);
// A constructed element holding the member encodings in the given order.
Bytes encode_members(std::uint8_t tag, std::initializer_list<ByteView> members);
Bytes encode_sequence(std::initializer_list<ByteView> members);
// A SET OF: the member encodings ordered as octet strings.
Bytes encode_set_of(std::vector<Bytes> members);
Bytes encode_oid(std::string_view dotted);
Bytes encode_null();
Bytes encode_small_integer(std::uint64_t value);
Bytes encode_octet_string(ByteView content);
// UTCTime "YYMMDDhhmmssZ"; nothing outside 1950-01-01 to 2049-12-31.
std::optional<Bytes> encode_utc_time(std::int64_t unix_seconds);
// An AlgorithmIdentifier with NULL parameters.
Bytes encode_algorithm_with_null(std::string_view dotted);

}  // namespace secure::crypto::der
