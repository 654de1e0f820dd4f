// The stored OpenPGP key record: its compact JSON, the strict reader and the
// store round trip.
#include <gtest/gtest.h>

#include "tests/support/store_fixture.hpp"

#include <string>

#include "offline/accounts.hpp"
#include "offline/certs.hpp"
#include "secure/openpgp/stored_key.hpp"

namespace {

// Checks how a stored OpenPGP key is written as JSON, read back and fetched from the store. A
// record goes through serialize_stored_key to text, span_of views that text as bytes, and
// read_stored_key or the store takes the bytes. The view owns nothing, so the text must outlive
// each call that uses it.
std::span<const std::uint8_t> span_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(StoredKeyRecord, WrittenCompactInFieldOrder) {
  // The newline and the quotes in the armored text must come out escaped, while the umlaut stays
  // plain UTF-8.
  const secure::openpgp::StoredKey key{"-----BEGIN PGP\n\"x\"", "p\u00e4ss", true};
  const std::string text = secure::openpgp::serialize_stored_key(key);
  EXPECT_EQ(text, "{\"armored\":\"-----BEGIN PGP\\n\\\"x\\\"\",\"password\":\"p\u00e4ss\",\"secret\":true}");
  const auto back = secure::openpgp::read_stored_key(span_of(text));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), key);
}

TEST(StoredKeyRecord, ReaderTakesOtherFormsAndRefusesViolations) {
  struct Case {
    std::string text;
    bool reads;
  };
  // An object may have its members in any order, an array must have exactly three elements. A
  // repeated member is refused even when both values agree, and only white space may follow the
  // record.
  const std::vector<Case> cases = {
      {R"({"secret":false,"armored":"a"})", true},  // password empty when missing
      {R"({"secret":true,"password":"p","armored":"a","more":[1]})", true},
      {R"(["a","p",true])", true},
      {R"(["a","p"])", false},
      {R"(["a","p",true,1])", false},
      {R"({"armored":"a","password":"p"})", false},  // no secret
      {R"({"password":"p","secret":true})", false},  // no armored
      {R"({"armored":"a","secret":true,"secret":true})", false},
      {R"({"armored":"a","secret":1})", false},
      {R"({"armored":"a","password":null,"secret":true})", false},
      {R"({"armored":"a","secret":true}] )", false},
      {"{\"armored\":\"a\",\"secret\":true}\n\t ", true},
  };
  for (const Case& c : cases) EXPECT_EQ(secure::openpgp::read_stored_key(span_of(c.text)).ok(), c.reads) << c.text;
  EXPECT_EQ(secure::openpgp::read_stored_key(span_of(R"({"secret":false,"armored":"a"})")).value().password, "");
}

class StoredKeyStoreTest : public test_support::StoreTest {};

TEST_F(StoredKeyStoreTest, StoreSkipsRowsThatDoNotRead) {
  offline::rekey_store(*store_, "acct");
  const secure::openpgp::StoredKey own{"own", "pw", true};
  const secure::openpgp::StoredKey peer{"peer", "", false};
  const std::string own_text = secure::openpgp::serialize_stored_key(own);
  const std::string peer_text = secure::openpgp::serialize_stored_key(peer);
  // Rows go in as 02, 01, 00, yet own (01) is expected before peer (02), so the result does not
  // follow the order of insertion. The [] row is valid JSON but no record; it is left out without
  // failing the call.
  offline::put_pgp_key(*store_, "02", std::nullopt, false, span_of(peer_text));
  offline::put_pgp_key(*store_, "01", std::nullopt, true, span_of(own_text));
  offline::put_pgp_key(*store_, "00", std::nullopt, true, span_of("[]"));
  EXPECT_EQ(secure::openpgp::pgp_keys_for(*store_), (std::vector<secure::openpgp::StoredKey>{own, peer}));
}

}  // namespace
