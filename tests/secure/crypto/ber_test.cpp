/*
 * Feeds parse_ber small hand-written encodings and checks that it either returns the one DER form
 * or refuses with an exact reason. Two tables cover refusals and rewrites, and further tests probe
 * the limits on nesting depth, element count and length size from both sides. A large, deeply
 * nested input checks that lengths and content survive the rewriting, and a loop of random damage
 * checks that accepted output is stable when read again. write_der_tlv is also tested directly at
 * the sizes where the length form changes.
 */
#include "secure/crypto/ber.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "util/hex.hpp"
#include "tests/secure/crypto/hex_bytes.hpp"

namespace {

using secure::crypto::Bytes;
using secure::crypto::parse_ber;

// n constructed elements inside each other, the innermost empty.
Bytes nested(int levels) {
  // For three levels this gives 30 80 30 80 30 00 00 00 00 00: two open headers, the empty
  // innermost element with a definite length, and one end marker for each open header.
  Bytes out;
  for (int i = 1; i < levels; ++i) out.insert(out.end(), {0x30, 0x80});
  out.insert(out.end(), {0x30, 0x00});
  for (int i = 1; i < levels; ++i) out.insert(out.end(), {0x00, 0x00});
  return out;
}

std::string hex_of(const Bytes& bytes) { return util::encode_hex(bytes); }

// The message is kept without the "BER: " prefix, which the test adds when it compares.
struct Rejected {
  const char* name;
  Bytes input;
  const char* message;
};

TEST(ParseBer, RejectsMalformedInputWithItsReason) {
  // Several rows separate near neighbours. Five length octets are refused for their count,
  // although they encode only the value 1. In 30 02 02 01 05 all octets are present, but the
  // INTEGER needs three while its parent holds two. A lone 00 in open content is half an end
  // marker, so the data ends too early, whereas no 00 at all means the marker is missing.
  const Rejected cases[] = {
      {"empty input", {}, "Ende der Daten"},
      {"identifier only", hex_bytes("1f"), "Ende der Daten"},
      {"length octets missing", hex_bytes("30 81"), "Ende der Daten"},
      {"eight identifier octets", hex_bytes("1f 81 81 81 81 81 81 01 00"), "Kennung zu lang"},
      {"five length octets", hex_bytes("04 85 00 00 00 00 01 00"), "Laenge zu gross"},
      {"indefinite primitive", hex_bytes("04 80 00 00"), "offene Laenge bei einfachem Wert"},
      {"missing end marker", hex_bytes("30 80 02 01 05"), "Endmarke fehlt"},
      {"lone zero as last byte", hex_bytes("30 80 02 01 05 00"), "Ende der Daten"},
      {"content beyond the data", hex_bytes("04 05 01 02"), "Laenge passt nicht"},
      {"four-octet length beyond the data", hex_bytes("04 84 ff ff ff ff 00"), "Laenge passt nicht"},
      {"child runs past its parent", hex_bytes("30 02 02 01 05"), "Laenge passt nicht"},
      {"non-zero trailing byte", hex_bytes("02 01 05 00 01"), "Daten hinter dem Ende"},
      {"INTEGER piece in an OCTET STRING", hex_bytes("24 06 04 01 aa 02 01 05"),
       "Teil eines zerlegten OCTET STRING hat falschen Typ"},
      {"bad piece in a nested OCTET STRING", hex_bytes("30 07 24 05 24 03 05 01 00"),
       "Teil eines zerlegten OCTET STRING hat falschen Typ"},
      {"sixty-six levels", nested(66), "zu tief verschachtelt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = parse_ber(c.input);
    // Must be fatal: the lines below read error(), which is meaningful only for a failed result.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, secure::crypto::CryptoErrorKind::InvalidData);
    // The std::string on the left makes this a comparison of text instead of pointers.
    EXPECT_EQ(result.error().detail, std::string("BER: ") + c.message);
  }
}

// text() puts the wording of the error kind in front of the detail, so the full message carries
// two prefixes.
TEST(ParseBer, ErrorTextCombinesKindAndReason) {
  auto result = parse_ber(hex_bytes("02 01 05 07"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "Ungueltige Daten: BER: Daten hinter dem Ende");
}

// Where input and expected are equal, the row proves that parse_ber leaves that shape alone.
struct Rewritten {
  const char* name;
  Bytes input;
  Bytes expected;
};

TEST(ParseBer, WritesMinimalDer) {
  // Set members are ordered by their rewritten form: 04 81 01 bb starts lower than 24 80, yet they
  // become 04 01 bb and 04 01 aa, so aa comes first. A [0] is sorted as a certificate set after
  // INTEGER, SET, SEQUENCE, but keeps its order after INTEGER, SEQUENCE, SEQUENCE. Encrypted
  // content in pieces changes its tag from a0 to 80 as it becomes primitive: aa bb and cc are
  // joined to 80 03 aa bb cc.
  const Rewritten cases[] = {
      {"long form short length", hex_bytes("04 81 05 01 02 03 04 05"), hex_bytes("04 05 01 02 03 04 05")},
      {"four length octets with leading zeros", hex_bytes("04 84 00 00 00 02 aa bb"), hex_bytes("04 02 aa bb")},
      {"trailing zero bytes", hex_bytes("02 01 05 00 00 00"), hex_bytes("02 01 05")},
      {"indefinite sequence", hex_bytes("30 80 02 01 05 00 00"), hex_bytes("30 03 02 01 05")},
      {"seven-octet identifier", hex_bytes("1f 81 81 81 81 81 01 00"), hex_bytes("1f 81 81 81 81 81 01 00")},
      {"nested OCTET STRING pieces in order", hex_bytes("24 80 04 02 01 02 24 80 04 01 03 00 00 04 01 04 00 00"),
       hex_bytes("04 04 01 02 03 04")},
      {"empty SET", hex_bytes("31 00"), hex_bytes("31 00")},
      {"SET sorted, duplicate dropped", hex_bytes("31 09 02 01 03 02 01 01 02 01 03"),
       hex_bytes("31 06 02 01 01 02 01 03")},
      {"SET sorted after its members are rewritten", hex_bytes("31 80 04 81 01 bb 24 80 04 01 aa 00 00 00 00"),
       hex_bytes("31 06 04 01 aa 04 01 bb")},
      {"signed attributes keep their order",
       hex_bytes("30 13 02 01 01 30 00 30 00 a0 0a 30 03 06 01 02 30 03 06 01 01"),
       hex_bytes("30 13 02 01 01 30 00 30 00 a0 0a 30 03 06 01 02 30 03 06 01 01")},
      {"certificate set of signed data sorted and deduplicated",
       hex_bytes("30 12 02 01 01 31 00 30 00 a0 09 04 01 02 04 01 01 04 01 02"),
       hex_bytes("30 0f 02 01 01 31 00 30 00 a0 06 04 01 01 04 01 02")},
      {"[1] in the certificate set's place untouched", hex_bytes("30 0f 02 01 01 31 00 30 00 a1 06 04 01 02 04 01 01"),
       hex_bytes("30 0f 02 01 01 31 00 30 00 a1 06 04 01 02 04 01 01")},
      {"encrypted content in pieces becomes one primitive [0]",
       hex_bytes("30 80 06 01 01 30 00 a0 80 04 02 aa bb 24 80 04 01 cc 00 00 00 00 00 00"),
       hex_bytes("30 0a 06 01 01 30 00 80 03 aa bb cc")},
      {"[0] with a non-OCTET STRING member is no encrypted content",
       hex_bytes("30 0d 06 01 01 30 00 a0 06 04 01 aa 02 01 05"),
       hex_bytes("30 0d 06 01 01 30 00 a0 06 04 01 aa 02 01 05")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = parse_ber(c.input);
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(hex_of(*result), hex_of(c.expected));
  }
}

TEST(ParseBer, ReadsSixtyFiveLevels) {
  // The deepest nesting accepted; the table of refusals has 66 levels. The inner 64 levels take
  // 128 octets, one more than a short length can express, so the outermost header is 30 81 80 and
  // the total is 131.
  auto result = parse_ber(nested(65));
  ASSERT_TRUE(result.ok()) << result.error().text();
  // 64 levels of two header octets, the outermost with a long-form length.
  EXPECT_EQ(result->size(), 65u * 2 + 1);
}

// A SEQUENCE of four-octet length holding `count` NULLs.
Bytes nulls(std::size_t count) {
  // A NULL is two octets, 05 00. For 5000 of them the length is 10000, or 0x2710, and the header
  // reads 30 84 00 00 27 10. The header has six octets whatever the count, which the size check
  // for the accepted case relies on.
  const std::size_t length = count * 2;
  Bytes out = {0x30,
               0x84,
               static_cast<std::uint8_t>(length >> 24),
               static_cast<std::uint8_t>(length >> 16),
               static_cast<std::uint8_t>(length >> 8),
               static_cast<std::uint8_t>(length)};
  for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), {0x05, 0x00});
  return out;
}

TEST(ParseBer, ElementCountIsBoundedByTheInputSize) {
  // Tiny elements cost some 50 times their size in the tree; past the bound
  // the reader stops instead of building it.
  const Bytes hostile = nulls(1'000'000);
  // Checks the premise first: the members alone must exceed the bound for this input size,
  // otherwise the refusal below would prove nothing.
  ASSERT_GT(1'000'000u, secure::crypto::ber_max_elements(hostile.size()));
  auto refused = parse_ber(hostile);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().detail, "BER: zu viele Elemente");

  // Within the bound: the outer SEQUENCE and its members, its length
  // rewritten in two octets.
  const std::size_t fits = 5000;
  // The extra one is the outer SEQUENCE, which counts as an element too.
  ASSERT_LE(fits + 1, secure::crypto::ber_max_elements(nulls(fits).size()));
  auto read = parse_ber(nulls(fits));
  ASSERT_TRUE(read.ok()) << read.error().text();
  // The header shrinks from 30 84 00 00 27 10 to 30 82 27 10, two octets less, while the NULLs
  // stay as they are.
  EXPECT_EQ(read->size(), nulls(fits).size() - 2);
}

TEST(ParseBer, DeepNestingAroundLargeContentIsWrittenOnce) {
  // 62 open-length levels around 4 MiB in pieces (the deepest nesting
  // read): every level gets a definite length and the pieces become one
  // OCTET STRING, written without a copy per level.
  const std::size_t piece = 1000;
  // The division rounds down to 4194 pieces, so the content is 4,194,000 octets. That still needs
  // three length octets, as the header arithmetic below assumes.
  const std::size_t pieces = 4 * 1024 * 1024 / piece;
  Bytes input;
  for (int i = 0; i < 62; ++i) input.insert(input.end(), {0x30, 0x80});
  input.insert(input.end(), {0x24, 0x80});
  for (std::size_t i = 0; i < pieces; ++i) {
    // 1000 is 0x03e8, so the length octets are 03 and e8; the second cast keeps only the low
    // octet.
    input.insert(input.end(), {0x04, 0x82, static_cast<std::uint8_t>(piece >> 8), static_cast<std::uint8_t>(piece)});
    // Each piece is filled with its own index modulo 256, so the last octet of the result tells
    // which piece ended up last.
    input.insert(input.end(), piece, static_cast<std::uint8_t>(i));
  }
  // One end marker for each of the 62 sequences and one for the OCTET STRING around the pieces.
  for (int i = 0; i < 63; ++i) input.insert(input.end(), {0x00, 0x00});
  auto result = parse_ber(input);
  ASSERT_TRUE(result.ok()) << result.error().text();
  const std::size_t content = pieces * piece;
  // Every header is the tag, 0x83 and three length octets.
  const std::size_t expected = content + 63 * 5;
  ASSERT_EQ(result->size(), expected);
  // Skips the tag and the 0x83, then joins three octets with the highest first.
  const auto length_at = [&](std::size_t at) {
    return std::size_t{(*result)[at + 2]} << 16 | std::size_t{(*result)[at + 3]} << 8 | (*result)[at + 4];
  };
  EXPECT_EQ(hex_of(Bytes(result->begin(), result->begin() + 2)), "3083");
  // The outermost length covers everything except its own five header octets.
  EXPECT_EQ(length_at(0), expected - 5);
  // 62 sequence headers of five octets come first, so the OCTET STRING starts at offset 310.
  EXPECT_EQ(hex_of(Bytes(result->begin() + 62 * 5, result->begin() + 62 * 5 + 2)), "0483");
  EXPECT_EQ(length_at(62 * 5), content);
  // The last index is 4193, which leaves 97 modulo 256.
  EXPECT_EQ((*result)[expected - 1], static_cast<std::uint8_t>(pieces - 1));
}

TEST(ParseBer, LongContentGetsMinimalLongLength) {
  // The length is 0x012c, or 300, written in four octets. Two suffice, so the header shrinks from
  // six octets to four.
  Bytes input = {0x04, 0x84, 0x00, 0x00, 0x01, 0x2c};
  input.resize(input.size() + 300, 0x5a);
  auto result = parse_ber(input);
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result->size(), 4u + 300);
  EXPECT_EQ(hex_of(Bytes(result->begin(), result->begin() + 4)), "0482012c");
}

