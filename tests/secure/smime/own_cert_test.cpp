// The own certificate record: its compact JSON, the strict reader and the
// store round trip.
#include <gtest/gtest.h>

#include "tests/support/store_fixture.hpp"

#include <string>

#include "offline/certs.hpp"
#include "secure/smime/own_cert.hpp"

namespace {

// Serializes certificate records to JSON text, reads them back through a byte view and compares
// the results with fixed expectations. One test pins the written form, one feeds the reader
// accepted and refused texts, and one stores rows and loads them again. The view made here copies
// nothing, so the text must outlive it.
std::span<const std::uint8_t> span_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(OwnCertRecord, WrittenCompactInFieldOrder) {
  // 0 and 255 are the ends of the byte range, and the empty second chain entry must survive as []
  // instead of being dropped.
  const secure::smime::OwnCert record{{0, 255, 7}, {{1}, {}}, {48, 130}, true};
  const std::string text = secure::smime::serialize_own_cert(record);
  EXPECT_EQ(text, R"({"cert":[0,255,7],"chain":[[1],[]],"key":[48,130],"retired":true})");
  const auto back = secure::smime::read_own_cert(span_of(text));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), record);
  EXPECT_EQ(secure::smime::serialize_own_cert({}), R"({"cert":[],"chain":[],"key":[],"retired":false})");
}

TEST(OwnCertRecord, ReaderTakesOtherFormsAndRefusesViolations) {
  struct Case {
    std::string text;
    bool reads;
    bool retired = false;
  };
  // The array form is positional: cert, chain, key, then an optional retired, so two or five
  // elements are refused. In the object form order is free and the unknown member "extra" is
  // skipped, but a repeated one fails.
  const std::vector<Case> cases = {
      {R"({"retired":true,"key":[3],"chain":[[2]],"cert":[1]})", true, true},
      {R"( {"cert":[1],"chain":[],"key":[3],"extra":{"x":1}} )", true},
      {R"([[1],[[2]],[3]])", true},
      {R"([[1],[[2]],[3],true])", true, true},
      {R"({"cert":[1],"chain":[],"key":[3],"retired":false})", true},
      {R"({"cert":[1],"key":[3]})", false},                        // no chain
      {R"({"cert":[1],"chain":[],"key":[3],"cert":[1]})", false},  // repeated member
      {R"({"cert":[1.0],"chain":[],"key":[3]})", false},           // 1.0 is no byte
      {R"({"cert":[1e0],"chain":[],"key":[3]})", false},
      {R"({"cert":[256],"chain":[],"key":[3]})", false},
      {R"({"cert":[-1],"chain":[],"key":[3]})", false},
      {R"({"cert":["1"],"chain":[],"key":[3]})", false},
      {R"({"cert":[1],"chain":[1],"key":[3]})", false},  // chain of numbers
      {R"({"cert":[1],"chain":[],"key":[3],"retired":null})", false},
      {R"({"cert":[1],"chain":[],"key":[3]} x)", false},  // trailing data
      {R"({"cert":[1],"chain":[],"key":[3]}{})", false},
      {R"([[1],[],[3],false,1])", false},
      {R"([[1],[]])", false},
      {R"("text")", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto record = secure::smime::read_own_cert(span_of(c.text));
    EXPECT_EQ(record.ok(), c.reads) << c.text;
    // A refused text has no value to look at, so retired is compared just for rows that read.
    if (record.ok()) {
      EXPECT_EQ(record.value().retired, c.retired) << c.text;
    }
  }
}

class OwnCertStoreTest : public test_support::StoreTest {};

TEST_F(OwnCertStoreTest, StoreSkipsRowsThatDoNotRead) {
  const secure::smime::OwnCert record{{1, 2}, {}, {3}, false};
  const std::string text = secure::smime::serialize_own_cert(record);
  offline::put_own_cert(*store_, "b", std::nullopt, span_of(text));
  // The unreadable row must neither fail the load nor leave an empty record behind, hence exactly
  // one result below.
  offline::put_own_cert(*store_, "a", std::nullopt, span_of("not json"));
  const std::vector<secure::smime::OwnCert> records = secure::smime::own_certs(*store_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], record);
}

}  // namespace