TEST(WriteDerTlv, LengthOctetsAreMinimal) {
  // The values sit on both sides of the changes of form: up to 127 the length is one octet, 128 to
  // 255 needs 81 and one more, 256 needs 82 and two, 65536 needs 83 and three.
  const std::pair<std::size_t, const char*> cases[] = {{0, "0400"},     {127, "047f"},     {128, "048180"},
                                                       {255, "0481ff"}, {256, "04820100"}, {65536, "0483010000"}};
  const Bytes identifier = {0x04};
  for (const auto& [length, header] : cases) {
    Bytes out;
    secure::crypto::write_der_tlv(identifier, Bytes(length, 0), out);
    const std::string expected_header(header);
    // Only the start is compared, because the zero content follows the header.
    EXPECT_EQ(hex_of(out).substr(0, expected_header.size()), expected_header) << length;
    // Two hex digits stand for one octet, so half the header text is the header size.
    EXPECT_EQ(out.size(), expected_header.size() / 2 + length);
  }
}

// Random damage to a valid object must be rejected or rewritten, never read
// past the input; the sanitizers watch this loop.
TEST(ParseBer, SurvivesDamagedInput) {
  // The object contains open lengths, encrypted content in nested pieces and an unsorted SET, so
  // the damage also reaches the rewriting steps.
  const Bytes valid =
      hex_bytes("30 80 06 01 01 30 00 a0 80 04 02 aa bb 24 80 04 01 cc 00 00 00 00 31 06 02 01 03 02 01 01 00 00");
  // A fixed seed, so that a failure can be repeated.
  std::mt19937 random(12);
  for (int round = 0; round < 20000; ++round) {
    Bytes input = valid;
    const int edits = std::uniform_int_distribution<int>(1, 4)(random);
    for (int e = 0; e < edits; ++e) {
      // Needs a non-empty input: size() - 1 would wrap round to the largest value for an empty
      // one.
      const auto at = std::uniform_int_distribution<std::size_t>(0, input.size() - 1)(random);
      switch (std::uniform_int_distribution<int>(0, 2)(random)) {
        case 0:
          input[at] = static_cast<std::uint8_t>(random());
          break;
        case 1:
          // Cuts everything from this position on; position 0 leaves nothing.
          input.resize(at);
          break;
        default:
          input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random()));
      }
      // Leaves the loop over the edits, not the round, so the empty input is still given to
      // parse_ber.
      if (input.empty()) break;
    }
    auto result = parse_ber(input);
    // A refusal needs no check here, since which edits break the object depends on the random
    // choice.
    if (result.ok()) {
      // What comes out is DER and reads back to itself.
      auto again = parse_ber(*result);
      ASSERT_TRUE(again.ok());
      EXPECT_EQ(*again, *result);
    }
  }
}

}  // namespace
